#pragma once
// The disks and volumes the launcher was started with ("--disk PATH", "--volume PATH"). The
// disk-analysis tool examines the first disk; the hand-off gives all of them to the recovery program,
// so it opens on the same sources. One process-wide record, filled by main before any window opens.

#include <string>
#include <vector>

struct GivenSource {
    std::string path;     // absolute, in the system's own bytes; never resolved further
    std::string failure;  // the system's reason when it could not be attached; empty when it was
};

struct LaunchSources {
    std::vector<GivenSource> disks;
    std::vector<GivenSource> volumes;
};

[[nodiscard]] LaunchSources& GivenSources();

// Reads "--disk PATH" and "--volume PATH", any number of each, into out with absolute paths (relative
// ones are taken from the current folder). False with the reason for anything else.
[[nodiscard]] bool ParseLaunchArguments(int argc, const char* const* argv, LaunchSources* out,
                                        std::string* message);

// Attaches them to the drive catalogue, disks first and then volumes (the order the recovery program
// attaches them in), noting why any could not be; with none given, the host's block devices.
void AttachLaunchSources(LaunchSources& sources);

// The recovery program's arguments for them: "--disk", path, ..., "--volume", path, ...
[[nodiscard]] std::vector<std::string> EngineArguments(const LaunchSources& sources);
