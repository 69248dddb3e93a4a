#include "engine/scan/fat_orphans.h"

#include <cstring>
#include <unordered_set>

#include "engine/fat/fat_directory.h"
#include "engine/scan/fat_population.h"

namespace {

// The same bound as the population's: a damaged volume can nest folders without end.
constexpr unsigned kMaxDepth = 512;

// Adds the clusters the walk of dirHandle and of every folder below it reads; closes every handle.
// Each folder is walked once (by first cluster), so shared or looping folders end the walk.
void collectWalked(std::uint32_t dirHandle, unsigned depth, std::unordered_set<std::uint64_t>& walkedFolders,
                   std::unordered_set<std::uint64_t>& reached) {
    FatFileInfo info;
    while (FAT_GetNextFile(dirHandle, &info) == kStatusOk) {
        const bool dot = std::strcmp(info.name, ".") == 0 || std::strcmp(info.name, "..") == 0;
        if (info.isDirectory != 0 && !dot && depth + 1 < kMaxDepth && walkedFolders.insert(info.firstCluster).second) {
            collectWalked(info.handle, depth + 1, walkedFolders, reached);
        } else {
            (void)FAT_CloseHandle(info.handle);
        }
    }
    std::vector<std::uint64_t> clusters;
    if (FAT_GetWalkedClusters(dirHandle, &clusters) == kStatusOk) {
        reached.insert(clusters.begin(), clusters.end());
    }
    (void)FAT_CloseHandle(dirHandle);
}

}  // namespace

void ListOrphanDirectoryBlocks(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
                               const std::vector<std::uint64_t>& candidates) {
    if (candidates.empty()) {
        return;
    }
    // Only the clusters the walk reads are reached: a deleted folder's walk ends at its end mark.
    std::unordered_set<std::uint64_t> reached;
    std::unordered_set<std::uint64_t> walkedFolders;
    std::uint32_t rootHandle = 0;
    if (FAT_OpenRootDirectory(root.device, &rootHandle) == kStatusOk) {
        collectWalked(rootHandle, 0, walkedFolders, reached);
    }
    // The folder is entered in the table only once something is listed in it.
    FileEntry orphans;
    orphans.id = kOrphanId;
    orphans.parentId = root.id;
    orphans.name = "ORPHAN";
    orphans.isDeleted = true;
    orphans.isFolder = true;
    orphans.isEmpty = false;
    orphans.device = root.device;
    orphans.driveLetter = root.driveLetter;
    orphans.source = root.source;
    FatWalkState state;
    state.nextId = nextId;
    state.walkFolders = false;  // a folder's own blocks are candidates of their own
    for (std::uint64_t cluster : candidates) {
        std::uint32_t block = 0;
        if (!reached.contains(cluster) && FAT_OpenDirectoryBlock(root.device, cluster, &block) == kStatusOk) {
            PopulateFAT(progress, table, orphans, block, state);
        }
    }
    nextId = state.nextId;
    if (orphans.children.empty()) {
        return;
    }
    for (std::uint64_t id : orphans.children) {
        if (FileEntry* entry = table.Find(id); entry != nullptr && entry->isFolder) {
            entry->isEmpty = false;  // shown like the deep scan's other folders
        }
    }
    table.Insert(std::move(orphans));
    root.children.push_back(kOrphanId);
    root.hasSubfolders = true;
}
