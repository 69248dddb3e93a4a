#pragma once
// The deep scan: walks raw units (free clusters of a volume, sectors of a disk), feeds them to the
// content filters and turns what they find into one folder per file type.

#include <cstdint>

#include "engine/scan/file_table.h"

class CProgressDlg;

// Scans units [firstUnit, endUnit) of the root's device; root.source selects the reader.
void DeepScan(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
              std::uint64_t firstUnit, std::uint64_t endUnit);
