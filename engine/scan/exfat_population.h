#pragma once
// The basic scan of an exFAT volume: walks every directory from the root, deleted ones included, and
// records deleted files and folders and every existing folder (existing files are not listed), as the
// FAT scan does. Entries are named by their entry set's position (kExfatSetIdTag); deleted files are
// rated by the allocation bitmap over the clusters they would occupy.

#include <cstdint>

#include "engine/scan/file_table.h"

class CProgressDlg;

struct ExfatWalkState {
    std::uint64_t progressTotal = 0;  // used clusters of the volume
    std::uint64_t progressDone = 0;   // clusters of existing files seen so far
    std::uint64_t added = 0;
    std::uint64_t openClusters = 0;  // clusters listed by the directories open in the walk
    bool cancelled = false;
};

// Walks the volume of root.device from its root directory into root's children.
void PopulateExfat(CProgressDlg& progress, FileTable& table, FileEntry& root, ExfatWalkState& state);
