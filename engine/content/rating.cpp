#include "engine/content/rating.h"

#include <array>
#include <vector>

#include "engine/content/ntfs_data.h"
#include "engine/ntfs/attribute.h"
#include "engine/ntfs/cluster_bitmap.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/ntfs/run_list.h"
#include "platform/le_reader.h"
#include "platform/time.h"

namespace {

constexpr std::uint64_t kMaxTestedRunLength = 1000000;

// Deleted NTFS files: 3 when the data is resident or every cluster of its runs is still free, 2 when
// any is in use (a run too long to test counts as in use), 1 when the record or its runs cannot be read.
std::uint8_t rate(const FileEntry& entry) {
    NtfsDataStream stream;
    if (ReadNtfsDataStream(entry.device, entry.id, stream) != DataStreamStatus::kOk) {
        return kChanceUnrecoverable;
    }
    if (stream.resident) {
        return kChancePossiblyGood;
    }
    for (const NtfsRun& run : stream.runs) {
        if (run.lcn == kSparseLcn) {
            continue;
        }
        if (run.length > kMaxTestedRunLength || run.lcn < 0) {
            return kChancePoor;
        }
        for (std::uint64_t c = 0; c < run.length; ++c) {
            std::uint32_t isFree = 0;
            if (IsClusterFree(entry.device, static_cast<std::uint64_t>(run.lcn) + c, &isFree) != kStatusOk ||
                isFree == 0) {
                return kChancePoor;
            }
        }
    }
    return kChancePossiblyGood;
}

// A stored time as Unix seconds; none for 0 (never set) or exactly the Unix epoch, which is what
// Unix tools leave for a time they do not have.
std::optional<std::int64_t> stampedTime(std::uint64_t fileTime) {
    const auto seconds = platform::fileTimeToUnix(fileTime);
    return seconds && *seconds != 0 ? seconds : std::nullopt;
}

}  // namespace

std::uint8_t RateNtfsEntry(FileEntry& entry) {
    if (!entry.isDeleted || entry.isFolder) {
        return kChanceUnrated;
    }
    entry.rating = rate(entry);
    return entry.rating;
}

std::optional<std::int64_t> NtfsModifiedTime(const FileEntry& entry) {
    if (entry.id == kOrphanId || entry.id >= kRecycleIdBase) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> record;
    if (!ReadRecordCopy(entry.device, entry.id, record)) {
        return std::nullopt;
    }
    // $STANDARD_INFORMATION's last-write time is the one the system shows and updates when the
    // content changes; the file name's copy is only refreshed on renames and the like, so it stands
    // in only for a record without one.
    platform::LeReader info(FindUnnamedAttribute(record, kAttrStandardInformation));
    const std::uint64_t written = info.u64(std::uint64_t{info.u16(0x14)} + 0x08);
    if (info.ok()) {
        return stampedTime(written);
    }
    std::span<const std::uint8_t> name;
    // The file name may have moved to an extension record named by the attribute list.
    std::vector<std::uint8_t> extension;
    if (GetFileName(record, &name) != kStatusOk) {
        std::array<std::uint64_t, kMaxMftExtensionRecords> numbers{};
        std::uint32_t count = static_cast<std::uint32_t>(numbers.size());
        if (GetExtendedMFTRecordNum(entry.device, record, kAttrFileName, numbers.data(), &count) != kStatusOk) {
            return std::nullopt;
        }
        for (std::uint32_t i = 0; i < count && i < numbers.size() && name.empty(); ++i) {
            if (!ReadRecordCopy(entry.device, numbers[i], extension) || GetFileName(extension, &name) != kStatusOk) {
                name = {};
            }
        }
        if (name.empty()) {
            return std::nullopt;
        }
    }
    platform::LeReader r(name);
    const std::uint64_t modified = r.u64(0x10);
    return r.ok() ? stampedTime(modified) : std::nullopt;
}
