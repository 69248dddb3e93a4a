#pragma once
// The deep scan: walks raw units (the free clusters of a volume, or the sectors of a disk), feeds each
// one to the content filters in increasing order, and turns what they find into one folder per file
// type under the root. Units in use on a volume are fed as absent (null data), never read.

#include <cstdint>

#include "engine/model/file_table.h"

class CProgressDlg;
class CTypeFilterSet;

// Scans units [firstUnit, endUnit) of the root's device; root.source selects the reader (FAT volume,
// NTFS volume, physical disk). nextId is the table's id counter.
void DeepScan(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
              std::uint64_t firstUnit, std::uint64_t endUnit);
// The same walk with a given filter set (tests feed a recording filter).
void DeepScan(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
              std::uint64_t firstUnit, std::uint64_t endUnit, CTypeFilterSet& filters);
