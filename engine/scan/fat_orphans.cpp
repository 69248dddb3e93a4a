#include "engine/scan/fat_orphans.h"

#include <cstring>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "engine/fat/fat_directory.h"
#include "engine/scan/fat_population.h"

namespace {

// The same bound as the population's: a damaged volume can nest folders without end.
constexpr unsigned kMaxDepth = 512;

// What the directory walk reaches: every cluster it reads, and where each folder's walk ended (a name
// may run on from there into a block the walk did not reach).
struct Reached {
    std::unordered_set<std::uint64_t> clusters;
    std::vector<std::uint64_t> walkEnds;
};

// Adds what the walk of dirHandle and of every folder below it reaches; closes every handle. Each
// folder is walked once (by first cluster), so shared or looping folders end the walk.
void collectWalked(std::uint32_t dirHandle, unsigned depth, std::unordered_set<std::uint64_t>& walkedFolders,
                   Reached& reached) {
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
        reached.clusters.insert(clusters.begin(), clusters.end());
    }
    if (FAT_GetWalkEnds(dirHandle, &clusters) == kStatusOk) {
        reached.walkEnds.insert(reached.walkEnds.end(), clusters.begin(), clusters.end());
    }
    (void)FAT_CloseHandle(dirHandle);
}

// The name that opens a block, walked with the pieces carried into it: empty when it has no long name.
std::string firstLongName(DeviceHandle device, std::uint64_t cluster, std::span<const std::uint8_t> carried) {
    std::uint32_t block = 0;
    if (FAT_OpenDirectoryBlock(device, cluster, &block, carried) != kStatusOk) {
        return {};
    }
    FatFileInfo info;
    std::string name;
    if (FAT_GetNextFile(block, &info) == kStatusOk) {
        name = info.hasLongName != 0 ? info.name : "";
        (void)FAT_CloseHandle(info.handle);
    }
    (void)FAT_CloseHandle(block);
    return name;
}

// A long name whose pieces end one directory cluster while its short entry opens the next: when that
// next cluster is a lost block, nothing links the two. Each lost block that opens inside a name is
// paired with the cluster whose trailing pieces join its first entry (the checksum of the short name,
// and the orders of live pieces, as the walk checks them), among the lost blocks and the clusters where
// a folder's walk took its last entry. A block that several clusters' pieces would join is left as it
// is. Returns the pieces to carry into each paired block.
std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> joinNames(
    DeviceHandle device, const std::vector<std::uint64_t>& lost, const std::vector<std::uint64_t>& walkEnds) {
    struct Tail {
        std::uint64_t cluster;
        std::vector<std::uint8_t> pieces;
        std::uint8_t checksum;
    };
    std::vector<Tail> tails;
    std::vector<std::pair<std::uint64_t, FatClusterEdges>> openings;
    std::unordered_set<std::uint64_t> read;
    for (const auto* clusters : {&walkEnds, &lost}) {
        for (std::uint64_t cluster : *clusters) {
            FatClusterEdges edges;
            if (!read.insert(cluster).second || FAT_ReadClusterEdges(device, cluster, &edges) != kStatusOk) {
                continue;
            }
            if (!edges.tail.empty()) {
                tails.push_back({cluster, edges.tail, edges.tailChecksum});
            }
            if (clusters == &lost && edges.opensInName) {
                openings.emplace_back(cluster, std::move(edges));
            }
        }
    }
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> carried;
    for (const auto& [cluster, edges] : openings) {
        const std::string alone = firstLongName(device, cluster, {});
        const Tail* joined = nullptr;
        unsigned joins = 0;
        for (const Tail& tail : tails) {
            if (tail.cluster == cluster ||
                (edges.openingChecksumKnown && edges.openingChecksum != tail.checksum)) {
                continue;
            }
            const std::string name = firstLongName(device, cluster, tail.pieces);
            if (!name.empty() && name != alone) {
                joined = &tail;
                ++joins;
            }
        }
        if (joins == 1) {
            carried.emplace(cluster, joined->pieces);
        }
    }
    return carried;
}

}  // namespace

void ListOrphanDirectoryBlocks(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
                               const std::vector<std::uint64_t>& candidates) {
    if (candidates.empty()) {
        return;
    }
    // Only the clusters the walk reads are reached: a deleted folder's walk ends at its end mark.
    Reached reached;
    std::unordered_set<std::uint64_t> walkedFolders;
    std::uint32_t rootHandle = 0;
    if (FAT_OpenRootDirectory(root.device, &rootHandle) == kStatusOk) {
        collectWalked(rootHandle, 0, walkedFolders, reached);
    }
    std::vector<std::uint64_t> lost;
    for (std::uint64_t cluster : candidates) {
        if (!reached.clusters.contains(cluster)) {
            lost.push_back(cluster);
        }
    }
    const auto carried = joinNames(root.device, lost, reached.walkEnds);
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
    for (std::uint64_t cluster : lost) {
        const auto pieces = carried.find(cluster);
        std::uint32_t block = 0;
        if (FAT_OpenDirectoryBlock(root.device, cluster, &block,
                                   pieces != carried.end() ? std::span<const std::uint8_t>(pieces->second)
                                                           : std::span<const std::uint8_t>()) == kStatusOk) {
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
