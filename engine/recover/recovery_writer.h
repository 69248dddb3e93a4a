#pragma once
// The recovery writer: copies the data of selected entries into a folder the user chooses,
// recreating folders, through the same readers the scans used. Each file's outcome goes to a log
// ("File a.txt: Succeeded"); a single failing file is reported in a message box instead.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/model/file_table.h"
#include "engine/model/user_interaction.h"
#include "engine/ntfs/run_list.h"

class CFileList;

namespace platform {
class OutputFile;
}

struct RecoveryOutcome {
    bool started = false;    // a destination was chosen and the copy ran
    bool anyFailed = false;  // some entry reported a failure
    std::string log;         // the run's log text, CR LF lines
    // What the run did, for the summary both front ends show when it ends. A file written counts once
    // with its bytes; a file not written (declined overwrite, cancelled) is skipped.
    std::uint64_t filesWritten = 0, foldersWritten = 0, failed = 0, skipped = 0, bytesWritten = 0;
    std::string destination;            // the folder chosen (UTF-8)
    std::vector<std::string> failures;  // "name: reason", one per failed or skipped entry
};

// Recovers the selection (entries of the tables of fileList). onlyUnits, when given, limits a single
// file to those clusters or sectors (the file viewer's "recover selection").
RecoveryOutcome RecoverSelected(CFileList& fileList, const std::vector<FileEntry*>& selection,
                                const std::vector<std::uint64_t>* onlyUnits, UserDialogs& dialogs,
                                CProgressDlg& progress);

// The summary of a run, one sentence from the string table ("已恢复 3 个文件和 1 个文件夹，共 1.2 MB；
// 失败 0 个，跳过 0 个。目标文件夹：/home/u/out"), as the desktop program and zantro-cli show it.
[[nodiscard]] std::string RecoverySummaryText(const RecoveryOutcome& outcome);

// How writing one file's data ended.
enum class WriteResult { kWritten, kFailed, kCancelled };

// The state of one run, shared by the recursive RecoverEntry calls.
struct RecoveryRun {
    CFileList& fileList;
    UserDialogs& dialogs;
    CProgressDlg& progress;
    const std::unordered_set<std::uint64_t>* onlyUnits = nullptr;
    RecoveryOutcome outcome;  // its log and totals grow as entries are written
    bool overwriteAll = false;
    std::uint64_t bytesDone = 0;
    std::uint8_t progressShift = 0;
    std::string lastFailure;  // the last message reported, for the list of failures

    // A failure goes to the log when the run keeps the structure (several files), else to a message
    // box.
    void Report(bool keepStructure, const std::string& message, MessageIcon icon);
};

// The messages of the writers for a failed write (string 145, then what the system said about the
// target: a full disk, a read-only folder) and for a failed read of the source (message, then what
// the system said about the image or device, when it said anything: callers clear the last error
// before reading).
[[nodiscard]] std::string WriteFailureText(const platform::OutputFile& file);
[[nodiscard]] std::string ReadFailureText(const FileEntry& entry, std::string message);

// Writes one entry (a file, or a folder with its children) into destination. True when it was
// written or the user declined; false on a reported failure.
bool RecoverEntry(RecoveryRun& run, FileEntry& entry, const std::string& destination, bool keepStructure);

// How far byte counts are shifted so that the progress range fits 0..32767.
[[nodiscard]] std::uint8_t ProgressShift(std::uint64_t totalBytes);

// Writes the decompressed content of a compressed NTFS data attribute (one compression unit at a
// time) and closes the file. False when a unit cannot be read or the file cannot be written
// (writeFailed, when given, tells which).
bool WriteCompressedData(DeviceHandle device, platform::OutputFile& file, const NtfsRun* runs,
                         std::uint32_t runCount, NtfsAttribute dataAttribute, bool* writeFailed = nullptr);
