// zantro-cli view DRIVE PATH: the file viewer without a window. Lists the file's units with their
// free or used state and dumps one unit as the hex viewer lays it out (4-digit addresses, upper-case
// pairs, character column).

#include <cstdio>
#include <string>

#include "cli/cli_context.h"
#include "cli/scan_session.h"
#include "engine/inspect/file_viewer.h"

namespace cli {

namespace {

// Both dumps below, of resident data and of a unit, use these two values, so they print alike.
constexpr unsigned kAddressDigits = 4;
constexpr unsigned kBytesPerRow = 16;

}  // namespace

// Strips the scan options first, then parses the rest in any order, scans the drive and opens the
// file in the viewer. Usage problems return usageError, while lookup and read failures print to
// standard error and return kExitFailed.
int runViewCommand(const CommandContext& context) {
    ScanOptions scan;
    std::string drive;
    std::string path;
    std::optional<std::uint64_t> unit;
    std::string error;
    const std::vector<std::string> args = withoutScanOptions(context.args, scan, error);
    if (!error.empty()) {
        return usageError(error);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--unit") {
            // Only 1 to 19 decimal digits are accepted. Any such number is below 2^64, so stoull
            // below can neither throw on bad characters nor overflow.
            if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].size() > 19 ||
                args[i + 1].find_first_not_of("0123456789") != std::string::npos) {
                return usageError("--unit takes a unit number");
            }
            // The pre-increment consumes the value, so the loop skips it.
            unit = std::stoull(args[++i]);
        } else if (arg.starts_with("-")) {
            return usageError("unknown view option " + arg);
        } else if (drive.empty()) {
            drive = arg;
        } else if (path.empty()) {
            path = arg;
        } else {
            return usageError("view takes one drive and one path");
        }
    }
    const auto key = driveKeyFromArgument(drive);
    // One check covers both a missing drive and an unrecognized one; only the message differs.
    if (!key) {
        return usageError(drive.empty() ? "view needs a drive (E: or disk0)" : "not a drive: " + drive);
    }
    if (path.empty()) {
        return usageError("view needs the path of a file");
    }
    // No preset answers, so any question the scan asks goes to the terminal or defaults to no.
    TerminalDialogs dialogs(DialogAnswers{});
    CFileList fileList(dialogs);
    const int status = runScan(*key, scan, fileList, dialogs);
    if (status != kExitOk) {
        return status;
    }
    FileTable* table = fileList.GetFileTable(*key);
    // A missing table, a path not found and a folder all give the same "no file" message.
    FileEntry* entry = table != nullptr ? findEntryByPath(*table, path) : nullptr;
    if (entry == nullptr || entry->isFolder) {
        std::fprintf(stderr, "zantro-cli: no file at %s\n", path.c_str());
        return kExitFailed;
    }
    FileViewer viewer;
    if (!viewer.Open(*entry, dialogs)) {
        return kExitFailed;
    }
    // A resident file has no units: its data is dumped whole and --unit is ignored.
    if (viewer.resident()) {
        std::printf("%s", HexDump(viewer.residentData(), kAddressDigits, kBytesPerRow).c_str());
        return kExitOk;
    }
    const auto& units = viewer.units();
    std::size_t shownIndex = 0;
    // When no --unit is given the search counts as done, so shownIndex 0, the first unit, is
    // dumped.
    bool unitListed = !unit.has_value();
    for (std::size_t i = 0; i < units.size(); ++i) {
        // Numbers as the viewer's list shows them ("%d"); a used unit is marked.
        std::printf("%d\t%s\n", static_cast<std::int32_t>(static_cast<std::uint32_t>(units[i].number)),
                    units[i].isFree ? "free" : "used");
        // The full 64-bit number is compared, not the printed value. The first match wins and
        // later duplicates are ignored.
        if (unit && !unitListed && units[i].number == *unit) {
            shownIndex = i;
            unitListed = true;
        }
    }
    // The whole list has already been printed before this error.
    if (!unitListed) {
        std::fprintf(stderr, "zantro-cli: %s has no unit %llu\n", path.c_str(),
                     static_cast<unsigned long long>(*unit));
        return kExitFailed;
    }
    // Reached with no units only when no --unit was given, so there is nothing to dump.
    if (units.empty()) {
        return kExitOk;
    }
    std::vector<std::uint8_t> shown;
    std::string label;
    // ReadUnit fills both the bytes and the label. The label is printed after a blank line, above
    // the dump.
    if (!viewer.ReadUnit(shownIndex, shown, label)) {
        std::fprintf(stderr, "zantro-cli: unit %llu cannot be read\n",
                     static_cast<unsigned long long>(units[shownIndex].number));
        return kExitFailed;
    }
    std::printf("\n%s\n%s", label.c_str(), HexDump(shown, kAddressDigits, kBytesPerRow).c_str());
    return kExitOk;
}

}  // namespace cli
