/*
 * Serves the live-file interface for a FAT volume through the FAT reader's device and directory
 * handles. A path is resolved by opening the root, descending one folder per component with
 * findIn, and finding the last name in its parent. Every handle the walk produces is closed,
 * either by DirectoryHandle when it is reset or leaves scope, or explicitly for entries that are
 * skipped or only inspected. read takes the file's first cluster plus its chain of successors from
 * the FAT and hands the sink one cluster at a time, cut to the file size. Short names of files
 * without an extension lose their trailing dot, so lookups and listings use the name Windows
 * shows.
 */
#include "engine/content/live_fat.h"

#include <algorithm>
#include <vector>

#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "platform/aligned_buffer.h"
#include "platform/time.h"

namespace {

// A directory handle that is closed when it goes out of scope.
class DirectoryHandle {
public:
    // Handle 0 means none is held; the destructor resets to 0, so the last handle held is closed.
    explicit DirectoryHandle(std::uint32_t handle = 0) : m_handle(handle) {}
    ~DirectoryHandle() { reset(0); }
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    void reset(std::uint32_t handle) {
        if (m_handle != 0) {
            (void)FAT_CloseHandle(m_handle);
        }
        m_handle = handle;
    }
    [[nodiscard]] std::uint32_t get() const { return m_handle; }

private:
    std::uint32_t m_handle;
};

// An 8.3 name with a blank extension comes out of the walk as "NAME."; Windows drops the dot.
std::string liveName(const FatFileInfo& info) {
    std::string name = info.name;
    // Only short names of files are trimmed; long names and directory names keep a final dot as
    // stored.
    if (!info.hasLongName && !info.isDirectory && name.ends_with(".")) {
        name.pop_back();
    }
    return name;
}

LiveItem itemOf(const FatFileInfo& info) {
    LiveItem item;
    item.name = liveName(info);
    // Any nonzero isDirectory value counts as a folder.
    item.isFolder = info.isDirectory != 0;
    item.size = item.isFolder ? 0 : info.fileSize;
    if (const auto time = platform::dosDateTime(info.date, info.time)) {
        item.modified = platform::localToUnix(*time);
    }
    return item;
}

// Matches exactly "." and ".."; names such as ".x" or "..a" are ordinary entries. Short-circuit
// evaluation stops at the terminator, so a one-character name is never read past its end.
bool isDotName(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

class FatLiveVolume : public LiveVolume {
public:
    explicit FatLiveVolume(DeviceHandle volume) : m_volume(volume) {}
    ~FatLiveVolume() override { (void)FAT_CloseDevice(m_volume); }

    std::optional<LiveItem> stat(const std::string& path) override {
        FatFileInfo info;
        if (!find(SplitVolumePath(path), info)) {
            return std::nullopt;
        }
        return itemOf(info);
    }

    bool list(const std::string& folder, std::vector<LiveItem>& items) override {
        DirectoryHandle directory;
        if (!openFolder(SplitVolumePath(folder), directory)) {
            return false;
        }
        FatFileInfo info;
        // Each entry the walk returns carries an open handle that list has no use for, so it is
        // closed at once, whether or not the entry is kept.
        while (FAT_GetNextFile(directory.get(), &info) == kStatusOk) {
            (void)FAT_CloseHandle(info.handle);
            if (!info.isDeleted && !isDotName(info.name)) {
                items.push_back(itemOf(info));
            }
        }
        return true;
    }

    bool read(const std::string& path, const std::function<bool(std::span<const std::uint8_t>)>& sink) override {
        FatFileInfo info;
        std::uint32_t clusterSize = 0;
        if (!find(SplitVolumePath(path), info) || info.isDirectory ||
            FAT_GetClusterSize(m_volume, &clusterSize) != kStatusOk || clusterSize == 0) {
            return false;
        }
        std::uint64_t remaining = info.fileSize;
        // An empty file succeeds without consulting the FAT chain.
        if (remaining == 0) {
            return true;
        }
        std::uint32_t successors = 0;
        // successors counts the clusters after the first; a count above kMaxClusterChainSize is
        // refused before anything is allocated for it.
        if (FAT_GetClusterChainSize(m_volume, info.firstCluster, &successors) != kStatusOk ||
            successors > kMaxClusterChainSize) {
            return false;
        }
        // The entry's first cluster leads the chain and the FAT's successors follow it: with 2
        // successors the vector holds 3 clusters.
        std::vector<std::uint64_t> chain(std::size_t{successors} + 1);
        chain[0] = info.firstCluster;
        if (successors != 0 && FAT_GetClusterChain(m_volume, info.firstCluster, chain.data() + 1, successors) != kStatusOk) {
            return false;
        }
        platform::AlignedBuffer buffer(clusterSize);
        // Clusters are read one at a time, and each pass hands min(clusterSize, remaining) bytes:
        // a 10000-byte file on 4096-byte clusters gives the sink 4096, 4096, then 1808.
        for (std::uint64_t cluster : chain) {
            if (remaining == 0 || buffer.empty() ||
                FAT_ReadClusters(m_volume, cluster, 1, buffer.data()) != kStatusOk) {
                // A chain shorter than the file or a failed read ends the loop with bytes still
                // remaining, so read returns false; clusters past the file size are never read.
                break;
            }
            const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(clusterSize, remaining));
            if (!sink({buffer.data(), bytes})) {
                return false;
            }
            remaining -= bytes;
        }
        return remaining == 0;
    }

private:
    // Opens the folder of the given components (the root for none) as a walkable directory.
    bool openFolder(const std::vector<std::string>& components, DirectoryHandle& directory) {
        // The root handle goes into `directory` before the walk, so every early return closes it.
        std::uint32_t root = 0;
        if (FAT_OpenRootDirectory(m_volume, &root) != kStatusOk) {
            return false;
        }
        directory.reset(root);
        for (const std::string& component : components) {
            FatFileInfo info;
            if (!findIn(directory, component, info) || !info.isDirectory) {
                // findIn leaves info.handle at 0 when nothing matched, so this closes only a
                // matched entry that is not a folder.
                if (info.handle != 0) {
                    (void)FAT_CloseHandle(info.handle);
                }
                return false;
            }
            // reset closes the parent's handle and keeps the child's, so only one directory handle
            // is open at a time.
            directory.reset(info.handle);
        }
        return true;
    }

    // Finds an existing entry by name in an open directory; on success info.handle is open.
    static bool findIn(const DirectoryHandle& directory, const std::string& name, FatFileInfo& info) {
        // Each non-matching entry's handle is closed before the next is fetched, and a match keeps
        // its handle open for the caller.
        while (FAT_GetNextFile(directory.get(), &info) == kStatusOk) {
            if (!info.isDeleted && !isDotName(info.name) && SameName(liveName(info), name)) {
                return true;
            }
            (void)FAT_CloseHandle(info.handle);
        }
        // Cleared so callers can tell that no handle is left to close.
        info.handle = 0;
        return false;
    }

    bool find(const std::vector<std::string>& components, FatFileInfo& info) {
        if (components.empty()) {
            return false;
        }
        DirectoryHandle directory;
        const std::vector<std::string> parents(components.begin(), components.end() - 1);
        if (!openFolder(parents, directory) || !findIn(directory, components.back(), info)) {
            return false;
        }
        (void)FAT_CloseHandle(info.handle);
        return true;
    }

    DeviceHandle m_volume;
};

}  // namespace

// The returned object owns the device handle opened from the "X:" name and closes it when
// destroyed.
std::unique_ptr<LiveVolume> OpenFatLiveVolume(char driveLetter) {
    const std::string name = std::string(1, driveLetter) + ":";
    const DeviceHandle volume = FAT_OpenDevice(name.c_str());
    if (volume == kInvalidHandle) {
        return nullptr;
    }
    return std::make_unique<FatLiveVolume>(volume);
}
