#pragma once
// The texts the file list shows for an entry (size, type, date, recovery chance), in one place so
// that the desktop program and zantro-cli print exactly the same.

#include <cstdint>
#include <optional>
#include <string>

#include "engine/model/file_entry.h"
#include "engine/model/file_table.h"
#include "platform/time.h"

// "%d 字节" below 1024 bytes, "%.1f KB" below 1 MiB, else "%.1f MB"; empty for folders.
[[nodiscard]] std::string SizeText(const FileEntry& entry);
// "已删除的文件夹", "文件夹", "已删除的文件 (JPG)" (the extension in upper case when the name has one),
// or empty for an existing file.
[[nodiscard]] std::string TypeText(const FileEntry& entry);
// Whether the entry's time is its DOS date and time (FAT, recycle-bin and deep-scan entries) rather
// than one read from its MFT record.
[[nodiscard]] bool HasDosTime(const FileEntry& entry);
// The last-write time in local time: DOS date and time as stored for FAT, recycle-bin and deep-scan
// entries; the MFT record's last-write time for NTFS records, read through the entry's volume.
// nullopt when unknown.
[[nodiscard]] std::optional<platform::CivilTime> ModifiedTime(const FileEntry& entry);
// "%02d/%02d/%d  %02d:%02d" (day, month, year, hour, minute) or empty.
[[nodiscard]] std::string DateText(const FileEntry& entry);
// A DOS date and time as seconds of a proleptic calendar with out-of-range fields carried over
// (date 0, time 0 → 30 November 1979, 00:00); and a civil time on the same scale. Dates are compared
// and sorted on this scale.
[[nodiscard]] std::int64_t DosLocalSeconds(std::uint16_t dosDate, std::uint16_t dosTime);
[[nodiscard]] std::int64_t CivilSeconds(const platform::CivilTime& time);
// The folder that holds an entry, relative to the volume's root: each folder name followed by "\"
// ("Docs\Photos\"), empty for an entry in the root. Bounded by the table's size, so a damaged
// parent chain with a cycle ends.
[[nodiscard]] std::string FolderPathText(const FileTable& table, const FileEntry& entry);
// The recovery-chance text of a deleted file, computing an NTFS entry's rating on first use; empty
// for folders and existing files.
[[nodiscard]] std::string RatingText(FileEntry& entry);
// Rates a deleted NTFS file the scan left unrated, through its volume (stored in the entry); a file
// whose volume is no longer open cannot be read and is rated unrecoverable.
std::uint8_t RateUnratedEntry(FileEntry& entry);
// The text of a rating code 1..4; empty otherwise.
[[nodiscard]] const std::string& RatingCodeText(std::uint8_t rating);
