// zantro-cli scan DRIVE: runs a basic or deep scan and prints the tree of what was found.

#include <cstdio>
#include <string>

#include "cli/cli_context.h"
#include "cli/json.h"
#include "cli/scan_session.h"
#include "engine/filters/type_filter_set.h"
#include "engine/model/entry_text.h"

namespace cli {

// Walks the table with forEachEntry and prints one line per entry (path, size, type, date, rating,
// separated by tabs), or, with json, one object holding the drive name and an array of entries.
void printEntries(FileTable& table, const std::string& driveName, bool json) {
    // Output is gathered and written in large blocks: a volume can list millions of entries.
    std::string text;
    // Writes once more than 1 MiB (1 << 20 = 1,048,576 bytes) has built up, or when forced at the
    // end, so memory stays bounded in text mode.
    auto flush = [&](bool force) {
        if (force || text.size() > (1 << 20)) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            text.clear();
        }
    };
    JsonWriter out;
    // JSON is built in the JsonWriter rather than in text, so it stays in memory until the walk
    // ends and is written as one block.
    if (json) {
        out.beginObject().key("drive").value(driveName).key("entries").beginArray();
    }
    forEachEntry(table, [&](const std::string& path, FileEntry& entry) {
        // The rating text is computed once per entry and used by both output forms.
        const std::string rating = RatingText(entry);
        if (!json) {
            text += path;
            text += '\t';
            text += SizeText(entry);
            text += '\t';
            text += TypeText(entry);
            text += '\t';
            text += DateText(entry);
            text += '\t';
            text += rating;
            text += '\n';
            flush(false);
            return;
        }
        writeEntryJson(out, path, entry, rating);
    });
    if (json) {
        out.endArray().endObject();
        // In JSON mode text is still empty here, because the lambda never appends to it. Replacing
        // it with the document lets the same forced flush write it.
        text = out.text() + "\n";
    }
    flush(true);
}

// Lists the deep-scan file types. The index printed is the type's position in the filter set.
int runTypesCommand(const CommandContext& context) {
    if (!context.args.empty()) {
        return usageError("types takes no arguments");
    }
    const CTypeFilterSet& filters = TheTypeFilterSet();
    JsonWriter out;
    if (context.options.json) {
        out.beginArray();
    }
    for (std::size_t i = 0; i < filters.Count(); ++i) {
        const CTypeFilter* filter = filters.At(i);
        const char* extension = filter->GetExtension();
        // A leading dot is dropped for display, so ".jpg" is shown as "jpg". This matches the
        // spelling enableTypes accepts.
        const char* shown = extension[0] == '.' ? extension + 1 : extension;
        if (context.options.json) {
            out.beginObject()
                .key("index").value(static_cast<std::uint64_t>(i))
                .key("extension").value(shown)
                .key("description").value(filter->GetDescription())
                .key("category").value(filter->GetCategory())
                .endObject();
        } else {
            std::printf("%2zu\t%s\t%s\t%s\n", i, shown, filter->GetDescription(), filter->GetCategory());
        }
    }
    if (context.options.json) {
        out.endArray();
        std::printf("%s\n", out.text().c_str());
    }
    return kExitOk;
}

// Takes scan options and exactly one drive. Any other dash word, or a second drive, is a usage
// error.
int runScanCommand(const CommandContext& context) {
    ScanOptions options;
    std::string drive;
    std::string error;
    const std::vector<std::string> args = withoutScanOptions(context.args, options, error);
    if (!error.empty()) {
        return usageError(error);
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i].starts_with("-")) {
            return usageError("unknown scan option " + args[i]);
        } else if (drive.empty()) {
            drive = args[i];
        } else {
            return usageError("scan takes one drive");
        }
    }
    const auto key = driveKeyFromArgument(drive);
    if (!key) {
        return usageError(drive.empty() ? "scan needs a drive (E: or disk0)" : "not a drive: " + drive);
    }
    // With default answers, the confirmation for a physical disk is asked on the terminal unless
    // --yes was given.
    TerminalDialogs dialogs(DialogAnswers{});
    CFileList fileList(dialogs);
    const int status = runScan(*key, options, fileList, dialogs);
    if (status != kExitOk) {
        return status;
    }
    FileTable* table = fileList.GetFileTable(*key);
    // When the engine keeps no table for the key, nothing is printed and the command still
    // succeeds.
    if (table != nullptr) {
        printEntries(*table, drive, context.options.json);
    }
    return kExitOk;
}

}  // namespace cli
