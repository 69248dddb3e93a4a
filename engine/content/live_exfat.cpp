/*
 * Serves the live-file interface for an exFAT volume by walking its directory entry sets from the
 * root through the exFAT reader's device handle. stat and read resolve a path with find, which
 * opens the parent folder one component at a time with openFolder and then scans it with findIn
 * for the last name. list opens the folder itself and converts every set not marked deleted. read
 * gathers the file's cluster runs and passes each cluster's bytes to the sink as
 * ForEachExfatCluster yields them. The device handle from OpenExfatLiveVolume belongs to the
 * object, and its destructor closes it.
 */
#include "engine/content/live_exfat.h"

#include <algorithm>
#include <vector>

#include "engine/content/exfat_data.h"
#include "engine/exfat/exfat_directory.h"
#include "platform/time.h"

namespace {

// Folders report size 0, and modified stays empty when the local DOS date and time do not form a
// valid civil time.
LiveItem itemOf(const ExfatFileInfo& info) {
    LiveItem item;
    item.name = info.name;
    item.isFolder = info.isDirectory;
    item.size = item.isFolder ? 0 : info.dataLength;
    // The stored time and its UTC offset field become a local DOS date and time first, and
    // localToUnix then turns that civil time into seconds since the epoch.
    const ExfatDosTime time = ExfatLocalDosTime(info.modified, info.modifiedUtcOffset);
    if (const auto civil = platform::dosDateTime(time.date, time.time)) {
        item.modified = platform::localToUnix(*civil);
    }
    return item;
}

class ExfatLiveVolume : public LiveVolume {
public:
    explicit ExfatLiveVolume(DeviceHandle volume) : m_volume(volume) {}
    ~ExfatLiveVolume() override { (void)EXFAT_CloseDevice(m_volume); }

    std::optional<LiveItem> stat(const std::string& path) override {
        ExfatFileInfo info;
        if (!find(SplitVolumePath(path), info)) {
            return std::nullopt;
        }
        return itemOf(info);
    }

    bool list(const std::string& folder, std::vector<LiveItem>& items) override {
        ExfatDirectory directory;
        if (!openFolder(SplitVolumePath(folder), directory)) {
            return false;
        }
        ExfatFileInfo info;
        // The walk runs until a status other than kStatusOk, so a failure partway still returns
        // true with the items gathered so far.
        while (EXFAT_GetNextEntrySet(&directory, &info) == kStatusOk) {
            if (!info.isDeleted) {
                items.push_back(itemOf(info));
            }
        }
        return true;
    }

    bool read(const std::string& path,
              const std::function<bool(std::span<const std::uint8_t>)>& sink) override {
        ExfatFileInfo info;
        ExfatFileData data;
        if (!find(SplitVolumePath(path), info) || info.isDirectory ||
            EXFAT_GetClusterSize(m_volume, &data.clusterSize) != kStatusOk ||
            EXFAT_GetFileRuns(m_volume, info, &data.runs) != kStatusOk) {
            return false;
        }
        data.dataLength = info.dataLength;
        // Clamped so the valid length never exceeds the file's data length.
        data.validDataLength = std::min(info.validDataLength, info.dataLength);
        // One cluster-sized buffer is reused for every cluster, and the sink sees only the first
        // `bytes` of it each time.
        std::vector<std::uint8_t> buffer(data.clusterSize);
        return ForEachExfatCluster(
            data, [&](std::uint64_t cluster, std::uint64_t offset, std::uint32_t bytes) {
                // A failed cluster read or a sink that refuses hands false back to
                // ForEachExfatCluster, whose result is read's result.
                return ReadExfatFileCluster(m_volume, data, cluster, offset, buffer.data()) &&
                       sink(std::span<const std::uint8_t>(buffer.data(), bytes));
            });
    }

private:
    // Opens the folder of the given components (the root for none).
    bool openFolder(const std::vector<std::string>& components, ExfatDirectory& directory) {
        // Each component reopens `directory` in place on the found subfolder, so the walk descends
        // one level per component; a missing name or a non-folder ends it with false.
        if (EXFAT_OpenRootDirectory(m_volume, &directory) != kStatusOk) {
            return false;
        }
        for (const std::string& component : components) {
            ExfatFileInfo info;
            if (!findIn(directory, component, info) || !info.isDirectory ||
                EXFAT_OpenDirectory(m_volume, info, &directory) != kStatusOk) {
                return false;
            }
        }
        return true;
    }

    // Scans forward from the directory's current position, skipping deleted sets; names compare
    // through SameName.
    static bool findIn(ExfatDirectory& directory, const std::string& name, ExfatFileInfo& info) {
        while (EXFAT_GetNextEntrySet(&directory, &info) == kStatusOk) {
            if (!info.isDeleted && SameName(info.name, name)) {
                return true;
            }
        }
        return false;
    }

    bool find(const std::vector<std::string>& components, ExfatFileInfo& info) {
        // An empty path names the root, which has no entry set of its own, so it is reported as
        // not found.
        if (components.empty()) {
            return false;
        }
        ExfatDirectory directory;
        // Every component but the last names the parent folder, and the last is searched for
        // inside it.
        const std::vector<std::string> parents(components.begin(), components.end() - 1);
        return openFolder(parents, directory) && findIn(directory, components.back(), info);
    }

    DeviceHandle m_volume;
};

}  // namespace

// The returned object owns the device handle opened from the "X:" name.
std::unique_ptr<LiveVolume> OpenExfatLiveVolume(char driveLetter) {
    const std::string name = std::string(1, driveLetter) + ":";
    const DeviceHandle volume = EXFAT_OpenDevice(name.c_str());
    if (volume == kInvalidHandle) {
        return nullptr;
    }
    return std::make_unique<ExfatLiveVolume>(volume);
}
