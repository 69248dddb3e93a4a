#pragma once
// The recycle-bin scan: files held in the volume's recycle-bin folders are put back under their
// former folder and name as deleted entries (source 3, rating 4) whose data is the live file.
//
// Two layouts are read: the INFO2 index of "Recycled" and "Recycler\<user>" (Windows 95 to XP), and
// the $I/$R pairs of "$Recycle.Bin\<user>" (Windows Vista and later). Every failure is silent: what
// cannot be read is simply not listed.

#include <cstdint>
#include <string>

#include "engine/model/file_table.h"

class LiveVolume;

// Adds the recycle-bin entries of the volume driveKey ("E:") to its table. True.
bool RecycleBinScan(const std::string& driveKey, FileTable& table);

// One INFO2 index: each record whose former folder is in the tree adds its live file there. False
// when the index cannot be read or its record size is neither 280 nor 800.
bool ScanInfo2(LiveVolume& volume, const std::string& recycleFolder, FileTable& table, std::uint64_t& counter);

// Adds the live item at path under parent (with name, or its own name when name is empty), and for a
// folder everything inside it.
void AddLiveFile(LiveVolume& volume, FileEntry& parent, const std::string& name, const std::string& path,
                 FileTable& table, std::uint64_t& counter);
