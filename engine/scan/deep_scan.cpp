#include "engine/scan/deep_scan.h"

#include <algorithm>
#include <bitset>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/trace.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "engine/filters/fragment_join.h"
#include "engine/filters/type_filter_set.h"
#include "engine/model/user_interaction.h"
#include "engine/ntfs/cluster_bitmap.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/scan/fat_orphans.h"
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
            if (EXFAT_GetClusterSize(root.device, &geometry.granuleBytes) != kStatusOk ||
                geometry.granuleBytes == 0 || EXFAT_GetClusterCount(root.device, &clusters) != kStatusOk) {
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
// be told is treated as in use. Sectors of a disk are all read, and so are the clusters of an exFAT
// volume whose allocation bitmap is lost: nothing tells which of them hold files.
bool isFreeUnit(const FileEntry& root, std::uint64_t unit) {
    std::uint32_t isFree = 0;
    switch (root.source) {
        case kSourceFat: {
            std::uint64_t entry = 0;
            std::uint32_t isEnd = 0;
            return FAT_GetClusterEntry(root.device, unit, &entry, &isEnd) == kStatusOk && entry == 0;
        }
        case kSourceNtfs:
            return IsClusterFree(root.device, unit, &isFree) == kStatusOk && isFree != 0;
        case kSourceExfat: {
            const Status status = EXFAT_IsClusterFree(root.device, unit, &isFree);
            return status == kStatusNotFound || (status == kStatusOk && isFree != 0);
        }
        default:
            return true;
    }
}

// Reads count units from unit into buffer; false when the reader fails.
bool readUnits(const FileEntry& root, std::uint64_t unit, std::uint32_t count, const Geometry& geometry,
               std::uint8_t* buffer) {
    switch (root.source) {
        case kSourceFat: {
            std::uint64_t sector = 0;
            return FAT_GetFirstSectorOfCluster(root.device, unit, &sector) == kStatusOk &&
                   FAT_ReadSectors(root.device, sector, geometry.sectorsPerGranule * count, buffer) ==
                       kStatusOk;
        }
        case kSourceNtfs:
            return ReadNTFSClusters(root.device, unit, count, buffer) == kStatusOk;
        case kSourceExfat:
            return EXFAT_ReadClusters(root.device, unit, count, buffer) == kStatusOk;
        default:
            return RAW_ReadSectors(root.device, unit, count, buffer) == kStatusOk;
    }
}

// Traces a step that could not be read, the way each reader's trace says it.
void traceUnreadStep(const FileEntry& root, std::uint64_t unit) {
    if (root.source == kSourceFat) {
        std::uint64_t sector = 0;
        (void)FAT_GetFirstSectorOfCluster(root.device, unit, &sector);
        Trace(appLog(), kTraceInfo, "DeepScan(handle=%d): 读取扇区 %I64d 失败", root.device, sector);
    } else {
        Trace(appLog(), kTraceInfo, "DeepScan(handle=%d): 读取簇 %I64d 失败", root.device, unit);
    }
}

platform::DosDateTime scanStartTime() {
    return platform::unixToDosLocal(static_cast<std::int64_t>(std::time(nullptr)))
        .value_or(platform::DosDateTime{});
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
    entry.foundByContent = true;
    FileEntry& added = table.Insert(std::move(entry));
    parent.children.push_back(added.id);
    return added;
}

// A batch of steps in memory: the step before the batch (slot 0), the batch's steps (slots 1 to n)
// and a zeroed tail, with which slots were read.
struct Batch {
    platform::AlignedBuffer memory;
    std::vector<bool> read;
    std::uint64_t start = 0;  // the batch's first step
};

// Fills batches on a thread of its own while the filters work on the batch before, so that the
// system's copying of the next megabyte overlaps the filters' work on this one. One batch at a time.
class ReadAhead {
public:
    using Fill = std::function<void(Batch&, std::uint64_t)>;
    explicit ReadAhead(Fill fill) : m_fill(std::move(fill)), m_thread([this] { run(); }) {}
    ~ReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();  // after the batch being filled, if any
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Starts filling batch with the steps from first on; the caller leaves it alone until wait().
    void request(Batch& batch, std::uint64_t first) {
        {
            std::lock_guard lock(m_mutex);
            m_job = &batch;
            m_first = first;
        }
        m_changed.notify_all();
    }
    // Until the batch requested last is filled.
    void wait() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_job == nullptr; });
    }

