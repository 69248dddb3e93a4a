// zantro-cli search DRIVE: scans, then searches the found files as the search dialog does and prints
// each result with its folder.

#include <cstdio>
#include <string>
#include <unordered_set>

#include "cli/cli_context.h"
#include "cli/json.h"
#include "cli/scan_session.h"
#include "engine/device/string_table.h"
#include "engine/inspect/search.h"
#include "engine/model/entry_text.h"

namespace cli {

namespace {

// "2023-11-14", "2023-11-14T22:13" or "2023-11-14 22:13:20": a local wall-clock time.
bool parseTime(const std::string& text, platform::CivilTime& time) {
    // The time is cleared first, so a date-only input leaves hour, minute and second at 0, which
    // is midnight.
    time = {};
    int consumed = 0;
    // %n stores how many characters were read and does not count toward the return value. For
    // "2023-11-14T22:13", consumed is 10, so rest is "T22:13".
    const int fields =
        std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &time.year, &time.month, &time.day, &consumed);
    if (fields != 3) {
        return false;
    }
    std::string rest = text.substr(static_cast<std::size_t>(consumed));
    if (rest.empty()) {
        // A date alone is accepted. The day is only checked to be from 1 to 31, so "2023-02-31"
        // passes.
        return time.month >= 1 && time.month <= 12 && time.day >= 1 && time.day <= 31;
    }
    if (rest[0] != 'T' && rest[0] != ' ') {
        return false;
    }
    int end = 0;
    const int timeFields =
        std::sscanf(rest.c_str() + 1, "%2d:%2d%n:%2d%n", &time.hour, &time.minute, &end, &time.second, &end);
    return timeFields >= 2 && static_cast<std::size_t>(end) + 1 == rest.size() && time.month >= 1 &&
           time.month <= 12 && time.day >= 1 && time.day <= 31 && time.hour < 24 && time.minute < 60 &&
           time.second < 60;
}

bool parseKb(const std::string& text, std::uint64_t& bytes) {
    // Twelve digits at most keeps the product below 2^64: 999,999,999,999 × 1024 is about 1.0e15.
    // For example, "5" gives 5120 bytes.
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    bytes = std::stoull(text) * 1024;
    return true;
}

// The entry's path inside the tree ("/Docs/a.txt"), walking parent ids up to the root.
std::string treePath(FileTable& table, const FileEntry& entry) {
    // Starts from the entry's own name and prepends each ancestor's name until the root or a
    // missing parent. The root's name is never added.
    std::string path = "/" + entry.name;
    std::unordered_set<std::uint64_t> seen{entry.id};
    for (const FileEntry* parent = table.Find(entry.parentId); parent != nullptr && parent->id != kRootId;
         parent = table.Find(parent->parentId)) {
        // A parent id met twice means the parent links form a loop. The walk stops and keeps the
        // path built so far.
        if (!seen.insert(parent->id).second) {
            break;
        }
        path = "/" + parent->name + path;
    }
    return path;
}

}  // namespace

