#pragma once
// Facts of NTFS entries that are read from their MFT record when first shown: the recovery chance of
// a deleted file and its last-write time. The model reaches them through the NTFS volume its scan
// installed on the table (engine/scan/scanned_volume); the recovery writer reads the time directly.

#include <cstdint>
#include <optional>

#include "engine/model/file_entry.h"

// Rates a deleted NTFS file by the clusters of its data runs: 3 resident or all clusters free, 2 any
// cluster in use (or a run over 1,000,000 clusters), 1 record or data unreadable. Stores the rating
// in the entry and returns it; 0 (nothing stored) for folders and existing files.
std::uint8_t RateNtfsEntry(FileEntry& entry);

// The last-write time of an NTFS record entry (seconds since the epoch, UTC): its standard
// information's, else its file name's; nullopt when neither holds a time.
[[nodiscard]] std::optional<std::int64_t> NtfsModifiedTime(const FileEntry& entry);