private:
    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_stop || m_job != nullptr; });
            if (m_job == nullptr) {
                return;  // stopped with nothing to fill
            }
            Batch* batch = m_job;
            const std::uint64_t first = m_first;
            lock.unlock();
            m_fill(*batch, first);
            lock.lock();
            m_job = nullptr;
            m_changed.notify_all();
        }
    }

    Fill m_fill;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Batch* m_job = nullptr;
    std::uint64_t m_first = 0;
    bool m_stop = false;
    std::thread m_thread;  // last: it starts once the members it uses exist
};

// What the scan reads through. Steps (the units read at once in the scan's own rhythm) are read in
// batches of about a megabyte, one system read for each run of free steps, so the reader's cost per
// call does not dominate; a batch read that fails is read again step by step, so a bad sector costs
// only its own step, as when every step was read alone. The step fed to the filters is always
// followed in memory by the step after it (zeros where nothing was read), which filters that look
// past a unit's end read; the last step of a batch is copied in front of the next batch for that. A
// zeroed tail behind each batch keeps the text parser's look-ahead inside the buffer whatever the
// settings ask. No filter looks before the unit it is fed.
//
// Two batches take turns. On a physical disk the next batch is read ahead on a thread of its own;
// a volume's batches are read when needed, since its free-cluster lookups share the volume's caches
// with the work on the batch being fed.
class ScanWindow {
public:
    ScanWindow(const FileEntry& root, const Geometry& geometry, std::uint64_t firstUnit,
               std::uint64_t endUnit, std::size_t tailBytes)
        : m_root(root),
          m_geometry(geometry),
          m_firstUnit(firstUnit),
          m_endUnit(endUnit),
          m_stepBytes(std::size_t{geometry.granuleBytes} * geometry.granulesPerStep),
          m_batchSteps(std::max<std::size_t>(1, kBatchBytes / m_stepBytes)),
          m_tailBytes(tailBytes) {
        for (Batch& batch : m_batches) {
            batch.memory = platform::AlignedBuffer((1 + m_batchSteps) * m_stepBytes + m_tailBytes);
            batch.read.assign(1 + m_batchSteps, false);
        }
        if (root.source == kSourcePhysical && !empty()) {
            m_readAhead = std::make_unique<ReadAhead>(
                [this](Batch& batch, std::uint64_t first) { fill(batch, first); });
        }
    }
    [[nodiscard]] bool empty() const { return m_batches[0].memory.empty() || m_batches[1].memory.empty(); }

    // Step k's bytes, or null when it was not read; k is the step fed, the last step loaded or the
    // one before it.
    [[nodiscard]] const std::uint8_t* step(std::uint64_t k) {
        Batch& batch = m_batches[m_current];
        const std::size_t slot = k + 1 - batch.start;  // slot 0 holds the step before the batch
        return batch.read[slot] ? batch.memory.data() + slot * m_stepBytes : nullptr;
    }
    // Makes step k (k == the steps loaded so far; one past the last step for the final pass) and the
    // one before it available, moving to the next batch when k is past the current one.
    void load(std::uint64_t k) {
        Batch& current = m_batches[m_current];
        if (m_loaded && k < current.start + m_batchSteps) {
            return;
        }
        Batch& next = m_batches[1 - m_current];
        if (m_readingAhead) {
            m_readAhead->wait();
            m_readingAhead = false;
        } else {
            fill(next, k);
        }
        // The last step of the batch left goes in front of the next one.
        std::memcpy(next.memory.data(), current.memory.data() + m_batchSteps * m_stepBytes, m_stepBytes);
        next.read[0] = m_loaded && current.read[m_batchSteps];
        m_current = 1 - m_current;
        m_loaded = true;
        const std::uint64_t following = k + m_batchSteps;
        if (m_readAhead && following * m_geometry.granulesPerStep < m_endUnit - m_firstUnit) {
            m_readAhead->request(current, following);
            m_readingAhead = true;
        }
    }

private:
    static constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

    [[nodiscard]] std::uint8_t* slotData(Batch& batch, std::size_t slot) const {
        return batch.memory.data() + slot * m_stepBytes;
    }

