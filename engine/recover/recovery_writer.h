#pragma once
// The recovery writer: copies the data of selected entries into a folder the user chooses,
// recreating folders, through the same readers the scans used. Each file's outcome goes to a log
// ("File a.txt: Succeeded"); a single failing file is reported in a message box instead.

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/ntfs/run_list.h"
#include "engine/scan/file_table.h"

class CFileList;
class CProgressDlg;
class UserDialogs;

namespace platform {
class OutputFile;
}

struct RecoveryOutcome {
    bool started = false;    // a destination was chosen and the copy ran
    bool anyFailed = false;  // some entry reported a failure
    std::string log;         // the run's log text, CR LF lines
};

// Recovers the selection (entries of the tables of fileList). onlyUnits, when given, limits a single
// file to those clusters or sectors (the file viewer's "recover selection").
RecoveryOutcome RecoverSelected(CFileList& fileList, const std::vector<FileEntry*>& selection,
                                const std::vector<std::uint64_t>* onlyUnits, UserDialogs& dialogs,
                                CProgressDlg& progress);

// The state of one run, shared by the recursive RecoverEntry calls.
struct RecoveryRun {
    CFileList& fileList;
    UserDialogs& dialogs;
    CProgressDlg& progress;
    const std::unordered_set<std::uint64_t>* onlyUnits = nullptr;
    std::string log;
    bool overwriteAll = false;
    std::uint64_t bytesDone = 0;
    std::uint8_t progressShift = 0;
};

// Writes one entry (a file, or a folder with its children) into destination. True when it was
// written or the user declined; false on a reported failure.
bool RecoverEntry(RecoveryRun& run, FileEntry& entry, const std::string& destination, bool keepStructure);

// How far byte counts are shifted so that the progress range fits 0..32767.
[[nodiscard]] std::uint8_t ProgressShift(std::uint64_t totalBytes);

// Writes the decompressed content of a compressed NTFS data attribute (one compression unit at a
// time) and closes the file. False when a unit cannot be read.
bool WriteCompressedData(DeviceHandle device, platform::OutputFile& file, const NtfsRun* runs, std::uint32_t runCount,
                         NtfsAttribute dataAttribute);
