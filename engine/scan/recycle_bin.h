#pragma once
// The recycle-bin scan: files held in the volume's recycle-bin folders, put back under their former
// folder and name as deleted entries whose data is the live file.

#include <string>

#include "engine/scan/file_table.h"

// Adds the recycle-bin entries of the volume driveKey ("E:") to its table.
void RecycleBinScan(FileTable& table, const std::string& driveKey);
