// CFileList's scan driver: classifies a drive, opens it with the matching reader and runs the
// population that fills its new table.

#include <memory>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/device/trace.h"
#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_volume.h"
#include "engine/model/file_list.h"
#include "engine/model/user_interaction.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/scan/deep_scan.h"
#include "engine/scan/fat_population.h"
#include "engine/scan/ntfs_population.h"
#include "engine/scan/recycle_bin.h"
#include "engine/scan/scanned_volume.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/volume_facts.h"

namespace {

// The logger is looked up once, on the first call, and every trace in this file reuses it.
Logger* appLog() {
    static Logger* logger = GetLogger("APP");
    return logger;
}

// "无法打开驱动器 %s", a line break and the system's text for the error.
std::string cannotOpenMessage(const std::string& name, const std::string& reason) {
    return FormatString(kStrCannotOpenDrive, name) + "\n" + reason;
}

// The image file or device behind a drive key ("C:", or a physical disk's key), as an error names it.
std::string sourceOf(const std::string& driveKey) {
    const auto& catalogue = platform::DriveCatalogue::instance();
    // For a physical-disk key, the disk index is the key's first byte less 0x7B. An index the
    // catalogue does not know, an unknown drive letter or an empty key falls back to the key
    // itself, so the message still names something.
    if (IsPhysicalDiskKey(driveKey)) {
        const platform::PhysicalDisk* disk = catalogue.disk(static_cast<unsigned char>(driveKey[0]) - 0x7B);
        return disk != nullptr ? disk->sourcePath : driveKey;
    }
    const platform::Volume* volume = driveKey.empty() ? nullptr : catalogue.volume(driveKey[0]);
    return volume != nullptr ? volume->sourcePath : driveKey;
}

// Every platform query below gets its drive path through this, so "C:" and "C:\" both reach it as
// "C:\".
std::string withBackslash(const std::string& path) { return path.ends_with("\\") ? path : path + "\\"; }

// A table that owns the device the scan opened, so the device is closed whenever the table goes:
// a failed or cancelled scan as much as a rescan or ClearAll.
std::unique_ptr<FileTable> tableOwning(std::uint8_t source, DeviceHandle device) {
    auto table = std::make_unique<FileTable>();
    table->AdoptVolume(OpenedVolume(source, device));
    return table;
}

// The root always gets kRootId with parent 0, so later lookups of kRootId find it. The local entry
// is moved into the table, and callers keep the reference Insert returns.
FileEntry& addRoot(FileTable& table, char driveLetter, DeviceHandle device, std::uint8_t source) {
    FileEntry entry;
    entry.id = kRootId;
    entry.parentId = 0;
    entry.isFolder = true;
    entry.device = device;
    entry.driveLetter = driveLetter;
    entry.source = source;
    return table.Insert(std::move(entry));
}

// Returns the table and, through root, its root entry. The pointer refers into that table and
// stays valid after SetFileTable takes the table over, because the table object itself does not
// move.
std::unique_ptr<FileTable> newTable(char driveLetter, DeviceHandle device, std::uint8_t source,
                                    FileEntry** root) {
    auto table = tableOwning(source, device);
    *root = &addRoot(*table, driveLetter, device, source);
    return table;
}

}  // namespace

// A drive counts as present when the platform can read its volume information at all. The label
// and file-system name are not looked at.
bool CFileList::IsDiskPresent(const std::string& drivePath) {
    platform::VolumeInformation info;
    return platform::getVolumeInformation(withBackslash(drivePath), &info);
}

int CFileList::GetDrivePartitionType(char driveLetter) {
    const std::uint8_t type = platform::getPartitionType(std::string(1, driveLetter) + ":\\");
    if (type == 0) {
        return kFsUnknown;
    }
    // Members of fault-tolerant sets carry bit 0x80 and count as NTFS.
    if ((type & 0x80) != 0) {
        // Example: 0x86 masks to 0x06 and yields kFsNtfs here, although a plain 0x06 yields kFsFat
        // below. A masked value outside the listed six is unknown.
        switch (type & 0x3F) {
            case 0x01:
            case 0x07:
            case 0x06:
            case 0x0B:
            case 0x0C:
            case 0x0E:
                return kFsNtfs;
            default:
                return kFsUnknown;
        }
    }
    switch (type) {
        case 0x07:
            return kFsNtfs;
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0B:
        case 0x0C:
        case 0x0E:
            return kFsFat;
        default:
            return kFsUnknown;
    }
}