    // Reads the steps from k on into batch's slots 1 to n; past the last step everything is zeros.
    void fill(Batch& batch, std::uint64_t k) {
        batch.start = k;
        const std::uint64_t totalUnits = m_endUnit - m_firstUnit;
        const std::uint32_t perStep = m_geometry.granulesPerStep;
        std::fill(batch.read.begin() + 1, batch.read.end(), false);
        std::size_t loadedBytes = 0;
        std::size_t i = 0;
        while (i < m_batchSteps && (k + i) * perStep < totalUnits) {
            // A run of free steps, read at once.
            const std::uint64_t unit = m_firstUnit + (k + i) * perStep;
            if (!isFreeUnit(m_root, unit)) {
                std::memset(slotData(batch, 1 + i), 0, m_stepBytes);
                loadedBytes = (i + 1) * m_stepBytes;
                ++i;
                continue;
            }
            std::size_t run = 1;
            while (i + run < m_batchSteps && (k + i + run) * perStep < totalUnits &&
                   isFreeUnit(m_root, unit + run * perStep)) {
                ++run;
            }
            const std::uint64_t units =
                std::min<std::uint64_t>(run * perStep, totalUnits - (k + i) * perStep);
            if (readUnits(m_root, unit, static_cast<std::uint32_t>(units), m_geometry,
                          slotData(batch, 1 + i))) {
                std::fill_n(batch.read.begin() + static_cast<std::ptrdiff_t>(1 + i), run, true);
            } else {
                readStepByStep(batch, 1 + i, run, units);
            }
            loadedBytes = i * m_stepBytes + static_cast<std::size_t>(units) * m_geometry.granuleBytes;
            i += run;
        }
        // Nothing behind what was loaded: the rest of the batch and the tail read as zeros.
        std::memset(slotData(batch, 1) + loadedBytes, 0,
                    m_batchSteps * m_stepBytes + m_tailBytes - loadedBytes);
    }

    // The steps in slots [slot, slot + steps) after their batch read failed (units in all): each read
    // alone; one that fails is traced and reads as zeros.
    void readStepByStep(Batch& batch, std::size_t slot, std::size_t steps, std::uint64_t units) {
        const std::uint32_t perStep = m_geometry.granulesPerStep;
        for (std::size_t s = 0; s < steps; ++s) {
            const std::uint64_t unit = m_firstUnit + (batch.start + slot - 1 + s) * perStep;
            const auto count =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(perStep, units - s * perStep));
            const bool read = readUnits(m_root, unit, count, m_geometry, slotData(batch, slot + s));
            batch.read[slot + s] = read;
            if (!read) {
                traceUnreadStep(m_root, unit);
                std::memset(slotData(batch, slot + s), 0, m_stepBytes);
            }
        }
    }

    const FileEntry& m_root;
    const Geometry& m_geometry;
    std::uint64_t m_firstUnit;
    std::uint64_t m_endUnit;
    std::size_t m_stepBytes;
    std::size_t m_batchSteps;
    std::size_t m_tailBytes;
    Batch m_batches[2];
    int m_current = 0;
    bool m_loaded = false;
    bool m_readingAhead = false;
    std::unique_ptr<ReadAhead> m_readAhead;  // last: stopped before the batches go
};

// The kinds of file the gap carver follows: those of the filters taking part.
std::bitset<filters::kFragmentKinds> joinedKinds(const CTypeFilterSet& filters) {
    std::bitset<filters::kFragmentKinds> kinds;
    for (std::size_t i = 0; i < filters.Count(); ++i) {
        const auto kind = static_cast<std::size_t>(filters.At(i)->fragmentKind());
        if (filters.isActive(i) && kind < filters::kFragmentKinds) {
            kinds.set(kind);
        }
    }
    return kinds;
}

std::uint64_t joinKey(filters::FragmentKind kind, std::uint64_t start) {
    return start << 2 | static_cast<std::uint8_t>(kind);
}

