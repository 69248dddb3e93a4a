#include "engine/scan/deep_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/trace.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "engine/filters/type_filter_set.h"
#include "engine/ntfs/cluster_bitmap.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/scan/fat_orphans.h"
#include "engine/scan/user_interaction.h"
#include "platform/aligned_buffer.h"
#include "platform/time.h"

namespace {

constexpr std::uint32_t kSectorsPerDiskStep = 16;
constexpr std::uint64_t kIterationsPerProgress = 100;
constexpr const char* kUnrecognisedDocuments = "无法识别的文档";

Logger* appLog() {
    static Logger* logger = GetLogger("APP");
    return logger;
}

// How the scan reads its source: the unit fed to the filters (granule) and how many are read at once.
struct Geometry {
    std::uint32_t granuleBytes = 0;
    std::uint32_t granulesPerStep = 1;
    std::uint32_t sectorsPerGranule = 1;  // FAT: clusters are read as sectors
    std::uint64_t endUnit = 0;            // one past the source's last unit: where the device ends
};

bool geometryOf(const FileEntry& root, Geometry& geometry) {
    switch (root.source) {
        case kSourceFat: {
            std::uint32_t sectorSize = 0;
            if (FAT_GetClusterSize(root.device, &geometry.granuleBytes) != kStatusOk ||
                FAT_GetSectorSize(root.device, &sectorSize) != kStatusOk || sectorSize == 0 ||
                geometry.granuleBytes < sectorSize) {
                return false;
            }
            geometry.sectorsPerGranule = geometry.granuleBytes / sectorSize;
            std::uint64_t clusters = 0;
            if (FAT_GetClusterCount(root.device, &clusters) != kStatusOk) {
                return false;
            }
            geometry.endUnit = clusters + 2;  // clusters are numbered from 2
            return true;
        }
        case kSourceNtfs:
            return GetNTFSClusterSize(root.device, &geometry.granuleBytes) == kStatusOk &&
                   geometry.granuleBytes != 0 &&
                   GetNTFSTotalClusters(root.device, &geometry.endUnit) == kStatusOk;
        case kSourceExfat: {
            std::uint64_t clusters = 0;
            if (EXFAT_GetClusterSize(root.device, &geometry.granuleBytes) != kStatusOk || geometry.granuleBytes == 0 ||
                EXFAT_GetClusterCount(root.device, &clusters) != kStatusOk) {
                return false;
            }
            geometry.endUnit = clusters + 2;  // clusters are numbered from 2
            return true;
        }
        default:
            geometry.granulesPerStep = kSectorsPerDiskStep;
            return RAW_GetSectorSize(root.device, &geometry.granuleBytes) == kStatusOk &&
                   geometry.granuleBytes != 0 &&
                   RAW_GetTotalSectors(root.device, &geometry.endUnit) == kStatusOk;
    }
}

// Whether unit u is free to be read: on a volume only free clusters are; a unit whose state cannot
// be told is treated as in use. Sectors of a disk are all read.
bool isFreeUnit(const FileEntry& root, std::uint64_t unit) {
    if (root.source == kSourceFat) {
        std::uint64_t entry = 0;
        std::uint32_t isEnd = 0;
        return FAT_GetClusterEntry(root.device, unit, &entry, &isEnd) == kStatusOk && entry == 0;
    }
    if (root.source == kSourceNtfs || root.source == kSourceExfat) {
        std::uint32_t isFree = 0;
        const Status status = root.source == kSourceNtfs ? IsClusterFree(root.device, unit, &isFree)
                                                         : EXFAT_IsClusterFree(root.device, unit, &isFree);
        return status == kStatusOk && isFree != 0;
    }
    return true;
}

// Reads count units from unit into buffer, tracing a failure the way each reader's trace says it.
bool readUnits(const FileEntry& root, std::uint64_t unit, std::uint32_t count, const Geometry& geometry,
               std::uint8_t* buffer) {
    if (root.source == kSourceFat) {
        std::uint64_t sector = 0;
        if (FAT_GetFirstSectorOfCluster(root.device, unit, &sector) != kStatusOk ||
            FAT_ReadSectors(root.device, sector, geometry.sectorsPerGranule * count, buffer) != kStatusOk) {
            Trace(appLog(), kTraceInfo, "DeepScan(handle=%d): 读取扇区 %I64d 失败", root.device, sector);
            return false;
        }
        return true;
    }
    const bool read = root.source == kSourceNtfs    ? ReadNTFSClusters(root.device, unit, count, buffer) == kStatusOk
                      : root.source == kSourceExfat ? EXFAT_ReadClusters(root.device, unit, count, buffer) == kStatusOk
                                                    : RAW_ReadSectors(root.device, unit, count, buffer) == kStatusOk;
    if (!read) {
        Trace(appLog(), kTraceInfo, "DeepScan(handle=%d): 读取簇 %I64d 失败", root.device, unit);
    }
    return read;
}

platform::DosDateTime scanStartTime() {
    return platform::unixToDosLocal(static_cast<std::int64_t>(std::time(nullptr))).value_or(platform::DosDateTime{});
}

FileEntry& addEntry(FileTable& table, FileEntry& parent, const FileEntry& root, std::uint64_t& nextId,
                    std::string name, platform::DosDateTime time) {
    FileEntry entry;
    entry.id = nextId++;
    entry.parentId = parent.id;
    entry.name = std::move(name);
    entry.isDeleted = true;
    entry.device = root.device;
    entry.driveLetter = root.driveLetter;
    entry.source = root.source;
    entry.dosDate = time.date;
    entry.dosTime = time.time;
    FileEntry& added = table.Insert(std::move(entry));
    parent.children.push_back(added.id);
    return added;
}

// The window the scan reads through: the step being fed, and behind it the step after it, which
// filters that look past a unit's end read (zeros where nothing was read); a zeroed tail keeps the
// text parser's look-ahead inside the buffer whatever the settings ask. No filter looks before the
// unit it is fed, so the step before is not kept.
class ScanWindow {
public:
    ScanWindow(std::size_t stepBytes, std::size_t tailBytes)
        : m_stepBytes(stepBytes), m_buffer(2 * stepBytes + tailBytes) {}
    [[nodiscard]] bool empty() const { return m_buffer.empty(); }
    [[nodiscard]] std::uint8_t* fed() { return m_buffer.data(); }
    [[nodiscard]] std::uint8_t* next() { return m_buffer.data() + m_stepBytes; }

