#pragma once
// CFileList: the single owner of every scan's results, one FileTable per drive key, and the scan
// driver that fills them. The scan driver's members (BuildFileList, IsScanPossible and the scans they
// run) are defined in engine/scan, which the programs link; the model itself never calls them.
//
// Drive keys are two characters: a volume's letter and ":" ("C:"), or for physical disk n the
// character 0x7B + n and ":". A table lives from the end of its scan until the drive is rescanned
// (RemoveVolume) or ClearAll. Entries refer to open volumes by handle; the table owns the volume
// its scan opened (and the drive's live files), so dropping the table closes them.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/model/file_table.h"

class CProgressDlg;
class UserDialogs;

// The file system IsScanPossible reports.
enum FsKind : int { kFsUnknown = 0, kFsNtfs = 1, kFsFat = 2, kFsExfat = 3 };

class CFileList {
public:
    explicit CFileList(UserDialogs& dialogs) : m_dialogs(dialogs) {}

    // Scans a drive into a new table entered under driveKey (also after a cancel, with what was
    // found). False when the drive cannot be opened or classified; the user has been told why.
    bool BuildFileList(const std::string& driveKey, CProgressDlg& progress, bool deep, std::uint64_t firstUnit,
                       std::uint64_t lastUnit);
    [[nodiscard]] bool IsScanPossible(const std::string& drivePath, int& fsKind);
    [[nodiscard]] static int GetDrivePartitionType(char driveLetter);
    [[nodiscard]] static bool IsDiskPresent(const std::string& drivePath);

    // The table of a drive, or nullptr when it has not been scanned.
    [[nodiscard]] FileTable* GetFileTable(const std::string& driveKey);
    void RemoveVolume(const std::string& driveKey);
    void ClearAll();
    // Enters a finished table under a key (scans call this; it replaces an older table).
    void SetFileTable(const std::string& driveKey, std::unique_ptr<FileTable> table);

    // Resolves the folder part of a Windows path ("c:\Recycled\x.txt" → the RECYCLED folder),
    // comparing names without regard to case. False when a component is missing.
    [[nodiscard]] static bool FindFolderByPath(const std::string& windowsPath, FileTable& table, std::uint64_t& id);

    [[nodiscard]] UserDialogs& dialogs() { return m_dialogs; }

private:
    bool scanFat(const std::string& driveKey, CProgressDlg& progress, bool deep, std::uint64_t firstUnit,
                 std::uint64_t lastUnit, std::uint64_t totalBytes, std::uint64_t freeBytes);
    bool scanNtfs(const std::string& driveKey, CProgressDlg& progress, bool deep, std::uint64_t firstUnit,
                  std::uint64_t lastUnit, std::uint64_t totalBytes);
    bool scanExfat(const std::string& driveKey, CProgressDlg& progress, bool deep, std::uint64_t firstUnit,
                   std::uint64_t lastUnit, std::uint64_t totalBytes, std::uint64_t freeBytes);
    bool scanPhysical(const std::string& driveKey, CProgressDlg& progress, std::uint64_t firstUnit,
                      std::uint64_t lastUnit);

    UserDialogs& m_dialogs;
    std::map<std::string, std::unique_ptr<FileTable>> m_tables;
};

// Drive keys.
[[nodiscard]] std::string VolumeKey(char letter);
[[nodiscard]] std::string PhysicalDiskKey(unsigned diskNumber);
[[nodiscard]] bool IsPhysicalDiskKey(const std::string& driveKey);
