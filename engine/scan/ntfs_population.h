#pragma once
// The basic scan of an NTFS volume: one pass over every MFT record that records deleted files and all
// folders, then a linking pass that builds the tree from the parent references of their file names.
// Entries whose parent is missing go under the synthetic "ORPHAN" folder.

#include <cstdint>

#include "engine/model/file_table.h"

class CProgressDlg;

// Reads records 0 .. recordCount - 1 of the open volume into table (stopping early on cancel). The
// data size of a file is found in its record or, through its attribute list, in extension records.
void PopulateNtfsRecords(CProgressDlg& progress, FileTable& table, DeviceHandle volume, char driveLetter,
                         std::uint64_t recordCount);
// Links every entry under its parent folder, or under ORPHAN when the parent is absent or not a
// folder.
void LinkNtfsTree(FileTable& table, DeviceHandle volume, char driveLetter);
