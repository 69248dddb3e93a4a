#include "engine/recover/entry_times.h"

#include <vector>

#include "engine/content/ntfs_data.h"
#include "engine/content/rating.h"
#include "engine/exfat/exfat_directory.h"
#include "engine/ntfs/attribute.h"
#include "platform/le_reader.h"
#include "platform/time.h"

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;

// A DOS date and time (local wall-clock time, 2-second steps) as a time stamp.
std::optional<platform::TimeStamp> fromDos(std::uint16_t date, std::uint16_t time) {
    const auto civil = platform::dosDateTime(date, time);
    const auto seconds = civil ? platform::localToUnix(*civil) : std::nullopt;
    if (!seconds) {
        return std::nullopt;
    }
    return platform::TimeStamp{*seconds, 0};
}

// FILETIME ticks (UTC, 100 ns) as a time stamp; nullopt for 0 and times no system shows.
std::optional<platform::TimeStamp> fromFileTime(std::uint64_t ticks) {
    const auto seconds = ticks != 0 ? platform::fileTimeToUnix(ticks) : std::nullopt;
    if (!seconds) {
        return std::nullopt;
    }
    return platform::TimeStamp{*seconds, static_cast<std::uint32_t>(ticks % kTicksPerSecond) * 100};
}

// An exFAT timestamp: a DOS date and time as the writer's wall clock, hundredths of a second past it,
// and the writer's offset from UTC in quarter hours when bit 7 says it is valid (else local time).
std::optional<platform::TimeStamp> fromExfat(std::uint32_t timestamp, std::uint8_t hundredths,
                                             std::uint8_t utcOffset) {
    const auto civil = platform::dosDateTime(static_cast<std::uint16_t>(timestamp >> 16),
                                             static_cast<std::uint16_t>(timestamp & 0xFFFF));
    if (!civil || hundredths > 199) {
        return std::nullopt;
    }
    std::optional<std::int64_t> seconds;
    if ((utcOffset & 0x80) != 0) {
        const int quarters =
            (utcOffset & 0x40) != 0 ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
        seconds = platform::utcToUnix(*civil);
        if (seconds) {
            *seconds -= std::int64_t{quarters} * 15 * 60;
        }
    } else {
        seconds = platform::localToUnix(*civil);
    }
    if (!seconds) {
        return std::nullopt;
    }
    return platform::TimeStamp{*seconds + hundredths / 100,
                               static_cast<std::uint32_t>(hundredths % 100) * 10'000'000};
}

platform::FileTimes ntfsTimes(const FileEntry& entry) {
    platform::FileTimes times;
    if (entry.id == kOrphanId || entry.id >= kRecycleIdBase) {
        return times;
    }
    std::vector<std::uint8_t> record;
    if (!ReadRecordCopy(entry.device, entry.id, record)) {
        return times;
    }
    // $STANDARD_INFORMATION holds the times the system shows and keeps up to date.
    platform::LeReader info(FindUnnamedAttribute(record, kAttrStandardInformation));
    const std::uint64_t value = info.u16(0x14);
    const std::uint64_t modified = info.u64(value + 0x08);
    const std::uint64_t accessed = info.u64(value + 0x18);
    if (info.ok()) {
        times.modified = fromFileTime(modified);
        times.accessed = fromFileTime(accessed);
    } else if (const auto seconds = NtfsModifiedTime(entry)) {
        times.modified = platform::TimeStamp{*seconds, 0};
    }
    return times;
}

platform::FileTimes exfatTimes(const FileEntry& entry) {
    platform::FileTimes times;
    ExfatFileInfo info;
    if (EXFAT_ReadEntrySet(entry.device, entry.id & ~kExfatSetIdTag, &info) == kStatusOk) {
        times.modified = fromExfat(info.modified, info.modified10ms, info.modifiedUtcOffset);
        times.accessed = fromExfat(info.accessed, 0, info.accessedUtcOffset);
    }
    return times;
}

}  // namespace

platform::FileTimes RecoveredTimes(const FileEntry& entry) {
    if (entry.foundByContent || entry.isCarved() || entry.id == kRootId) {
        return {};
    }
    switch (entry.source) {
        case kSourceFat: {
            platform::FileTimes times;
            times.modified = fromDos(entry.dosDate, entry.dosTime);
            times.accessed = entry.accessDate != 0 ? fromDos(entry.accessDate, 0) : std::nullopt;
            return times;
        }
        case kSourceRecycleBin: {
            // The live file's last write, as the entry shows it; its index keeps no access time.
            platform::FileTimes times;
            times.modified = fromDos(entry.dosDate, entry.dosTime);
            return times;
        }
        case kSourceNtfs:
            return ntfsTimes(entry);
        case kSourceExfat:
            return entry.isExfatSet() ? exfatTimes(entry) : platform::FileTimes{};
        default:
            return {};
    }
}