    // The next step becomes the one fed.
    void shift() {
        std::memcpy(fed(), next(), m_stepBytes);
        m_fed = m_next;
    }
    // Records what was put in the next step: bytesRead bytes, or nothing. The rest of the step is
    // zeroed, so a failed, skipped or short read never shows part of a buffer or an older step.
    void setNext(std::uint64_t firstUnit, std::uint32_t units, bool read, std::size_t bytesRead) {
        m_next = {firstUnit, units, read};
        const std::size_t kept = read ? std::min(bytesRead, m_stepBytes) : 0;
        if (kept < m_stepBytes) {
            std::memset(next() + kept, 0, m_stepBytes - kept);
        }
    }

    struct Step {
        std::uint64_t firstUnit = 0;
        std::uint32_t units = 0;
        bool read = false;
    };
    [[nodiscard]] const Step& fedStep() const { return m_fed; }

private:
    std::size_t m_stepBytes;
    platform::AlignedBuffer m_buffer;
    Step m_fed;
    Step m_next;
};

}  // namespace

void DeepScan(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
              std::uint64_t firstUnit, std::uint64_t endUnit) {
    DeepScan(progress, table, root, nextId, firstUnit, endUnit, TheTypeFilterSet());
}

void DeepScan(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
              std::uint64_t firstUnit, std::uint64_t endUnit, CTypeFilterSet& filters) {
    Trace(appLog(), kTraceInfo, "PopulateFAT(handle=%d): 名称未找到", root.device);
    const platform::DosDateTime startTime = scanStartTime();
    Geometry geometry;
    if (!geometryOf(root, geometry)) {
        return;
    }
    // Units past the device's end are not there to read, whatever a boot sector or a range asks.
    endUnit = std::min(endUnit, geometry.endUnit);
    if (endUnit <= firstUnit) {
        return;
    }
    const Settings& settings = AppSettings();
    filters.setMinimumSizes(static_cast<std::int32_t>(std::min<std::uint32_t>(settings.minTextFileSize, INT32_MAX)),
                            settings.minTiffFileSize);
    const std::size_t stepBytes = std::size_t{geometry.granuleBytes} * geometry.granulesPerStep;
    ScanWindow window(stepBytes, std::max<std::size_t>(settings.minTextFileSize, geometry.granuleBytes));
    if (window.empty()) {
        return;
    }
    filters.PrepareAll();

    std::vector<std::uint64_t> directoryBlocks;
    const std::uint64_t total = endUnit - firstUnit;
    std::uint64_t position = 0;
    std::uint64_t iteration = 0;
    bool cancelled = false;
    while (position <= total && !cancelled) {
        window.shift();
        ++iteration;
        if (position == total) {
            window.setNext(endUnit, 0, false, 0);
            ++position;  // the final pass reads nothing: it feeds the last step read
        } else {
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(geometry.granulesPerStep, total - position));
            const std::uint64_t unit = firstUnit + position;
            const bool read = isFreeUnit(root, unit) && readUnits(root, unit, count, geometry, window.next());
            window.setNext(unit, count, read, std::size_t{count} * geometry.granuleBytes);
            position += count;
        }
        // Every step read is fed exactly once, granule by granule, in increasing order.
        const ScanWindow::Step& step = window.fedStep();
        for (std::uint32_t g = 0; g < step.units; ++g) {
            const std::uint8_t* data = step.read ? window.fed() + std::size_t{g} * geometry.granuleBytes : nullptr;
            filters.FeedAll(step.firstUnit + g, data, geometry.granuleBytes);
            // A free FAT cluster holding directory entries may be a deleted folder's lost block.
            if (data != nullptr && root.source == kSourceFat &&
                FAT_IsDirectoryBlock(root.device, std::span(data, geometry.granuleBytes))) {
                directoryBlocks.push_back(step.firstUnit + g);
            }
        }
        if (iteration % kIterationsPerProgress == 0) {
            progress.SetPos(static_cast<std::uint32_t>(std::min(position, total) * 100 / total));
            progress.PumpAll();
            cancelled = progress.Cancelled();
        }
    }
    filters.EndOfScanAll();

    for (std::size_t i = 0; i < filters.Count(); ++i) {
        CTypeFilter* filter = filters.At(i);
        const FoundFileList& results = filter->GetResults();
        if (std::strcmp(filter->GetDescription(), kUnrecognisedDocuments) == 0 || results.empty()) {
            continue;
        }
        FileEntry& folder = addEntry(table, root, root, nextId, filter->GetDescription(), startTime);
        folder.isFolder = true;
        folder.isEmpty = false;
        root.hasSubfolders = true;
        for (const FoundFile& found : results) {
            char name[256];
            std::snprintf(name, sizeof name, "file%llu%s", static_cast<unsigned long long>(found.start),
                          found.extension != nullptr ? found.extension : filter->GetExtension());
            FileEntry& file = addEntry(table, folder, root, nextId, name, startTime);
            file.firstUnit = found.start;
            file.size = found.size;
            file.rating = found.rating;
        }
    }
    filters.PrepareAll();
    ListOrphanDirectoryBlocks(progress, table, root, nextId, directoryBlocks);
}
