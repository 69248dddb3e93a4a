/*
 * Splits volume paths into components, opens the live reader that matches a drive's file system,
 * and keeps a process-wide registry of live volumes keyed by uppercase drive letter. ReadLiveFile
 * checks the registry first; otherwise it opens a volume for that call alone. The registry holds
 * raw pointers only, so whoever registers a volume must withdraw it before destroying it.
 */
#include "engine/content/live_files.h"

#include <cctype>
#include <map>

#include "engine/content/live_exfat.h"
#include "engine/content/live_fat.h"
#include "engine/content/live_ntfs.h"
#include "platform/drive_catalogue.h"

std::vector<std::string> SplitVolumePath(const std::string& path) {
    std::string rest = path;
    // The drive part is dropped only when the second character is a colon.
    if (rest.size() >= 2 && rest[1] == ':') {
        rest = rest.substr(2);
    }
    std::vector<std::string> components;
    std::size_t start = 0;
    // Empty components from doubled, leading or trailing separators are skipped: "/A//b/" gives
    // {"A", "b"}, and "c:" alone gives none, which names the root.
    while (start <= rest.size()) {
        const auto end = rest.find_first_of("/\\", start);
        const std::string component = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!component.empty()) {
            components.push_back(component);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return components;
}

std::unique_ptr<LiveVolume> OpenLiveVolume(char driveLetter) {
    const platform::Volume* volume = platform::DriveCatalogue::instance().volume(driveLetter);
    if (volume == nullptr) {
        return nullptr;
    }
    // Any kind other than NTFS or exFAT goes to the FAT reader, which returns nullptr when it
    // cannot open the device.
    if (volume->facts.kind == platform::FileSystemKind::kNtfs) {
        return OpenNtfsLiveVolume(driveLetter);
    }
    if (volume->facts.kind == platform::FileSystemKind::kExfat) {
        return OpenExfatLiveVolume(driveLetter);
    }
    return OpenFatLiveVolume(driveLetter);
}

namespace {

std::map<char, LiveVolume*>& registeredVolumes() {
    static std::map<char, LiveVolume*> volumes;
    return volumes;
}

// Letters are stored uppercase so "c" and "C" reach the same registration; the cast to unsigned
// char keeps toupper defined for negative char values.
char upperLetter(char letter) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
}

}  // namespace

void RegisterLiveVolume(char driveLetter, LiveVolume* volume) {
    registeredVolumes()[upperLetter(driveLetter)] = volume;
}

void WithdrawLiveVolume(char driveLetter, LiveVolume* volume) {
    auto& volumes = registeredVolumes();
    const auto found = volumes.find(upperLetter(driveLetter));
    // The entry is erased only when it holds the given pointer, so withdrawing a stale volume
    // cannot remove a newer one registered under the same letter.
    if (found != volumes.end() && found->second == volume) {
        volumes.erase(found);
    }
}

bool ReadLiveFile(char driveLetter, const std::string& path,
                  const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    const auto found = registeredVolumes().find(upperLetter(driveLetter));
    if (found != registeredVolumes().end()) {
        // The registered volume is used as it is, without opening the device again.
        return found->second->read(path, sink);
    }
    // The temporary volume is destroyed, closing its device, when this call returns.
    auto volume = OpenLiveVolume(driveLetter);
    return volume != nullptr && volume->read(path, sink);
}
