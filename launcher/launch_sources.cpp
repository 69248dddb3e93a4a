/*
 * Turns the command line into the process-wide list of disks and volumes. It attaches them to the
 * drive catalogue and records per-source failures. It also rebuilds the same list as arguments for
 * the recovery program. main calls these in order: parse, attach, then start the window.
 */
#include "launcher/launch_sources.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/device/string_table.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"

// Created on the first call and shared by main and the windows for the rest of the process.
LaunchSources& GivenSources() {
    static LaunchSources sources;
    return sources;
}

bool ParseLaunchArguments(int argc, const char* const* argv, LaunchSources* out, std::string* message) {
    for (int i = 1; i < argc; ++i) {
        const bool disk = std::strcmp(argv[i], "--disk") == 0;
        const bool volume = std::strcmp(argv[i], "--volume") == 0;
        if (!disk && !volume) {
            *message = std::string("unknown option ") + argv[i];
            return false;
        }
        // The next argument is always taken as the value, even one spelt like an option. So
        // "--disk --volume" names a disk called "--volume", which matches how main skips values
        // when it looks for --help.
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
            *message = std::string(argv[i]) + " needs a path";
            return false;
        }
        // Only the current folder is prefixed: "..", links and all stay as given, so the path names what
        // the user named, wherever the recovery program is started from.
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(argv[++i], error);
        if (error) {
            *message = std::string("cannot make ") + argv[i] + " absolute: " + error.message();
            return false;
        }
        (disk ? out->disks : out->volumes).push_back({absolute.string(), {}});
    }
    return true;
}

void AttachLaunchSources(LaunchSources& sources) {
    platform::DriveCatalogue& catalogue = platform::DriveCatalogue::instance();
    for (GivenSource& disk : sources.disks) {
        if (!catalogue.attachDisk(disk.path)) {
            disk.failure = LastErrorText(disk.path);
        }
    }
    for (GivenSource& volume : sources.volumes) {
        if (!catalogue.attachVolume(volume.path)) {
            volume.failure = LastErrorText(volume.path);
        }
    }
    // The host's own devices are attached only when no source was given.
    if (sources.disks.empty() && sources.volumes.empty()) {
        catalogue.attachHostDevices();
    }
}

std::vector<std::string> EngineArguments(const LaunchSources& sources) {
    std::vector<std::string> arguments;
    // For example, disks a and b with volume v give "--disk a --disk b --volume v". Disks always
    // come first, each group in the order given.
    for (const GivenSource& disk : sources.disks) {
        arguments.insert(arguments.end(), {"--disk", disk.path});
    }
    for (const GivenSource& volume : sources.volumes) {
        arguments.insert(arguments.end(), {"--volume", volume.path});
    }
    return arguments;
}
