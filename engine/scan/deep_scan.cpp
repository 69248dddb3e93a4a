#include "engine/scan/deep_scan.h"

// The filter-driven walk arrives with the content filters; until then a deep scan finds nothing.
void DeepScan(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
              std::uint64_t firstUnit, std::uint64_t endUnit) {
    (void)progress;
    (void)table;
    (void)root;
    (void)nextId;
    (void)firstUnit;
    (void)endUnit;
}
