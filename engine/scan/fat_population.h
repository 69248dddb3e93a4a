#pragma once
// The basic scan of a FAT volume: walks every directory from the root, deleted ones included, and
// records deleted files and folders and every existing folder (existing files are not listed).
// Deleted files are rated by the free state of the clusters they would occupy.

#include <cstdint>
#include <unordered_set>

#include "engine/model/file_table.h"

class CProgressDlg;

struct FatWalkState {
    std::uint64_t nextId = kFirstCounterId;
    std::uint32_t progressTotal = 0;  // used clusters of the volume
    std::uint32_t progressDone = 0;   // clusters of existing files seen so far
    bool cancelled = false;
    // First clusters of the folders walked so far, the root's included. Damaged or hostile volumes
    // point several entries at one folder (a loop is the special case of an ancestor): each folder is
    // walked once, however many entries reach it, so a few shared levels cannot list 2^N entries.
    std::unordered_set<std::uint64_t> walkedFolders;
    bool walkFolders = true;  // false: folders are listed, their content is not walked
};

// Walks the directory dirHandle (closing it) into parent's children, recursively.
void PopulateFAT(CProgressDlg& progress, FileTable& table, FileEntry& parent, std::uint32_t dirHandle,
                 FatWalkState& state);

// The rating of a deleted FAT file assumed to occupy ceil(size / clusterSize) clusters from
// firstCluster: 1 when none is free (or the file is empty or over 100,000 clusters), 2 when some
// are, 3 when all are.
[[nodiscard]] std::uint8_t RateFatFile(DeviceHandle volume, std::uint64_t firstCluster, std::uint64_t size,
                                       std::uint32_t clusterSize);
