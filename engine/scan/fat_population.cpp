#include "engine/scan/fat_population.h"

#include <cstring>
#include <vector>

#include "engine/device/trace.h"
#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "engine/model/user_interaction.h"

namespace {

constexpr std::uint64_t kMaxRatedClusters = 100000;
// Directory depth at which the walk stops descending: a damaged volume can nest folders without end
// (each level also holds a directory handle), and no real tree comes near it.
constexpr unsigned kMaxDepth = 512;

Logger* appLog() {
    static Logger* logger = GetLogger("APP");
    return logger;
}

// A deleted 8.3 name keeps its raw 0xE5 first byte (the lost first character), shown as "?". The rest
// of the name is UTF-8, so a 0xE5 that opens a UTF-8 sequence (a long name starting with 删 or 发) is a
// real character and stays.
std::string displayName(const char* name) {
    std::string text = name;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const bool utf8Lead = text.size() >= 3 && (byte(1) & 0xC0) == 0x80 && (byte(2) & 0xC0) == 0x80;
    if (!text.empty() && byte(0) == 0xE5 && !utf8Lead) {
        text[0] = '?';
    }
    return text;
}

// The clusters an entry can name for the root: 0 (what ".." of a top-level folder holds, and the
// FAT12/16 root's fixed area) and, on FAT32, the root's own first cluster.
void markRootWalked(DeviceHandle device, FatWalkState& state) {
    state.walkedFolders.insert(0);
    const FatVolume* volume = FatVolumeOf(device);
    if (volume != nullptr && volume->fatType == kFat32) {
        state.walkedFolders.insert(volume->rootCluster);
    }
}

void populate(CProgressDlg& progress, FileTable& table, FileEntry& parent, std::uint32_t dirHandle,
              FatWalkState& state, unsigned depth) {
    Trace(appLog(), kTraceInfo, "PopulateFAT(RootDir=%d): name not found", dirHandle);
    std::uint32_t clusterSize = 0;
    if (FAT_GetClusterSize(parent.device, &clusterSize) != kStatusOk) {
        clusterSize = 0;
    }
    FatFileInfo info;
    while (FAT_GetNextFile(dirHandle, &info) == kStatusOk) {
        // Only the dot entries themselves: ".bashrc" or a ".config" folder is a name like any other.
        if (std::strcmp(info.name, ".") == 0 || std::strcmp(info.name, "..") == 0) {
            (void)FAT_CloseHandle(info.handle);
            continue;
        }
        if (!info.isDeleted) {
            if (!info.isDirectory) {
                state.progressDone += info.clusterCount;
                (void)FAT_CloseHandle(info.handle);
                continue;
            }
        }

        FileEntry entry;
        entry.id = state.nextId++;
        entry.parentId = parent.id;
        entry.name = displayName(info.name);
        entry.isFolder = info.isDirectory != 0;
        entry.isDeleted = info.isDeleted != 0;
        entry.size = info.fileSize;
        entry.firstUnit = info.firstCluster;
        entry.dosTime = info.time;
        entry.dosDate = info.date;
        entry.accessDate = info.accessDate;
        entry.device = parent.device;
        entry.driveLetter = parent.driveLetter;
        entry.source = kSourceFat;
        entry.rating = kChanceUnrated;
        FileEntry& added = table.Insert(std::move(entry));
        parent.children.push_back(added.id);

        // Progress and pending events once every 256 entries.
        if ((state.nextId & 0xFF) == 0 && state.progressTotal != 0) {
            progress.SetPos(static_cast<std::uint32_t>(state.progressDone * 100u / state.progressTotal));
            progress.PumpOne();
            if (progress.Cancelled()) {
                state.cancelled = true;
                (void)FAT_CloseHandle(info.handle);
                (void)FAT_CloseHandle(dirHandle);
                return;
            }
        }
        if (added.isFolder) {
            parent.hasSubfolders = true;
            // A folder already walked (through another entry, or an ancestor) is listed, empty. A
            // folder without clusters (a deleted one whose first cluster is in use again) has nothing
            // to walk and claims nothing, so a live folder now in that cluster is still walked. Where
            // folders are only listed (a lost directory block), none is walked or claimed.
            const bool firstVisit = state.walkFolders && (info.clusterCount == 0 ||
                                                          state.walkedFolders.insert(added.firstUnit).second);
            if (depth + 1 < kMaxDepth && firstVisit) {
                populate(progress, table, added, info.handle, state, depth + 1);
            } else {
                (void)FAT_CloseHandle(info.handle);
            }
            if (state.cancelled) {
                (void)FAT_CloseHandle(dirHandle);
                return;
            }
        } else {
            (void)FAT_CloseHandle(info.handle);
            added.rating = RateFatFile(added.device, added.firstUnit, added.size, clusterSize);
        }
    }
    (void)FAT_CloseHandle(dirHandle);
}

}  // namespace

void PopulateFAT(CProgressDlg& progress, FileTable& table, FileEntry& parent, std::uint32_t dirHandle,
                 FatWalkState& state) {
    if (parent.id == kRootId) {
        markRootWalked(parent.device, state);
    } else {
        state.walkedFolders.insert(parent.firstUnit);
    }
    populate(progress, table, parent, dirHandle, state, 0);
}

std::uint8_t RateFatFile(DeviceHandle volume, std::uint64_t firstCluster, std::uint64_t size,
                         std::uint32_t clusterSize) {
    if (clusterSize == 0) {
        return kChanceUnrecoverable;
    }
    const std::uint64_t clusters = (size + clusterSize - 1) / clusterSize;
    if (clusters == 0 || clusters > kMaxRatedClusters) {
        return kChanceUnrecoverable;
    }
    std::uint64_t free = 0;
    for (std::uint64_t c = firstCluster; c < firstCluster + clusters; ++c) {
        std::uint64_t entry = 0;
        if (FAT_GetClusterChain(volume, c, &entry, 1) == kStatusOk && entry == 0) {
            ++free;
        }
    }
    if (free == 0) {
        return kChanceUnrecoverable;
    }
    return free == clusters ? kChancePossiblyGood : kChancePoor;
}
