#pragma once
// FileEntry: one found file or folder of a scan, and the ids and codes that give it meaning.
// Entries live in a FileTable (one per scanned drive) and refer to each other by id.

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/device/status.h"

// Fixed ids inside every table.
constexpr std::uint64_t kRootId = 5;                          // the root folder (NTFS: MFT record 5)
constexpr std::uint64_t kFirstCounterId = 7;                  // FAT and deep-scan entries count from here
constexpr std::uint64_t kRecycleIdBase = 0xFFFFFFFF00000000;  // recycle-bin entries
constexpr std::uint64_t kOrphanId = 0xFFFFFFFFFFFFFFFF;       // the NTFS "ORPHAN" folder

// Where an entry came from, and so how its data is read.
enum EntrySource : std::uint8_t {
    kSourceFat = 0,
    kSourceNtfs = 1,  // NTFS record, or a deep-scan result of an NTFS volume
    kSourcePhysical = 2,
    kSourceRecycleBin = 3,
    kSourceExfat = 4,  // exFAT entry set (id: kExfatSetIdTag | its position), or a deep-scan result
};

// exFAT entries are named by where their entry set lies (volume byte offset / 32), tagged so that they
// never meet the counter ids of deep-scan results or the recycle-bin ids.
constexpr std::uint64_t kExfatSetIdTag = std::uint64_t{1} << 62;

// A named data stream of a deleted NTFS file ("notes.txt:secret") is an entry of its own beside its
// file. Its id says which: the file's base record in the low 48 bits, the stream's place among the
// file's stream names (sorted, from 0) above them, under a tag no record number reaches. So every
// entry keeps its size: the stream needs no field of its own, and its readers find it from the id.
constexpr std::uint64_t kNtfsStreamIdTag = std::uint64_t{1} << 61;
constexpr std::uint64_t kNtfsRecordMask = 0x0000FFFFFFFFFFFF;
constexpr unsigned kNtfsStreamIndexShift = 48;
constexpr std::uint32_t kMaxNtfsStreams = 0x1000;  // 12 bits of the id

[[nodiscard]] constexpr std::uint64_t NtfsStreamEntryId(std::uint64_t record, std::uint32_t index) {
    return kNtfsStreamIdTag | (std::uint64_t{index} << kNtfsStreamIndexShift) | (record & kNtfsRecordMask);
}

// Recovery chances.
enum RecoveryChance : std::uint8_t {
    kChanceUnrated = 0,
    kChanceUnrecoverable = 1,
    kChancePoor = 2,
    kChancePossiblyGood = 3,
    kChanceExcellent = 4,
};

// One run of consecutive units (clusters or sectors) of a carved file.
struct UnitRun {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};

struct FileEntry {
    std::string name;  // UTF-8; a deleted 8.3 FAT name shows "?" for its lost first byte
    std::uint64_t id = 0;
    std::uint64_t parentId = 0;
    std::uint64_t size = 0;
    std::uint64_t firstUnit = 0;  // FAT: first cluster; deep scan: first cluster or sector
    std::vector<std::uint64_t> children;
    std::string livePath;  // recycle-bin entries: the live file the data is copied from
    DeviceHandle device = kInvalidHandle;
    std::uint16_t dosTime = 0;
    std::uint16_t dosDate = 0;
    std::uint16_t accessDate = 0;  // FAT entries: DOS date of last access, 0 when none
    std::uint8_t rating = kChanceUnrated;
    std::uint8_t source = kSourceNtfs;
    char driveLetter = 0;
    bool isFolder = false;
    bool isDeleted = false;
    bool hasSubfolders = false;
    bool isEmpty = true;  // no deleted file anywhere below (after the empty-folder pass)
    // Made by the deep scan (a carved file, or the folder of its type): its time is the scan's, not
    // one the file system kept.
    bool foundByContent = false;
    // A carved file whose pieces lie apart (joined across a gap by the deep scan): its runs of units
    // are kept beside its table (FileTable::SetRuns, read through FileUnits); without it the file
    // lies in consecutive units from firstUnit. A flag, not a pointer, so that the millions of
    // entries of a scan do not grow for the few joined files.
    bool hasRuns = false;

    // A deep-scan result: found by content, not by file-system metadata.
    [[nodiscard]] bool isCarved() const {
        return source != kSourceFat && firstUnit != 0 && !(source == kSourceExfat && isExfatSet());
    }
    // A named data stream of an NTFS file (see NtfsStreamEntryId).
    [[nodiscard]] bool isNtfsStream() const {
        return source == kSourceNtfs && firstUnit == 0 && (id & kNtfsStreamIdTag) != 0 && id < kRecycleIdBase;
    }
    // The MFT record an NTFS entry is read from: its own id, or a stream's file's base record.
    [[nodiscard]] std::uint64_t ntfsRecord() const { return isNtfsStream() ? id & kNtfsRecordMask : id; }
    // A stream entry's place among its file's stream names.
    [[nodiscard]] std::uint32_t ntfsStreamIndex() const {
        return static_cast<std::uint32_t>((id >> kNtfsStreamIndexShift) & (kMaxNtfsStreams - 1));
    }
    // An exFAT entry found through its entry set (not a deep-scan result).
    [[nodiscard]] bool isExfatSet() const {
        return source == kSourceExfat && (id & kExfatSetIdTag) != 0 && id < kRecycleIdBase;
    }
};

// ASCII case-insensitive equality, as Windows compares names.
[[nodiscard]] inline bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The units of a carved or FAT entry's data in file order: consecutive from firstUnit, or along the
// runs of a carved file joined across a gap (found, as VolumeOf finds the volume, while the table
// that owns the entry's volume lives). Readers of a file's units (recovery, the cluster view, the
// search, the preview) walk them through this. Defined with FileTable, which keeps the runs.
class FileUnits {
public:
    explicit FileUnits(const FileEntry& entry);
    // The unit holding unit `index` of the data; false past the last run, and for a joined file
    // whose runs are gone with its table.
    [[nodiscard]] bool At(std::uint64_t index, std::uint64_t& unit) const;
    // A joined file's runs, for readers that walk runs; nullptr for consecutive units (or runs gone).
    [[nodiscard]] const std::vector<UnitRun>* Runs() const { return m_runs; }

private:
    std::uint64_t m_first = 0;
    bool m_joined = false;
    const std::vector<UnitRun>* m_runs = nullptr;
};
