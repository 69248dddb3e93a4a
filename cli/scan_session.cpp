/*
 * Parses the scan options that scan, recover, search and view share, turns a drive argument into
 * an engine drive key, sets the deep-scan type filters, runs the scan with a terminal progress bar
 * and writes one found entry as JSON. A command first calls withoutScanOptions to strip --deep,
 * --yes, --range and --types from its arguments, then names its drive with driveKeyFromArgument,
 * then calls runScan to fill the CFileList it owns. runScan calls enableTypes, which resets the
 * process-wide filter set from TheTypeFilterSet on every run, so the last scan's --types decides
 * which types are enabled. The scan and search commands use writeEntryJson for their --json
 * output.
 */
#include "cli/scan_session.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/filters/type_filter_set.h"
#include "engine/model/entry_text.h"

namespace cli {

namespace {

// Only plain digits are accepted, so signs, spaces and empty text fail. The 19-digit limit keeps
// strtoull from overflowing 64 bits.
bool parseUnsigned(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 19) {
        return false;
    }
    value = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

}  // namespace

// Returns true for a malformed option too, so the caller does not keep it as an ordinary argument.
// The caller learns of the problem from error.
bool takeScanOption(const std::vector<std::string>& args, std::size_t& i, ScanOptions& options, std::string& error) {
    const std::string& arg = args[i];
    if (arg == "--deep") {
        options.deep = true;
        return true;
    }
    if (arg == "--yes") {
        options.yes = true;
        return true;
    }
    if (arg != "--range" && arg != "--types") {
        return false;
    }
    if (i + 1 >= args.size()) {
        error = arg + " needs a value";
        return true;
    }
    const std::string value = args[++i];
    // The type list is stored as given. It is checked only in enableTypes during runScan, after
    // the drive has been validated.
    if (arg == "--types") {
        options.types = value;
        return true;
    }
    // The value splits at the first colon. "10:20" gives first 10 and end 20. "10:", "a:b" and
    // "5:5" all fail, the last because end must be greater than first.
    const auto colon = value.find(':');
    std::uint64_t first = 0;
    std::uint64_t end = 0;
    if (colon == std::string::npos || !parseUnsigned(value.substr(0, colon), first) ||
        !parseUnsigned(value.substr(colon + 1), end) || end <= first) {
        error = "--range takes FIRST:END with FIRST < END";
        return true;
    }
    options.range = std::make_pair(first, end);
    return true;
}

std::vector<std::string> withoutScanOptions(const std::vector<std::string>& args, ScanOptions& options,
                                            std::string& error) {
    std::vector<std::string> rest;
    // The loop stops at the first error, so rest may be incomplete. Callers return as soon as
    // error is set.
    for (std::size_t i = 0; i < args.size() && error.empty(); ++i) {
        if (!takeScanOption(args, i, options, error)) {
            rest.push_back(args[i]);
        }
    }
    return rest;
}

std::optional<std::string> driveKeyFromArgument(const std::string& argument) {
    // Any single ASCII letter followed by a colon names a volume. The cast keeps isalpha defined
    // for chars with the high bit set.
    if (argument.size() == 2 && argument[1] == ':' && std::isalpha(static_cast<unsigned char>(argument[0]))) {
        return VolumeKey(argument[0]);
    }
    // "disk" must be followed by one or two digits and nothing else, so "disk05" gives 5 while
    // "disk", "disk123" and "disk1a" give no key.
    if (argument.starts_with("disk") && argument.size() > 4 && argument.size() <= 6 &&
        argument.find_first_not_of("0123456789", 4) == std::string::npos) {
        const unsigned number = static_cast<unsigned>(std::atoi(argument.c_str() + 4));
        if (number < 0x100 - 0x7B) {
            return PhysicalDiskKey(number);
        }
    }
    return std::nullopt;
}

// Empty types enables every filter and then turns off those disabled in the settings. A list
// disables every filter and then enables each one named. Every filter whose extension matches is
// enabled, since more than one may share an extension.
bool enableTypes(const std::string& types, std::string& error) {
    CTypeFilterSet& filters = TheTypeFilterSet();
    filters.SetAllEnabled(types.empty());
    if (types.empty()) {
        // Every type the user did not switch off in the settings.
        filters.DisableBySettings(AppSettings().deepScanTypes);
    }
    std::size_t start = 0;
    while (start < types.size()) {
        const auto comma = types.find(',', start);
        std::string wanted = types.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? types.size() : comma + 1;
        // The dot is removed from both sides, so ".pdf" and "pdf" match a filter whose extension
        // is ".pdf".
        if (wanted.starts_with(".")) {
            wanted.erase(0, 1);
        }
        bool known = false;
        for (std::size_t i = 0; i < filters.Count(); ++i) {
            const std::string extension = filters.At(i)->GetExtension();
            if (!wanted.empty() && SameName(extension.substr(extension.starts_with(".") ? 1 : 0), wanted)) {
                filters.At(i)->setEnabled(true);
                known = true;
            }
        }
        // An empty item, as in "jpg,,pdf", matches nothing and fails here. A trailing comma, as in
        // "jpg,", ends the loop and is accepted.
        if (!known) {
            error = "unknown file type " + wanted + " (see zantro-cli types)";
            return false;
        }
    }
    return true;
}

int runScan(const std::string& driveKey, const ScanOptions& options, CFileList& fileList, TerminalDialogs& dialogs) {
    std::string error;
    // Types are checked first, so a bad --types fails before the disk question is asked or any
    // scan begins.
    if (!enableTypes(options.types, error)) {
        return usageError(error);
    }
    if (IsPhysicalDiskKey(driveKey) && !options.yes &&
        !dialogs.AskYesNo(LoadString(kStrPhysicalScanConfirm))) {
        std::fprintf(stderr, "zantro-cli: the disk scan was not confirmed (--yes confirms it)\n");
        return kExitFailed;
    }
    TerminalProgress progress;
    // Any earlier table for this key is dropped, so the new build starts without it.
    fileList.RemoveVolume(driveKey);
    // Without --range, both bounds are passed as 0.
    const std::uint64_t first = options.range ? options.range->first : 0;
    const std::uint64_t end = options.range ? options.range->second : 0;
    const bool built = fileList.BuildFileList(driveKey, progress, options.deep, first, end);
    progress.finish();
    return built ? kExitOk : kExitFailed;
}

void writeEntryJson(JsonWriter& out, const std::string& path, const FileEntry& entry,
                    const std::string& ratingText) {
    // The folder is everything before the last slash. "/a.txt" has its slash at 0 and gives "/",
    // while "/Docs/a.txt" gives "/Docs".
    const auto slash = path.rfind('/');
    // One key and its value per line.
    // clang-format off
    out.beginObject()
        .key("path").value(path)
        .key("name").value(entry.name)
        .key("id").value(entry.id)
        .key("folder").value(slash == 0 ? std::string("/") : path.substr(0, slash))
        .key("isFolder").value(entry.isFolder)
        .key("deleted").value(entry.isDeleted)
        .key("size").value(entry.size)
        .key("rating").value(static_cast<unsigned>(entry.rating))
        .key("ratingText").value(ratingText)
        .key("source").value(static_cast<unsigned>(entry.source))
        .key("firstUnit").value(entry.firstUnit)
        .key("modified");
    // clang-format on
    if (const auto modified = ModifiedTime(entry)) {
        // "YYYY-MM-DDTHH:MM:SS" is 19 characters plus the terminator. snprintf cuts off anything
        // longer instead of writing past the buffer.
        char text[32];
        std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", modified->year, modified->month,
                      modified->day, modified->hour, modified->minute, modified->second);
        out.value(std::string_view(text));
    } else {
        // An entry without a modification time gets a JSON null instead of an empty string.
        out.null();
    }
    out.endObject();
}

}  // namespace cli
