#pragma once
// What the scanning commands (scan, recover, search, view) share: the scan options, naming a drive
// on the command line, running the scan with a progress bar, walking the resulting tree, and the
// JSON object of a found entry.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_context.h"
#include "cli/json.h"
#include "cli/terminal_ui.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"

namespace cli {

struct ScanOptions {
    bool deep = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> range;  // [first, end)
    std::string types;                                               // "jpg,pdf"; empty = all
    bool yes = false;                                                // answers the physical-scan question
};

// Consumes a scan option at args[i] (advancing i past its value). False when args[i] is not one;
// sets error when it is one but malformed.
bool takeScanOption(const std::vector<std::string>& args, std::size_t& i, ScanOptions& options, std::string& error);

// A command's arguments without its scan options, which go into options. Sets error on a malformed
// scan option.
[[nodiscard]] std::vector<std::string> withoutScanOptions(const std::vector<std::string>& args, ScanOptions& options,
                                                          std::string& error);

// "E:" / "e:" → "E:"; "disk0" → the physical-disk key. nullopt when the text names no drive.
[[nodiscard]] std::optional<std::string> driveKeyFromArgument(const std::string& argument);

// Runs the scan into fileList; returns the exit status (kExitOk also after a Ctrl+C cancel).
int runScan(const std::string& driveKey, const ScanOptions& options, CFileList& fileList, TerminalDialogs& dialogs);

// One found entry of scan's and search's --json output: path, name, id, folder (the path of the folder
// holding it), isFolder, deleted, size, rating, ratingText (the entry's RatingText, which the caller
// has computed), source, firstUnit and modified (ISO 8601 local time, or null).
void writeEntryJson(JsonWriter& out, const std::string& path, const FileEntry& entry,
                    const std::string& ratingText);

}  // namespace cli
