/*
 * Converts between DOS packed date/time words, Windows FILETIME ticks, Unix seconds and
 * broken-down CivilTime in UTC or local time. Unix seconds serve as the common form; the local and
 * UTC conversions go through the C library's tm. Inputs outside 1970 through 9999, or invalid
 * calendar fields, give std::nullopt rather than a wrong time.
 */
#include "platform/time.h"

#include <ctime>

namespace platform {

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDifference = 11'644'473'600;
// 9999-12-31 23:59:59 UTC.
constexpr std::int64_t kLastSecond = 253'402'300'799;

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must be 1 to 12. dosDateTime checks that before calling, thanks to short-circuit
    // evaluation.
    return month == 2 && isLeap(year) ? 29 : kDays[month - 1];
}

CivilTime fromTm(const std::tm& tm) {
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::tm toTm(const CivilTime& time) {
    std::tm tm{};
    tm.tm_year = time.year - 1900;
    tm.tm_mon = time.month - 1;
    tm.tm_mday = time.day;
    tm.tm_hour = time.hour;
    tm.tm_min = time.minute;
    tm.tm_sec = time.second;
    return tm;
}

}  // namespace

std::optional<CivilTime> dosDateTime(std::uint16_t date, std::uint16_t time) {
    CivilTime t;
    // The date word packs a 7-bit year offset from 1980, 4 bits of month and 5 of day; the time
    // word packs 5 bits of hour, 6 of minute and 5 of seconds halved. Date 0x5A21 is 2025-01-01.
    t.year = 1980 + (date >> 9);
    t.month = (date >> 5) & 0x0F;
    t.day = date & 0x1F;
    t.hour = time >> 11;
    t.minute = (time >> 5) & 0x3F;
    t.second = (time & 0x1F) * 2;
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > daysInMonth(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 59) {
        return std::nullopt;
    }
    return t;
}

std::optional<DosDateTime> unixToDosLocal(std::int64_t unixSeconds) {
    const auto local = unixToLocal(unixSeconds);
    // The 7-bit year field covers 1980 to 2107 only.
    if (!local || local->year < 1980 || local->year > 2107) {
        return std::nullopt;
    }
    DosDateTime dos;
    dos.date = static_cast<std::uint16_t>(((local->year - 1980) << 9) | (local->month << 5) | local->day);
    // The seconds are stored halved, so an odd second rounds down: 13 is stored as 6 and reads
    // back as 12.
    dos.time = static_cast<std::uint16_t>((local->hour << 11) | (local->minute << 5) | (local->second / 2));
    return dos;
}

std::optional<std::int64_t> fileTimeToUnix(std::uint64_t fileTime) {
    // FILETIME counts 100-nanosecond ticks since 1601, and the fraction of a second is dropped.
    // 116,444,736,000,000,000 ticks is Unix second 0.
    const std::int64_t seconds = static_cast<std::int64_t>(fileTime / kTicksPerSecond) - kEpochDifference;
    if (seconds < 0 || seconds > kLastSecond) {
        return std::nullopt;
    }
    return seconds;
}

std::uint64_t unixToFileTime(std::int64_t unixSeconds) {
    return static_cast<std::uint64_t>(unixSeconds + kEpochDifference) * kTicksPerSecond;
}

std::optional<CivilTime> unixToUtc(std::int64_t unixSeconds) {
    if (unixSeconds < 0 || unixSeconds > kLastSecond) {
        return std::nullopt;
    }
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (gmtime_r(&t, &tm) == nullptr) {
        return std::nullopt;
    }
    return fromTm(tm);
}

std::optional<CivilTime> unixToLocal(std::int64_t unixSeconds) {
    if (unixSeconds < 0 || unixSeconds > kLastSecond) {
        return std::nullopt;
    }
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) {
        return std::nullopt;
    }
    return fromTm(tm);
}

std::optional<std::int64_t> localToUnix(const CivilTime& local) {
    std::tm tm = toTm(local);
    // A tm_isdst of -1 lets mktime decide whether daylight saving applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

std::optional<std::int64_t> utcToUnix(const CivilTime& utc) {
    std::tm tm = toTm(utc);
    // timegm reads the fields as UTC, ignoring the local time zone.
    const std::time_t t = ::timegm(&tm);
    if (t == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(t);
}

}  // namespace platform
