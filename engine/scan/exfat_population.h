#pragma once
// The basic scan of an exFAT volume: walks every directory from the root, deleted ones included, and
// records deleted files and folders and every existing folder (existing files are not listed), as the
// FAT scan does. Entries are named by their entry set's position (kExfatSetIdTag); deleted files are
// rated by the allocation bitmap over the clusters they would occupy.

#include <bitset>
#include <cstdint>
#include <unordered_map>

#include "engine/model/file_table.h"

class CProgressDlg;

// The directory clusters a walk has looked through, a bit each, in chunks made as the walk reaches them.
class ExfatWalkedClusters {
public:
    // Marks the cluster; true when it was marked already.
    bool testAndMark(std::uint64_t cluster);

private:
    static constexpr std::size_t kChunkClusters = 1 << 16;
    std::unordered_map<std::uint64_t, std::bitset<kChunkClusters>> m_chunks;
};

struct ExfatWalkState {
    std::uint64_t progressTotal = 0;  // used clusters of the volume
    std::uint64_t progressDone = 0;   // clusters of existing files seen so far
    std::uint64_t added = 0;
    std::uint64_t openClusters = 0;  // clusters listed by the directories open in the walk
    // A walk looks through each directory cluster once (sets met again are listed once anyway), and
    // lists at most this many directory clusters in all: hostile deleted folders can each claim the
    // rest of the heap. Set from the volume's size when the walk starts.
    ExfatWalkedClusters walked;
    std::uint64_t directoryClustersLeft = 0;
    bool cancelled = false;
};

// Walks the volume of root.device from its root directory into root's children.
void PopulateExfat(CProgressDlg& progress, FileTable& table, FileEntry& root, ExfatWalkState& state);
