/*
 * Formats an entry's size, type, date, folder path and recovery chance as the list shows them, and
 * turns DOS and civil times into comparable seconds. Dates come from the entry's DOS fields or,
 * for NTFS records, from the volume VolumeOf finds. Unrated NTFS records are rated on first
 * display through that volume. Day arithmetic runs on a proleptic Gregorian day count, with
 * out-of-range months and days carried into neighbouring months.
 */
#include "engine/model/entry_text.h"

#include <cctype>
#include <charconv>

#include "engine/device/string_table.h"

namespace {

// Listing a volume prints these texts for every entry: plain appends, no printf machinery.
void appendTwoDigits(std::string& out, int value) {
    // Only the last two digits are written, and a single digit gets a leading 0: 123 gives "23", 7
    // gives "07".
    out += static_cast<char>('0' + (value / 10) % 10);
    out += static_cast<char>('0' + value % 10);
}

std::string oneDecimal(double value) {
    char text[32];
    // Fixed notation with one decimal, rounded: 1536 bytes / 1024 = 1.5 gives "1.5"; the text ends
    // where to_chars stopped.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
    return std::string(text, result.ptr);
}

std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
    // Days since (1970, 1, 1), with years starting in March so the leap day falls last: (1970, 1,
    // 1) gives y 1969, era 4, yoe 369, doy 306, doe 135080, and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// Seconds of a civil time whose month may lie outside 1..12 and whose day may be 0 or past the
// month's end: both carry over as calendar arithmetic does.
std::int64_t carriedSeconds(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                            std::int64_t minute, std::int64_t second) {
    // Floor division folds months into years, so negative indexes carry too: DOS date 0 gives year
    // 1980, month 0, day 0, monthIndex 23759, y 1979, m 12, then day 0 of December.
    const std::int64_t monthIndex = year * 12 + (month - 1);
    const std::int64_t y = (monthIndex >= 0 ? monthIndex : monthIndex - 11) / 12;
    const std::int64_t m = monthIndex - y * 12 + 1;
    const std::int64_t days = daysFromCivil(y, m, 1) + (day - 1);
    return days * 86400 + hour * 3600 + minute * 60 + second;
}

}  // namespace

std::string SizeText(const FileEntry& entry) {
    if (entry.isFolder) {
        return {};
    }
    const std::uint64_t size = entry.size;
    if (size < 1024) {
        return std::to_string(size) + " 字节";
    }
    if (size < 1048576) {
        return oneDecimal(static_cast<double>(size) / 1024.0) + " KB";
    }
    return oneDecimal(static_cast<double>(size) / 1048576.0) + " MB";
}

std::string TypeText(const FileEntry& entry) {
    if (entry.isFolder) {
        return LoadString(entry.isDeleted ? kStrDeletedFolder : kStrFolder);
    }
    if (!entry.isDeleted) {
        return {};
    }
    std::string text = LoadString(kStrDeletedFile);
    // The text after the last dot, upper-cased: "a.tar.gz" gives " (GZ)"; a name ending in a dot,
    // or with no dot, gets no suffix.
    const auto dot = entry.name.rfind('.');
    if (dot != std::string::npos && dot + 1 < entry.name.size()) {
        std::string extension = entry.name.substr(dot + 1);
        for (char& c : extension) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        text += " (" + extension + ")";
    }
    return text;
}

bool HasDosTime(const FileEntry& entry) {
    // Entries of an NTFS record leave the DOS fields 0; deep-scan folders carry the scan's start time
    // there although their source is the volume's and their first unit 0.
    return entry.source == kSourceFat || entry.source == kSourceRecycleBin || entry.firstUnit != 0 ||
           entry.dosDate != 0;
}

std::optional<platform::CivilTime> ModifiedTime(const FileEntry& entry) {
    if (HasDosTime(entry)) {
        // DOS times are local wall-clock times already: shown as stored, never shifted by the zone.
        return platform::dosDateTime(entry.dosDate, entry.dosTime);
    }
    TableVolume* volume = VolumeOf(entry);
    const auto unixTime = volume != nullptr ? volume->ReadModifiedTime(entry) : std::nullopt;
    return unixTime ? platform::unixToLocal(*unixTime) : std::nullopt;
}

std::int64_t DosLocalSeconds(std::uint16_t dosDate, std::uint16_t dosTime) {
    // FAT bit fields: year − 1980 in bits 9–15, month 5–8, day 0–4; hour 11–15, minute 5–10, and
    // seconds halved in bits 0–4, hence × 2.
    return carriedSeconds(1980 + (dosDate >> 9), (dosDate >> 5) & 0xF, dosDate & 0x1F, dosTime >> 11,
                          (dosTime >> 5) & 0x3F, (dosTime & 0x1F) * 2);
}

std::int64_t CivilSeconds(const platform::CivilTime& time) {
    return carriedSeconds(time.year, time.month, time.day, time.hour, time.minute, time.second);
}

std::string DateText(const FileEntry& entry) {
    const auto time = ModifiedTime(entry);
    if (!time) {
        return {};
    }
    // "%02d/%02d/%d  %02d:%02d": day, month, year, hour, minute.
    std::string text;
    text.reserve(18);
    appendTwoDigits(text, time->day);
    text += '/';
    appendTwoDigits(text, time->month);
    text += '/';
    text += std::to_string(time->year);
    text += "  ";
    appendTwoDigits(text, time->hour);
    text += ':';
    appendTwoDigits(text, time->minute);
    return text;
}

std::string FolderPathText(const FileTable& table, const FileEntry& entry) {
    std::vector<const std::string*> names;
    // The path starts at the entry's parent; the root itself and a missing parent give an empty
    // path.
    const FileEntry* folder = entry.id == kRootId ? nullptr : table.Find(entry.parentId);
    while (folder != nullptr && folder->id != kRootId && names.size() < table.size()) {
        names.push_back(&folder->name);
        folder = table.Find(folder->parentId);
    }
    std::string path;
    // Names were gathered innermost first, so they are joined in reverse: the chain Photos, Docs
    // gives "Docs\Photos\".
    for (auto name = names.rbegin(); name != names.rend(); ++name) {
        path += **name;
        path += '\\';
    }
    return path;
}

const std::string& RatingCodeText(std::uint8_t rating) {
    // Static, so the reference returned for an unknown code outlives the call.
    static const std::string empty;
    switch (rating) {
        case kChanceUnrecoverable:
            return LoadString(kStrUnrecoverable);
        case kChancePoor:
            return LoadString(kStrPoor);
        case kChancePossiblyGood:
            return LoadString(kStrPossiblyGood);
        case kChanceExcellent:
            return LoadString(kStrExcellent);
        default:
            return empty;
    }
}

std::string RatingText(FileEntry& entry) {
    if (!entry.isDeleted || entry.isFolder) {
        return {};
    }
    if (entry.rating != kChanceUnrated) {
        return RatingCodeText(entry.rating);
    }
    // Deep-scan results of every source (a FAT volume's too) are not rated: they show "未知".
    if (entry.firstUnit != 0 || entry.source != kSourceNtfs) {
        return LoadString(kStrUnknown);
    }
    // Only NTFS record entries reach here; their rating is computed now through the volume.
    return RatingCodeText(RateUnratedEntry(entry));
}

std::uint8_t RateUnratedEntry(FileEntry& entry) {
    if (TableVolume* volume = VolumeOf(entry)) {
        return volume->RateEntry(entry);
    }
    // Stored, so a later RatingText takes the rated branch instead of looking for the volume
    // again.
    entry.rating = kChanceUnrecoverable;
    return entry.rating;
}