// Answers through both the return value and fsKind. A false return means the user has already seen
// a message. A true return leaves fsKind set to kFsExfat, kFsFat or kFsNtfs.
bool CFileList::IsScanPossible(const std::string& drivePath, int& fsKind) {
    if (!IsDiskPresent(drivePath)) {
        // The error is read first, before the trace and the string building that follow make other
        // calls.
        const int error = platform::lastError();
        Trace(appLog(), kTraceError, "CFileList::IsScanPossible(%s): No disk in drive", drivePath);
        m_dialogs.MessageBox(cannotOpenMessage(drivePath, SystemErrorText(error, sourceOf(drivePath))),
                             MessageIcon::kExclamation);
        return false;
    }
    // exFAT is told by its boot region, whatever the partition type byte says (Windows types it 0x07
    // like NTFS, other systems use other types).
    platform::VolumeInformation volumeInfo;
    if (platform::getVolumeInformation(withBackslash(drivePath), &volumeInfo) && volumeInfo.fileSystemName == "exFAT") {
        fsKind = kFsExfat;
        return true;
    }
    fsKind = kFsFat;
    // Only fixed drives are classified by their partition type; every other drive type keeps
    // kFsFat without a lookup.
    if (platform::getDriveType(withBackslash(drivePath)) == platform::kDriveFixed) {
        // Only the first character is used, so "D:" and "D:\" both classify drive D.
        fsKind = GetDrivePartitionType(drivePath.empty() ? '\0' : drivePath[0]);
    }
    if (fsKind == kFsUnknown) {
        Trace(appLog(), kTraceError, "CFileList::IsScanPossible(%s): GetDrivePartitionType() failed", drivePath);
        m_dialogs.MessageBox(cannotOpenMessage(drivePath, LoadString(kStrPartitionUnknown)),
                             MessageIcon::kExclamation);
        return false;
    }
    return true;
}

// Physical-disk keys skip the file-system checks and go straight to a raw deep scan. Other keys
// are classified, their sizes are read and they are handed to the matching reader. A lastUnit of 0
// asks each scan to work out the end itself.
bool CFileList::BuildFileList(const std::string& driveKey, CProgressDlg& progress, bool deep, std::uint64_t firstUnit,
                              std::uint64_t lastUnit) {
    Trace(appLog(), kTraceInfo, "CFileList::BuildFileList(%s)", driveKey);
    if (IsPhysicalDiskKey(driveKey)) {
        return scanPhysical(driveKey, progress, firstUnit, lastUnit);
    }
    int fsKind = kFsUnknown;
    if (!IsScanPossible(driveKey, fsKind)) {
        return false;
    }
    platform::DiskFreeSpace space;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;
    if (platform::getDiskFreeSpace(withBackslash(driveKey), &space)) {
        // If free space cannot be read, both sizes stay 0. Example: 8 sectors of 512 bytes make
        // 4096-byte clusters, so 1000 clusters make 4,096,000 bytes. The products are formed in 64
        // bits.
        const std::uint64_t clusterBytes = std::uint64_t{space.sectorsPerCluster} * space.bytesPerSector;
        totalBytes = space.totalClusters * clusterBytes;
        freeBytes = space.freeClusters * clusterBytes;
    }
    if (fsKind == kFsExfat) {
        return scanExfat(driveKey, progress, deep, firstUnit, lastUnit, totalBytes, freeBytes);
    }
    if (fsKind == kFsFat) {
        return scanFat(driveKey, progress, deep, firstUnit, lastUnit, totalBytes, freeBytes);
    }
    // Whatever passed IsScanPossible and is neither exFAT nor FAT is NTFS here, and that path does
    // not need the free bytes.
    return scanNtfs(driveKey, progress, deep, firstUnit, lastUnit, totalBytes);
}