// The joins the gap carver found, by kind and start unit: one per file, the one whose second piece
// takes the fewest units other found files claim where its search gathered several.
std::unordered_map<std::uint64_t, filters::FragmentJoin> chooseJoins(const filters::FragmentJoiner& joiner,
                                                                     const CTypeFilterSet& filters,
                                                                     std::uint32_t granuleBytes) {
    std::vector<filters::UnitRange> claimed;
    for (std::size_t i = 0; i < filters.Count(); ++i) {
        for (const FoundFile& found : filters.At(i)->GetResults()) {
            const std::uint64_t units =
                std::max<std::uint64_t>(1, (found.size + granuleBytes - 1) / granuleBytes);
            claimed.push_back({found.start, found.start + units});
        }
    }
    std::unordered_map<std::uint64_t, filters::FragmentJoin> joins;
    for (const filters::FragmentJoin& join : joiner.Resolve(std::move(claimed))) {
        joins.emplace(joinKey(join.kind, join.start), join);
    }
    return joins;
}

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
    filters.setMinimumSizes(
        static_cast<std::int32_t>(std::min<std::uint32_t>(settings.minTextFileSize, INT32_MAX)),
        settings.minTiffFileSize);
    ScanWindow window(root, geometry, firstUnit, endUnit,
                      std::max<std::size_t>(settings.minTextFileSize, geometry.granuleBytes));
    if (window.empty()) {
        return;
    }
    filters.PrepareAll();

    std::vector<std::uint64_t> directoryBlocks;
    const std::uint64_t total = endUnit - firstUnit;
    const std::uint32_t perStep = geometry.granulesPerStep;
    // Pictures and archives cut in two are joined at the scan's steps: clusters of a volume, steps
    // of sectors of a disk.
    filters::FragmentJoiner joiner(joinedKinds(filters), firstUnit, perStep);
    const std::uint64_t steps = (total + perStep - 1) / perStep;
    bool cancelled = false;
    // Iteration k loads step k and feeds step k - 1; the final iteration loads nothing and feeds the
    // last step. Every step is fed exactly once, granule by granule, in increasing order.
    for (std::uint64_t k = 0; k <= steps && !cancelled; ++k) {
        window.load(k);
        if (k > 0) {
            const std::uint64_t fedUnit = firstUnit + (k - 1) * perStep;
            const auto units =
                static_cast<std::uint32_t>(std::min<std::uint64_t>(perStep, endUnit - fedUnit));
            const std::uint8_t* stepData = window.step(k - 1);
            for (std::uint32_t g = 0; g < units; ++g) {
                const std::uint8_t* data =
                    stepData != nullptr ? stepData + std::size_t{g} * geometry.granuleBytes : nullptr;
                filters.FeedAll(fedUnit + g, data, geometry.granuleBytes);
                joiner.Feed(fedUnit + g, data, geometry.granuleBytes);
                // A free FAT cluster holding directory entries may be a deleted folder's lost block.
                if (data != nullptr && root.source == kSourceFat &&
                    FAT_IsDirectoryBlock(root.device, std::span(data, geometry.granuleBytes))) {
                    directoryBlocks.push_back(fedUnit + g);
                }
            }
        }
        if ((k + 1) % kIterationsPerProgress == 0) {
            const std::uint64_t position = std::min((k + 1) * perStep, total);
            progress.SetPos(static_cast<std::uint32_t>(position * 100 / total));
            progress.PumpAll();
            cancelled = progress.Cancelled();
        }
    }
    filters.EndOfScanAll();
    joiner.End();
    std::unordered_map<std::uint64_t, filters::FragmentJoin> joins =
        chooseJoins(joiner, filters, geometry.granuleBytes);
    if (!joins.empty()) {
        Trace(appLog(), kTraceInfo, "DeepScan(handle=%d): %I64d 个分段文件已拼接", root.device,
              static_cast<std::uint64_t>(joins.size()));
    }
    // A joined file takes the place of its filter's record; one its filter did not record goes to
    // the first filter of its kind that is enabled.
    std::vector<FoundFileList> unrecorded(filters.Count());
    {
        std::unordered_set<std::uint64_t> recorded;
        for (std::size_t i = 0; i < filters.Count(); ++i) {
            for (const FoundFile& found : filters.At(i)->GetResults()) {
                recorded.insert(joinKey(filters.At(i)->fragmentKind(), found.start));
            }
        }
        for (const auto& [key, join] : joins) {
            if (recorded.count(key) != 0) {
                continue;
            }
            for (std::size_t i = 0; i < filters.Count(); ++i) {
                const CTypeFilter* filter = filters.At(i);
                if (filter->isEnabled() && filter->fragmentKind() == join.kind) {
                    unrecorded[i].push_back({join.start, join.size, kRatingGood});
                    break;
                }
            }
        }
    }

    for (std::size_t i = 0; i < filters.Count(); ++i) {
        CTypeFilter* filter = filters.At(i);
        FoundFileList withJoined;
        if (!unrecorded[i].empty()) {
            withJoined = filter->GetResults();
            withJoined.insert(withJoined.end(), unrecorded[i].begin(), unrecorded[i].end());
        }
        const FoundFileList& results = unrecorded[i].empty() ? filter->GetResults() : withJoined;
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
            const auto join = joins.find(joinKey(filter->fragmentKind(), found.start));
            if (join != joins.end()) {
                // Its structure held across the gap and through to its end.
                const filters::FragmentJoin& pieces = join->second;
                file.size = pieces.size;
                file.rating = kRatingGood;
                table.SetRuns(file,
                              {{pieces.start, pieces.firstUnits}, {pieces.secondStart, pieces.secondUnits}});
            }
        }
    }
    filters.PrepareAll();
    ListOrphanDirectoryBlocks(progress, table, root, nextId, directoryBlocks);
}
