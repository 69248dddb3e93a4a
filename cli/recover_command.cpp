// zantro-cli recover DRIVE [PATH...] --to DIR: scans, then recovers the chosen entries (default: the
// whole tree) into DIR and prints the outcome log, then the run's totals as its last line.

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "cli/scan_session.h"
#include "engine/device/string_table.h"
#include "engine/recover/recovery_writer.h"

namespace cli {

namespace {

// "3,5,10-12" → {3, 5, 10, 11, 12}. Ranges are capped so a typo cannot ask for billions of units.
bool parseUnits(const std::string& text, std::vector<std::uint64_t>& units) {
    // Caps both the span of one range and the running total, so "0-9999999" (ten million units)
    // passes but "0-10000000" fails.
    constexpr std::uint64_t kMaxUnits = 10'000'000;
    std::size_t start = 0;
    // The loop uses <= so that the text after the last comma is still parsed. A trailing comma, as
    // in "3,", yields an empty item that is rejected, and so does empty text. When no comma
    // remains, start jumps past the end and the loop stops.
    while (start <= text.size()) {
        const auto comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        start = comma == std::string::npos ? text.size() + 1 : comma + 1;
        // With no dash, high equals low and the item is a single unit. "10-12" splits into "10"
        // and "12", while "5-" or "1-2-3" leaves an empty or non-digit high part and fails.
        const auto dash = item.find('-');
        const std::string low = item.substr(0, dash);
        const std::string high = dash == std::string::npos ? low : item.substr(dash + 1);
        // Nineteen decimal digits at most stay below 2^64, so the stoull calls below cannot
        // overflow or throw.
        if (low.empty() || high.empty() || low.find_first_not_of("0123456789") != std::string::npos ||
            high.find_first_not_of("0123456789") != std::string::npos || low.size() > 19 || high.size() > 19) {
            return false;
        }
        const std::uint64_t first = std::stoull(low);
        const std::uint64_t last = std::stoull(high);
        // Rejects reversed ranges such as "12-10" and ranges that pass the cap. Units are added in
        // the order given, and duplicates are kept, so "3,3" yields {3, 3}.
        if (last < first || last - first >= kMaxUnits || units.size() + (last - first) >= kMaxUnits) {
            return false;
        }
        for (std::uint64_t u = first; u <= last; ++u) {
            units.push_back(u);
        }
    }
    return !units.empty();
}

}  // namespace

// Strips the scan options first, then reads --to, --overwrite and --units. The first bare word is
// the drive, and any later bare words are paths inside the found tree.
int runRecoverCommand(const CommandContext& context) {
    ScanOptions scan;
    std::string drive;
    std::vector<std::string> paths;
    std::string destination;
    DialogAnswers answers;
    std::vector<std::uint64_t> units;
    bool unitsGiven = false;
    std::string error;
    // Scanning stops at the first malformed scan option, and the error set there is reported
    // before any recover option is looked at.
    const std::vector<std::string> args = withoutScanOptions(context.args, scan, error);
    if (!error.empty()) {
        return usageError(error);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--to" || arg == "--overwrite" || arg == "--units") {
            if (i + 1 >= args.size()) {
                return usageError(arg + " needs a value");
            }
            const std::string value = args[++i];
            if (arg == "--to") {
                destination = value;
            } else if (arg == "--units") {
                unitsGiven = true;
                if (!parseUnits(value, units)) {
                    return usageError("--units takes a list such as 3,5,10-12");
                }
            } else if (value == "all") {
                answers.overwrite = YesAllNo::kYesToAll;
            } else if (value == "none") {
                answers.overwrite = YesAllNo::kNo;
            } else if (value != "ask") {
                return usageError("--overwrite takes ask, all or none");
            }
        } else if (arg.starts_with("-")) {
            return usageError("unknown recover option " + arg);
        } else if (drive.empty()) {
            drive = arg;
        } else {
            paths.push_back(arg);
        }
    }
    // The drive is checked only after every argument has been read, so a missing drive gets its
    // own message instead of a complaint about a later option.
    const auto key = driveKeyFromArgument(drive);
    if (!key) {
        return usageError(drive.empty() ? "recover needs a drive (E: or disk0)" : "not a drive: " + drive);
    }
    if (destination.empty()) {
        return usageError("recover needs --to DIR");
    }
    // Units name the parts of one file. With no path the selection would be the whole tree, and
    // with several paths it is unclear which file is meant, so both are refused.
    if (unitsGiven && paths.size() != 1) {
        return usageError("--units goes with exactly one file");
    }
    // --yes answers the physical-disk question in runScan, and it also answers the yes/no
    // questions the dialogs ask during recovery.
    if (scan.yes) {
        answers.yesNo = true;
    }
    std::error_code folderError;
    // The error_code overload does not throw, and a folder that already exists is not an error. A
    // failure is only reported; the run goes on and the engine rejects the folder itself.
    std::filesystem::create_directories(destination, folderError);
    if (folderError) {
        // The engine will call the folder invalid; say first what the system said about it.
        std::fprintf(stderr, "zantro-cli: %s\n", SystemErrorText(folderError.value(), destination).c_str());
    }

    // The dialogs get the destination before the scan starts, and the same object serves both the
    // scan and the recovery.
    TerminalDialogs dialogs(answers);
    dialogs.setDestination(destination);
    CFileList fileList(dialogs);
    const int status = runScan(*key, scan, fileList, dialogs);
    FileTable* table = fileList.GetFileTable(*key);
    if (status != kExitOk || table == nullptr) {
        return status != kExitOk ? status : kExitFailed;
    }
    std::vector<FileEntry*> selection;
    // With no paths given, every direct child of the root is selected. An id equal to kRootId
    // among those children is skipped, so the root never selects itself.
    if (paths.empty()) {
        for (std::uint64_t id : table->Lookup(kRootId).children) {
            if (FileEntry* entry = id != kRootId ? table->Find(id) : nullptr) {
                selection.push_back(entry);
            }
        }
    }
    for (const auto& path : paths) {
        FileEntry* entry = findEntryByPath(*table, path);
        // The first path that finds nothing, or that names the root, ends the run before anything
        // is written.
        if (entry == nullptr || entry->id == kRootId) {
            std::fprintf(stderr, "zantro-cli: nothing found at %s\n", path.c_str());
            return kExitFailed;
        }
        if (unitsGiven && entry->isFolder) {
            return usageError("--units goes with a file, not a folder");
        }
        selection.push_back(entry);
    }
    TerminalProgress progress;
    const RecoveryOutcome outcome =
        RecoverSelected(fileList, selection, unitsGiven ? &units : nullptr, dialogs, progress);
    progress.finish();
    // Nothing started means nothing reached the destination, so there is no log to print.
    if (!outcome.started) {
        std::fprintf(stderr, "zantro-cli: nothing was recovered to %s\n", destination.c_str());
        return kExitFailed;
    }
    std::fputs(outcome.log.c_str(), stdout);
    // The totals close the output on a line of their own, as the desktop program's summary closes a
    // recovery. A single file that failed leaves its log line open: its message went to stderr.
    const bool lineOpen = !outcome.log.empty() && !outcome.log.ends_with("\n");
    std::printf("%s%s\n", lineOpen ? "\n" : "", RecoverySummaryText(outcome).c_str());
    // A run in which some files were recovered and others failed still exits with kExitFailed.
    return outcome.anyFailed ? kExitFailed : kExitOk;
}

}  // namespace cli