int runSearchCommand(const CommandContext& context) {
    ScanOptions scan;
    std::string drive;
    SearchCriteria criteria;
    // A lone backslash means the root of the drive, which is the default for --in.
    std::string folder = "\\";
    bool fromGiven = false;
    bool toGiven = false;
    bool textGiven = false;
    bool hexGiven = false;
    bool sizeGiven = false;
    std::string error;
    const std::vector<std::string> args = withoutScanOptions(context.args, scan, error);
    if (!error.empty()) {
        return usageError(error);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg == "--case") {
            criteria.matchCase = true;
            continue;
        }
        if (arg == "--in" || arg == "--name" || arg == "--min-kb" || arg == "--max-kb" || arg == "--from" ||
            arg == "--to" || arg == "--text" || arg == "--hex") {
            if (i + 1 >= args.size()) {
                return usageError(arg + " needs a value");
            }
            const std::string& value = args[++i];
            if (arg == "--in") {
                folder = value;
            } else if (arg == "--name") {
                criteria.pattern = value;
            } else if (arg == "--min-kb" || arg == "--max-kb") {
                // Only one size bound is allowed. sizeAtLeast picks its direction, and the help
                // text describes --min-kb as larger than N KB.
                if (sizeGiven) {
                    return usageError("give --min-kb or --max-kb, not both");
                }
                sizeGiven = true;
                criteria.sizeEnabled = true;
                criteria.sizeAtLeast = arg == "--min-kb";
                if (!parseKb(value, criteria.sizeLimit)) {
                    return usageError(arg + " takes a number of KB");
                }
            } else if (arg == "--from" || arg == "--to") {
                platform::CivilTime& bound = arg == "--from" ? criteria.dateFrom : criteria.dateTo;
                (arg == "--from" ? fromGiven : toGiven) = true;
                if (!parseTime(value, bound)) {
                    return usageError(arg + " takes a local time such as 2023-11-14T22:13");
                }
            } else {
                (arg == "--text" ? textGiven : hexGiven) = true;
                // Hex content is stored as the digits the user typed. Only the character set is
                // checked here, not whether the count of digits is even.
                criteria.contentText = value;
                criteria.contentIsHex = arg == "--hex";
                if (criteria.contentIsHex &&
                    value.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
                    return usageError("--hex takes hex digits");
                }
            }
        } else if (arg.starts_with("-")) {
            return usageError("unknown search option " + arg);
        } else if (drive.empty()) {
            drive = arg;
        } else {
            return usageError("search takes one drive");
        }
    }
    const auto key = driveKeyFromArgument(drive);
    if (!key) {
        return usageError(drive.empty() ? "search needs a drive (E:)" : "not a drive: " + drive);
    }
    // Physical disks are refused before the scan, so no disk question is asked and no time is
    // spent scanning.
    if (IsPhysicalDiskKey(*key)) {
        return usageError("search runs on volumes, not on physical disks");
    }
    // Both bounds are required together. dateEnabled follows --from, which by this point also
    // means --to.
    if (fromGiven != toGiven) {
        return usageError("--from and --to go together");
    }
    if (textGiven && hexGiven) {
        return usageError("give --text or --hex, not both");
    }
    criteria.dateEnabled = fromGiven;
    // The folder is a tree path ("/Docs" or "\Docs"); the search takes it as the dialog builds it.
    for (char& c : folder) {
        c = c == '/' ? '\\' : c;
    }
    // The first two characters of the key give the "E:" prefix. "--in Docs/Old" becomes
    // "E:\Docs\Old", and the default gives "E:\".
    criteria.folder = key->substr(0, 2) + (folder.starts_with("\\") ? folder : "\\" + folder);

    TerminalDialogs dialogs(DialogAnswers{});
    CFileList fileList(dialogs);
    const int status = runScan(*key, scan, fileList, dialogs);
    if (status != kExitOk) {
        return status;
    }
    SearchResults searches;
    std::string nodeName;
    TerminalProgress progress;
    // RunSearch adds a result node to searches and writes its name into nodeName, which is used to
    // look up the results and to label the count.
    const SearchStatus searched = RunSearch(fileList, searches, criteria, progress, nodeName);
    progress.finish();
    // Only an invalid drive or path fails the command. Any other status falls through and prints
    // what was found.
    if (searched == SearchStatus::kInvalidDrive || searched == SearchStatus::kInvalidPath) {
        return kExitFailed;
    }
    FileTable& table = *fileList.GetFileTable(*key);
    // The result node lists entry ids under its root. They are looked up in the drive's own table,
    // which gives their real parents and paths.
    const std::vector<std::uint64_t>& found = searches.Find(nodeName)->table->Lookup(kRootId).children;
    JsonWriter out;
    if (context.options.json) {
        out.beginObject().key("drive").value(drive).key("search").value(nodeName).key("entries").beginArray();
    }
    for (std::uint64_t id : found) {
        FileEntry* entry = table.Find(id);
        // Ids that the drive table does not know are skipped, but they are still counted in the
        // total printed below.
        if (entry == nullptr) {
            continue;
        }
        const std::string path = treePath(table, *entry);
        const std::string rating = RatingText(*entry);
        if (!context.options.json) {
            std::printf("%s\t%s\t%s\t%s\t%s\n", path.c_str(), SizeText(*entry).c_str(),
                        TypeText(*entry).c_str(), DateText(*entry).c_str(), rating.c_str());
            continue;
        }
        writeEntryJson(out, path, *entry, rating);
    }
    if (context.options.json) {
        out.endArray().endObject();
        std::printf("%s\n", out.text().c_str());
    }
    // The count goes to stderr, so stdout holds only the results, whether as text lines or as one
    // JSON document.
    std::fprintf(stderr, "%s: %s\n", nodeName.c_str(),
                 FormatString(kStrFilesFound, std::to_string(found.size())).c_str());
    return kExitOk;
}

}  // namespace cli
