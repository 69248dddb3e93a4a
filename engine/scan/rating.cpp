/*
 * Rates deleted NTFS files by whether the clusters of their data are still free, and reads a
 * file's modification time. Both reread the entry's MFT record from its volume, using the entry's
 * id as the record number.
 */
#include "engine/scan/rating.h"

#include <array>
#include <vector>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/cluster_bitmap.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/ntfs/run_list.h"
#include "platform/le_reader.h"
#include "platform/time.h"

namespace {

// Runs longer than this are rated poor without their clusters being tested one by one.
constexpr std::uint64_t kMaxTestedRunLength = 1000000;

std::vector<std::uint8_t> readRecord(DeviceHandle volume, std::uint64_t recordNumber) {
    std::uint32_t recordSize = 0;
    if (GetMFTRecordSize(volume, &recordSize) != kStatusOk || recordSize == 0) {
        return {};
    }
    std::vector<std::uint8_t> record(recordSize);
    if (ReadMFTRecord(volume, recordNumber, record.data()) != kStatusOk) {
        return {};
    }
    return record;
}

// The rating of a non-resident data attribute: 3 when every cluster of its runs is free.
std::uint8_t rateRuns(DeviceHandle volume, NtfsAttribute data) {
    // The count is read first so the decode buffer can be sized to it; a count of 0 decodes
    // nothing and rates possibly good.
    std::uint32_t count = 0;
    if (GetRunCountFromAttr(data, &count) != kStatusOk) {
        return kRatingUnrecoverable;
    }
    std::vector<NtfsRun> runs(count);
    std::uint32_t decoded = 0;
    if (count != 0 && GetRunListFromAttr(data, count, &decoded, runs.data()) != kStatusOk) {
        return kRatingUnrecoverable;
    }
    for (std::uint32_t i = 0; i < decoded; ++i) {
        const NtfsRun& run = runs[i];
        // Sparse runs occupy no clusters, so there is nothing to test.
        if (run.lcn == kSparseLcn) {
            continue;
        }
        if (run.length > kMaxTestedRunLength || run.lcn < 0) {
            return kRatingPoor;
        }
        // The first cluster in use, or one whose state cannot be read, rates the file poor; only
        // when every tested cluster is free is the result possibly good.
        for (std::uint64_t c = 0; c < run.length; ++c) {
            std::uint32_t isFree = 0;
            if (IsClusterFree(volume, static_cast<std::uint64_t>(run.lcn) + c, &isFree) != kStatusOk || isFree == 0) {
                return kRatingPoor;
            }
        }
    }
    return kRatingPossiblyGood;
}

std::uint8_t rate(const FileEntry& entry) {
    const auto record = readRecord(entry.device, entry.id);
    if (record.empty()) {
        return kRatingUnrecoverable;
    }
    NtfsAttribute data = FindUnnamedAttribute(record, _AH_TYPE_DA);
    // Declared outside the loop so that the extension record in which data was found stays alive
    // until rating ends.
    std::vector<std::uint8_t> extension;
    if (data.empty()) {
        // When the base record lacks the data attribute, the extension records listed for it are
        // read in order until one holds it.
        std::array<std::uint64_t, kMaxMftExtensionRecords> numbers{};
        std::uint32_t count = static_cast<std::uint32_t>(numbers.size());
        if (GetExtendedMFTRecordNum(entry.device, record, _AH_TYPE_DA, numbers.data(), &count) == kStatusOk) {
            for (std::uint32_t i = 0; i < count && i < numbers.size() && data.empty(); ++i) {
                extension = readRecord(entry.device, numbers[i]);
                data = FindUnnamedAttribute(extension, _AH_TYPE_DA);
            }
        }
        if (data.empty()) {
            return kRatingUnrecoverable;
        }
    }
    platform::LeReader r(data);
    const bool nonResident = r.u8(0x08) != 0;
    if (!r.ok()) {
        return kRatingUnrecoverable;
    }
    // Resident data has no clusters to test and rates possibly good.
    return nonResident ? rateRuns(entry.device, data) : std::uint8_t{kRatingPossiblyGood};
}

}  // namespace

std::uint8_t RateNtfsEntry(FileEntry& entry) {
    // Live entries and folders get kRatingNone, and their stored rating is left as it was.
    if (!entry.isDeleted || entry.isFolder) {
        return kRatingNone;
    }
    entry.rating = rate(entry);
    return entry.rating;
}

std::optional<std::int64_t> NtfsModifiedTime(const FileEntry& entry) {
    // ORPHAN and recycle-bin entries carry ids that were assigned during the scan, not MFT record
    // numbers.
    if (entry.id == kOrphanId || entry.id >= kRecycleIdBase) {
        return std::nullopt;
    }
    const auto record = readRecord(entry.device, entry.id);
    std::span<const std::uint8_t> name;
    if (record.empty() || GetFileName(record, &name) != kStatusOk) {
        return std::nullopt;
    }
    platform::LeReader r(name);
    // The time comes from the file-name attribute at offset 0x10 and is converted from FILETIME to
    // Unix time.
    const std::uint64_t modified = r.u64(0x10);
    return r.ok() ? platform::fileTimeToUnix(modified) : std::nullopt;
}