// A physical disk gets only a deep scan: there is no file system to walk, so every entry comes
// from DeepScan.
bool CFileList::scanPhysical(const std::string& driveKey, CProgressDlg& progress, std::uint64_t firstUnit,
                             std::uint64_t lastUnit) {
    progress.SetRange(0, 100);
    progress.Show();
    const unsigned diskNumber = static_cast<unsigned char>(driveKey[0]) - 0x7B;
    // The last error is cleared first, so a zero afterwards marks a failed open without a system
    // error; that case shows no message here.
    platform::setLastError(0);
    const DeviceHandle disk = RAW_OpenDevice(static_cast<std::uint8_t>(diskNumber));
    if (disk == kInvalidHandle) {
        const int error = platform::lastError();
        if (error != 0) {
            Trace(appLog(), kTraceError, "CFileList::BuildFileList(%s): FAT_OpenDevice() 失败", driveKey);
            m_dialogs.MessageBox(
                cannotOpenMessage("PhysicalDevice", SystemErrorText(error, sourceOf(driveKey))),
                MessageIcon::kExclamation);
        }
        return false;
    }
    FileEntry* root = nullptr;
    // From here on the table owns the disk handle, so destroying the table closes the disk.
    auto table = newTable(driveKey[0], disk, kSourcePhysical, &root);
    // A lastUnit of 0 means the whole disk: the sector count is read. If that read fails, DeepScan
    // still gets 0. A nonzero lastUnit such as 5000 is kept as given.
    if (lastUnit == 0 && RAW_GetTotalSectors(disk, &lastUnit) != kStatusOk) {
        lastUnit = 0;
    }
    // The table is new, so its counter ids start again from kFirstCounterId.
    std::uint64_t nextId = kFirstCounterId;
    DeepScan(progress, *table, *root, nextId, firstUnit, lastUnit);
    SetFileTable(driveKey, std::move(table));
    return true;
}

bool CFileList::scanFat(const std::string& driveKey, CProgressDlg& progress, bool deep, std::uint64_t firstUnit,
                        std::uint64_t lastUnit, std::uint64_t totalBytes, std::uint64_t freeBytes) {
    Trace(appLog(), kTraceInfo, "CFileList::BuildFileList(%s): 驱动器是 FAT", driveKey);
    // If the open fails while the last error is still zero, the message blames an unrecognised
    // partition rather than a system error.
    platform::setLastError(0);
    const DeviceHandle volume = FAT_OpenDevice(driveKey.c_str());
    if (volume == kInvalidHandle) {
        const int error = platform::lastError();
        if (error != 0) {
            Trace(appLog(), kTraceError, "CFileList::BuildFileList(%s): FAT_OpenDevice() 失败", driveKey);
            m_dialogs.MessageBox(cannotOpenMessage(driveKey, SystemErrorText(error, sourceOf(driveKey))),
                                 MessageIcon::kExclamation);
        } else {
            m_dialogs.MessageBox(cannotOpenMessage(driveKey, LoadString(kStrPartitionUnknown)),
                                 MessageIcon::kExclamation);
        }
        return false;
    }
    // The progress dialog appears only after the open succeeds, so a failed open shows just the
    // message box.
    progress.SetRange(0, 100);
    progress.Show();
    FileEntry* root = nullptr;
    auto table = newTable(driveKey[0], volume, kSourceFat, &root);
    std::uint32_t clusterSize = 0;
    // A cluster size that cannot be read, or that reads as 0, becomes 1. This keeps the progress
    // division below from dividing by zero; the total is then counted in bytes.
    if (FAT_GetClusterSize(volume, &clusterSize) != kStatusOk || clusterSize == 0) {
        clusterSize = 1;
    }
    if (deep) {
        // Data clusters are numbered from 2: the count alone would leave the last two unread.
        std::uint64_t clusterCount = 0;
        if (lastUnit == 0 && FAT_GetClusterCount(volume, &clusterCount) == kStatusOk) {
            // Example: a count of 1000 clusters, numbered 2 to 1001, gives lastUnit 1002. A
            // caller's nonzero lastUnit is kept as given.
            lastUnit = clusterCount + 2;
        }
        std::uint64_t nextId = kFirstCounterId;
        DeepScan(progress, *table, *root, nextId, firstUnit, lastUnit);
    } else {
        std::uint32_t rootDirectory = 0;
        if (FAT_OpenRootDirectory(volume, &rootDirectory) == kStatusOk) {
            FatWalkState state;
            // Progress is measured in used clusters: 4,096,000 total bytes less 1,024,000 free
            // bytes, over 4096-byte clusters, gives 750.
            state.progressTotal = static_cast<std::uint32_t>((totalBytes - freeBytes) / clusterSize);
            PopulateFAT(progress, *table, *root, rootDirectory, state);
        }
        // The recycle-bin pass runs only on the normal scan. Its result is ignored, so a failure
        // there still leaves the scan a success.
        if (AppSettings().scanRecycleBin) {
            (void)RecycleBinScan(driveKey, *table);
        }
    }
    // The reference is taken before the move because table is empty afterwards. The FileTable
    // object does not move, so entered keeps pointing at the table the file list now holds.
    FileTable& entered = *table;
    SetFileTable(driveKey, std::move(table));
    // MarkEmpty runs only after a directory walk, starting from the kRootId entry that walk
    // filled.
    if (!deep) {
        MarkEmpty(entered.Lookup(kRootId), entered);
    }
    return true;
}

