#include "engine/scan/recycle_bin.h"

// Reading INFO2 and $Recycle.Bin needs the live-file readers; until they exist the step adds nothing.
void RecycleBinScan(FileTable& table, const std::string& driveKey) {
    (void)table;
    (void)driveKey;
}
