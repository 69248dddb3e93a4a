// CFileList's scan of an exFAT volume: opens it with the exFAT reader and runs the basic scan or the
// deep scan into a new table.

#include <memory>

#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/device/trace.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/model/file_list.h"
#include "engine/model/user_interaction.h"
#include "engine/scan/deep_scan.h"
#include "engine/scan/exfat_population.h"
#include "engine/scan/recycle_bin.h"
#include "engine/scan/scanned_volume.h"
#include "platform/error.h"

// Opens the exFAT volume named by driveKey, fills a new table under a root entry by the basic walk
// or the deep scan, and hands the table over; returns false only when the volume cannot be opened,
// after telling the user why.
bool CFileList::scanExfat(const std::string& driveKey, CProgressDlg& progress, bool deep,
                          std::uint64_t firstUnit, std::uint64_t lastUnit, std::uint64_t totalBytes,
                          std::uint64_t freeBytes) {
    static Logger* appLog = GetLogger("APP");
    Trace(appLog, kTraceInfo, "CFileList::BuildFileList(%s): 驱动器是 exFAT", driveKey);
    // Cleared first, so a zero read after a failed open means no system error was set.
    platform::setLastError(0);
    const DeviceHandle volume = EXFAT_OpenDevice(driveKey.c_str());
    if (volume == kInvalidHandle) {
        const int error = platform::lastError();
        Trace(appLog, kTraceError, "CFileList::BuildFileList(%s): EXFAT_OpenDevice() 失败", driveKey);
        // A zero or EINVAL error shows the generic unknown-partition text instead of a system
        // message.
        const std::string reason = error != 0 && error != EINVAL ? SystemErrorText(error, driveKey)
                                                                 : LoadString(kStrPartitionUnknown);
        m_dialogs.MessageBox(FormatString(kStrCannotOpenDrive, driveKey) + "\n" + reason,
                             MessageIcon::kExclamation);
        return false;
    }
    progress.SetRange(0, 100);
    progress.Show();
    // The table owns the volume: it is closed when the table goes (a rescan, ClearAll).
    auto table = std::make_unique<FileTable>();
    table->AdoptVolume(OpenedVolume(kSourceExfat, volume));
    FileEntry rootEntry;
    rootEntry.id = kRootId;
    rootEntry.isFolder = true;
    rootEntry.device = volume;
    rootEntry.driveLetter = driveKey[0];
    rootEntry.source = kSourceExfat;
    FileEntry& root = table->Insert(std::move(rootEntry));
    std::uint32_t clusterSize = 0;
    // A failed or zero cluster size falls back to 1, so the progress total below never divides by
    // zero.
    if (EXFAT_GetClusterSize(volume, &clusterSize) != kStatusOk || clusterSize == 0) {
        clusterSize = 1;
    }
    if (deep) {
        // Units are clusters numbered as on the volume: the heap starts at cluster 2.
        if (lastUnit == 0) {
            std::uint64_t clusters = 0;
            // The heap of N clusters covers units 2 to N+1, so the exclusive end is N+2: with 1000
            // clusters, lastUnit becomes 1002.
            lastUnit = EXFAT_GetClusterCount(volume, &clusters) == kStatusOk ? clusters + 2 : 0;
        }
        std::uint64_t nextId = kFirstCounterId;
        DeepScan(progress, *table, root, nextId, firstUnit, lastUnit);
    } else {
        ExfatWalkState state;
        // Used clusters are derived from the byte counts: 1 MiB total and 256 KiB free with
        // 4096-byte clusters gives 192.
        state.progressTotal = (totalBytes - freeBytes) / clusterSize;
        PopulateExfat(progress, *table, root, state);
        if (AppSettings().scanRecycleBin) {
            (void)RecycleBinScan(driveKey, *table);
        }
    }
    // The reference is taken here because table is moved from on the next line.
    FileTable& entered = *table;
    SetFileTable(driveKey, std::move(table));
    if (!deep) {
        // Empty folders are marked only after the basic walk, starting from the root.
        MarkEmpty(entered.Lookup(kRootId), entered);
    }
    return true;
}