bool CFileList::scanNtfs(const std::string& driveKey, CProgressDlg& progress, bool deep, std::uint64_t firstUnit,
                         std::uint64_t lastUnit, std::uint64_t totalBytes) {
    Trace(appLog(), kTraceInfo, "CFileList::BuildFileList(%s): 驱动器是 NTFS", driveKey);
    // Unlike the FAT path there is no last-error check: any failed open here gets the message
    // asking for administrator rights.
    const DeviceHandle volume = OpenMFT(driveKey.c_str());
    if (volume == kInvalidHandle) {
        m_dialogs.MessageBox(FormatString(kStrOpenDriveAdmin, driveKey), MessageIcon::kExclamation);
        return false;
    }
    // The table takes the handle at once, so the early return below still closes the MFT when the
    // table is destroyed.
    auto table = tableOwning(kSourceNtfs, volume);
    std::uint64_t dataSize = 0;
    std::uint32_t recordSize = 0;
    if (GetMFTDataSize(volume, &dataSize) != kStatusOk || GetMFTRecordSize(volume, &recordSize) != kStatusOk ||
        recordSize == 0) {
        return false;
    }
    // Example: a 268,435,456-byte MFT with 1024-byte records gives 262,144 records.
    const std::uint64_t recordCount = dataSize / recordSize;
    progress.SetRange(0, 100);
    progress.Show();
    if (deep) {
        // Only the deep scan adds the root up front; on the record path the root's fields are set
        // after PopulateNtfsRecords.
        FileEntry* root = &addRoot(*table, driveKey[0], volume, kSourceNtfs);
        std::uint32_t clusterSize = 0;
        if (GetNTFSClusterSize(volume, &clusterSize) != kStatusOk || clusterSize == 0) {
            clusterSize = 1;
        }
        if (lastUnit == 0) {
            // Example: 4,096,000 bytes over 4096-byte clusters gives lastUnit 1000. When the sizes
            // are unknown, totalBytes is 0 and so is lastUnit.
            lastUnit = totalBytes / clusterSize;
        }
        std::uint64_t nextId = kFirstCounterId;
        DeepScan(progress, *table, *root, nextId, firstUnit, lastUnit);
        SetFileTable(driveKey, std::move(table));
        return true;
    }
    PopulateNtfsRecords(progress, *table, volume, driveKey[0], recordCount);
    // A volume whose root record is unreadable still gets a root for its orphans to hang from.
    FileEntry& root = table->Lookup(kRootId);
    root.id = kRootId;
    root.parentId = 0;
    root.isFolder = true;
    root.device = volume;
    root.driveLetter = driveKey[0];
    root.source = kSourceNtfs;
    // The tree is linked only once the root's fields are set.
    LinkNtfsTree(*table, volume, driveKey[0]);
    FileTable& entered = *table;
    SetFileTable(driveKey, std::move(table));
    MarkEmpty(entered.Lookup(kRootId), entered);
    // Here the recycle-bin scan comes after SetFileTable and MarkEmpty, so it works on a table the
    // file list already holds.
    if (AppSettings().scanRecycleBin) {
        (void)RecycleBinScan(driveKey, entered);
    }
    return true;
}
