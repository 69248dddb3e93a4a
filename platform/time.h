#pragma once
// Time conversions for on-disk timestamps. FAT stores local wall-clock time as DOS date and time
// words; NTFS stores UTC as FILETIME (100-ns ticks since 1601-01-01). Invalid fields (month 0,
// day 31 of February, ticks before 1970 or absurdly large) give nullopt, never a crash.

#include <cstdint>
#include <optional>

namespace platform {

struct CivilTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const CivilTime&) const = default;
};

// DOS date (bits 15-9 year since 1980, 8-5 month, 4-0 day) and time (15-11 hours, 10-5 minutes,
// 4-0 seconds / 2).
[[nodiscard]] std::optional<CivilTime> dosDateTime(std::uint16_t date, std::uint16_t time);

// Seconds since the epoch to local DOS date and time words (years 1980 to 2107); nullopt outside.
struct DosDateTime {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};
[[nodiscard]] std::optional<DosDateTime> unixToDosLocal(std::int64_t unixSeconds);

// FILETIME ticks to seconds since the Unix epoch (UTC); nullopt before 1970-01-01 or past year 9999.
[[nodiscard]] std::optional<std::int64_t> fileTimeToUnix(std::uint64_t fileTime);
[[nodiscard]] std::uint64_t unixToFileTime(std::int64_t unixSeconds);

// Seconds since the epoch to civil time, in UTC or in the local time zone.
[[nodiscard]] std::optional<CivilTime> unixToUtc(std::int64_t unixSeconds);
[[nodiscard]] std::optional<CivilTime> unixToLocal(std::int64_t unixSeconds);
// Local civil time (as DOS stores it) to seconds since the epoch.
[[nodiscard]] std::optional<std::int64_t> localToUnix(const CivilTime& local);
// UTC civil time to seconds since the epoch.
[[nodiscard]] std::optional<std::int64_t> utcToUnix(const CivilTime& utc);

}  // namespace platform
