/*
 * Opens exFAT volumes into a fixed table of slots that handles index, and serves reads of heap
 * clusters, allocation table entries and allocation bitmap bits. EXFAT_OpenDevice probes the boot
 * region, clamps its layout to what the device holds, fills a slot and then scans the root
 * directory for the bitmap, up-case table and label. The EXFAT_ functions check the handle first
 * and pass the slot to the __Exfat helpers. Each slot caches one allocation table sector and one
 * window of the bitmap, so nearby lookups reuse a read. EXFAT_CloseDevice resets the slot so it
 * can be reused.
 */
#include "engine/exfat/exfat_volume.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "engine/device/trace.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/exfat_facts.h"
#include "platform/le_reader.h"
#include "platform/text.h"

namespace {

// A handle is an index into this table, and a slot is free while inUse is 0.
std::array<ExfatVolume, kExfatVolumeSlots> g_exfatVolumes;

constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;  // the largest directory exFAT allows
// The bitmap is read and cached in windows of this size; one window covers 64 Ki × 8 = 524288
// clusters.
constexpr std::size_t kBitmapWindowBytes = 64 * 1024;

Logger* exfatLog() {
    // The logger is looked up once, on the first call.
    static Logger* logger = GetLogger("EXFAT");
    return logger;
}

// Returns the lowest free slot without claiming it; EXFAT_OpenDevice sets inUse only once the slot
// is filled.
DeviceHandle FindFreeHandle() {
    for (std::uint32_t i = 0; i < kExfatVolumeSlots; ++i) {
        if (g_exfatVolumes[i].inUse == 0) {
            return i;
        }
    }
    Trace(exfatLog(), kTraceError, "EXFAT_FindFreeHandle(): no free handles available");
    return kInvalidHandle;
}

// Grows the last run when the cluster directly follows it, else starts a new run: with runs
// {(10,3)}, cluster 13 gives (10,4) and cluster 20 adds (20,1).
void appendCluster(std::vector<ExfatRun>& runs, std::uint64_t cluster) {
    if (!runs.empty() && runs.back().firstCluster + runs.back().count == cluster) {
        ++runs.back().count;
    } else {
        runs.push_back({cluster, 1});
    }
}

// The root directory's clusters: a chain in the allocation table, ended by its end mark, bounded by the
// largest directory exFAT allows.
std::vector<ExfatRun> rootRuns(ExfatVolume* volume) {
    std::vector<ExfatRun> runs;
    // The cap also ends a chain that loops back on itself; with 4 KiB clusters it is 65536 + 1 =
    // 65537 clusters, and never more than the heap holds.
    const std::uint64_t maxClusters =
        std::min<std::uint64_t>(kMaxDirectoryBytes / volume->clusterSize + 1, volume->clusterCount);
    std::uint64_t cluster = volume->rootCluster;
    // A next value outside the heap (free, reserved or bad markers included) ends the walk at the
    // top of the following pass.
    for (std::uint64_t n = 0; n < maxClusters && __ExfatValidCluster(volume, cluster); ++n) {
        appendCluster(runs, cluster);
        std::uint32_t next = 0;
        // The cluster just added stays in the runs even when its table entry cannot be read.
        if (__ExfatGetFatEntry(volume, cluster, &next) != kStatusOk || next == kExfatEndOfChain) {
            break;
        }
        cluster = next;
    }
    return runs;
}

// Finds the allocation bitmap, the up-case table and the label among the root's first entries.
void readRootEntries(ExfatVolume* volume, const std::string& name) {
    std::vector<std::uint8_t> cluster(volume->clusterSize);
    // Set by the first 0x00 entry or by a failed read; it stops every loop, and the remaining runs
    // pass with no reads.
    bool ended = false;
    for (const ExfatRun& run : rootRuns(volume)) {
        for (std::uint64_t c = 0; c < run.count && !ended; ++c) {
            if (__ExfatReadClusters(volume, run.firstCluster + c, 1, cluster.data()) != kStatusOk) {
                ended = true;
                break;
            }
            for (std::size_t at = 0; at + 32 <= cluster.size() && !ended; at += 32) {
                platform::LeReader r(std::span<const std::uint8_t>(cluster).subspan(at, 32));
                const std::uint8_t type = r.u8(0);
                // Type 0x00 marks the end of the directory; no entries after it are looked at.
                if (type == 0x00) {
                    ended = true;
                } else if (type == 0x81 && volume->bitmapRuns.empty()) {
                    const std::uint64_t first = r.u32(20);
                    volume->bitmapLength = r.u64(24);
                    const std::uint64_t clusters =
                        (volume->bitmapLength + volume->clusterSize - 1) / volume->clusterSize;
                    // The bitmap must hold one bit per cluster (1000 clusters need at least 125
                    // bytes), and its first and last clusters must lie in the heap.
                    if (clusters == 0 || clusters > volume->clusterCount ||
                        volume->bitmapLength < (std::uint64_t{volume->clusterCount} + 7) / 8 ||
                        !__ExfatValidCluster(volume, first) ||
                        !__ExfatValidCluster(volume, first + clusters - 1)) {
                        Trace(exfatLog(), kTraceWarning,
                              "EXFAT_OpenDevice(%s): allocation bitmap entry is invalid", name);
                        continue;
                    }
                    // Formatters write the bitmap in one piece; its chain is followed when one is recorded.
                    if (!__ExfatFollowChain(volume, first, clusters, volume->bitmapRuns)) {
                        // The chain was missing or did not match the length, so the bitmap is
                        // taken as consecutive clusters from its first one.
                        volume->bitmapRuns = {{first, clusters}};
                    }
                } else if (type == 0x82) {
                    // Stored without checks; a later up-case entry overwrites the earlier one.
                    volume->upcaseCluster = r.u32(20);
                    volume->upcaseLength = r.u64(24);
                } else if (type == 0x83) {
                    // Byte 1 is the label's length in UTF-16 characters, capped at 11; the
                    // characters start at byte 2.
                    const std::size_t characters = std::min<std::size_t>(r.u8(1), 11);
                    volume->label = platform::utf16leToUtf8(r.sub(2, characters * 2));
                }
            }
        }
    }
    // The open still succeeds, and EXFAT_IsClusterFree then answers kStatusNotFound.
    if (volume->bitmapRuns.empty()) {
        Trace(exfatLog(), kTraceWarning, "EXFAT_OpenDevice(%s): allocation bitmap not found", name);
    }
}

}  // namespace

ExfatVolume* ExfatVolumeOf(DeviceHandle handle) {
    // Handles that are out of range and slots that are free both give null.
    if (handle >= kExfatVolumeSlots || g_exfatVolumes[handle].inUse == 0) {
        return nullptr;
    }
    return &g_exfatVolumes[handle];
}

bool __ExfatValidCluster(const ExfatVolume* volume, std::uint64_t cluster) {
    // Heap clusters are numbered from 2, so with 100 clusters the valid ones are 2..101; the first
    // test keeps cluster - 2 from wrapping.
    return cluster >= 2 && cluster - 2 < volume->clusterCount;
}

DeviceHandle EXFAT_OpenDevice(const char* volumeName) {
    // A null name is treated as an empty one.
    const std::string name = volumeName != nullptr ? volumeName : "";
    Trace(exfatLog(), kTraceInfo, "EXFAT_OpenDevice(%s)", name);
    const DeviceHandle handle = FindFreeHandle();
    if (handle == kInvalidHandle) {
        platform::setLastError(EMFILE);
        return kInvalidHandle;
    }
    const std::string path = "\\\\.\\" + name;
    auto device = platform::openDevicePath(path);
    if (!device) {
        Trace(exfatLog(), kTraceError, "EXFAT_OpenDevice(%s): cannot open %s", name, path);
        return kInvalidHandle;
    }
    const auto facts = platform::probeExfatVolume(*device, 0);
    if (!facts) {
        Trace(exfatLog(), kTraceError, "EXFAT_OpenDevice(%s): no valid exFAT boot region", name);
        platform::setLastError(EINVAL);
        return kInvalidHandle;
    }
    if (facts->backupBootRegion) {
        Trace(exfatLog(), kTraceWarning, "EXFAT_OpenDevice(%s): main boot region damaged, using the backup",
              name);
    }
    // The slot is reset before it is filled, so nothing from an earlier open carries over.
    ExfatVolume& volume = g_exfatVolumes[handle];
    volume = ExfatVolume{};
    volume.index = handle;
    volume.path = path;
    volume.osHandle = std::move(device);
    volume.bytesPerSector = facts->bytesPerSector;
    volume.sectorsPerCluster = facts->sectorsPerCluster;
    volume.clusterSize = facts->bytesPerSector * facts->sectorsPerCluster;
    // The layout is what the boot region claims within what the device holds: a region that claims
    // four billion clusters on a 1 MiB device must not send walks over clusters that are not there.
    const std::uint64_t heldSectors = volume.osHandle->length() / volume.bytesPerSector;
    if (facts->totalSectors > heldSectors) {
        Trace(exfatLog(), kTraceWarning,
              "EXFAT_OpenDevice(%s): boot region claims %I64d sectors, the device holds %I64d", name,
              facts->totalSectors, heldSectors);
    }
    volume.volumeLength = std::min<std::uint64_t>(facts->totalSectors, heldSectors);
    volume.fatOffset = std::min<std::uint64_t>(facts->reservedSectors, heldSectors);
    // fatOffset is already at most heldSectors, so this subtraction cannot wrap.
    volume.fatLength = std::min<std::uint64_t>(facts->fatSectors, heldSectors - volume.fatOffset);
    volume.clusterHeapOffset = std::min<std::uint64_t>(facts->firstDataSector, heldSectors);
    // The heap is sized by the sectors that are actually there: 2048 held sectors, the heap at
    // sector 1024 and 8 sectors per cluster give at most 128 clusters, whatever the boot region
    // claims.
    volume.clusterCount = static_cast<std::uint32_t>(std::min<std::uint64_t>(
        facts->totalClusters, (heldSectors - volume.clusterHeapOffset) / volume.sectorsPerCluster));
    volume.rootCluster = facts->rootCluster;
    volume.serial = facts->serial;
    volume.backupBootRegion = facts->backupBootRegion;
    // A buffer of one sector holds the cached allocation table sector.
    volume.fatCache = platform::AlignedBuffer(volume.bytesPerSector);
    if (volume.fatCache.empty()) {
        // Resetting the slot also drops the device handle that was just moved into it.
        volume = ExfatVolume{};
        platform::setLastError(ENOMEM);
        return kInvalidHandle;
    }
    // Lookups by handle see the slot only now that all of its layout is set.
    volume.inUse = 1;
    Trace(exfatLog(), kTraceInfo, "EXFAT_OpenDevice(%s): BytesPerSector=%d, ClusterSize=%d, ClusterCount=%d",
          name, volume.bytesPerSector, volume.clusterSize, volume.clusterCount);
    // This runs after the slot is marked in use; its failures only log and leave fields empty.
    readRootEntries(&volume, name);
    Trace(exfatLog(), kTraceInfo, "EXFAT_OpenDevice(%s): returned %d", name, handle);
    return handle;
}

Status EXFAT_GetSectorSize(DeviceHandle handle, std::uint32_t* bytes) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = volume->bytesPerSector;
    return kStatusOk;
}

Status EXFAT_GetClusterSize(DeviceHandle handle, std::uint32_t* bytes) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = volume->clusterSize;
    return kStatusOk;
}

Status EXFAT_GetClusterCount(DeviceHandle handle, std::uint64_t* clusters) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || clusters == nullptr) {
        return kStatusBadHandle;
    }
    *clusters = volume->clusterCount;
    return kStatusOk;
}

Status __ExfatReadClusters(ExfatVolume* volume, std::uint64_t cluster, std::uint32_t count, void* buffer) {
    // The range is rejected unless it is non-empty and both its first and last clusters lie in the
    // heap.
    if (count == 0 || !__ExfatValidCluster(volume, cluster) ||
        !__ExfatValidCluster(volume, cluster + count - 1)) {
        return kStatusBadHandle;
    }
    // With the heap at sector 2048, 512-byte sectors and 4 KiB clusters, cluster 5 starts at
    // 1048576 + 3 × 4096 = 1060864.
    const std::uint64_t offset = volume->clusterHeapOffset * volume->bytesPerSector +
                                 (cluster - 2) * std::uint64_t{volume->clusterSize};
    if (!volume->osHandle->readAt(offset, buffer, std::size_t{count} * volume->clusterSize)) {
        Trace(exfatLog(), kTraceError, "__ExfatReadClusters(handle=0x%x): cannot read cluster %I64d", volume,
              cluster);
        return kStatusFailed;
    }
    return kStatusOk;
}

Status EXFAT_ReadClusters(DeviceHandle handle, std::uint64_t cluster, std::uint32_t count, void* buffer) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || buffer == nullptr) {
        return kStatusBadHandle;
    }
    return __ExfatReadClusters(volume, cluster, count, buffer);
}

Status __ExfatGetFatEntry(ExfatVolume* volume, std::uint64_t cluster, std::uint32_t* next) {
    if (!__ExfatValidCluster(volume, cluster)) {
        return kStatusBadHandle;
    }
    // Each cluster has a 4-byte entry at cluster × 4 from the table start; with 512-byte sectors,
    // cluster 200 is at byte 800, which is table sector 1, offset 288.
    const std::uint64_t byte = cluster * 4;
    const std::uint64_t sector = volume->fatOffset + byte / volume->bytesPerSector;
    if (byte / volume->bytesPerSector >= volume->fatLength) {
        return kStatusFailed;
    }
    // Only one sector is cached, so walking a chain within the same sector costs a single read.
    if (volume->fatCacheSector != sector) {
        if (!volume->osHandle->readAt(sector * volume->bytesPerSector, volume->fatCache.data(),
                                      volume->bytesPerSector)) {
            // A failed read may have overwritten the buffer in part, so the cache is marked as
            // holding no sector.
            volume->fatCacheSector = kNoExfatSector;
            Trace(exfatLog(), kTraceError, "__ExfatGetFatEntry(handle=0x%x): cannot read sector %I64d",
                  volume, sector);
            return kStatusFailed;
        }
        volume->fatCacheSector = sector;
    }
    std::memcpy(next, volume->fatCache.data() + byte % volume->bytesPerSector, 4);
    return kStatusOk;
}

Status EXFAT_GetFatEntry(DeviceHandle handle, std::uint64_t cluster, std::uint32_t* next) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || next == nullptr) {
        return kStatusBadHandle;
    }
    return __ExfatGetFatEntry(volume, cluster, next);
}

// Returns true only when exactly `clusters` clusters chain together and the last one's entry is
// the end mark. For 3 clusters, 10→11→end fails and 10→11→12→end succeeds. On false, runs may hold
// a partial chain.
bool __ExfatFollowChain(ExfatVolume* volume, std::uint64_t first, std::uint64_t clusters,
                        std::vector<ExfatRun>& runs) {
    runs.clear();
    std::uint64_t cluster = first;
    for (std::uint64_t i = 0; i < clusters; ++i) {
        if (!__ExfatValidCluster(volume, cluster)) {
            return false;
        }
        appendCluster(runs, cluster);
        std::uint32_t next = 0;
        if (__ExfatGetFatEntry(volume, cluster, &next) != kStatusOk) {
            return false;
        }
        if (i + 1 == clusters) {
            return next == kExfatEndOfChain;
        }
        if (next == kExfatEndOfChain) {
            return false;
        }
        cluster = next;
    }
    // This is reached only when clusters is 0.
    return false;
}

Status EXFAT_IsClusterFree(DeviceHandle handle, std::uint64_t cluster, std::uint32_t* isFree) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || isFree == nullptr || !__ExfatValidCluster(volume, cluster)) {
        return kStatusBadHandle;
    }
    if (volume->bitmapRuns.empty()) {
        return kStatusNotFound;
    }
    // Cluster c is bit (c-2) % 8 of bitmap byte (c-2) / 8. Cluster 600000 is bit 6 of byte 74999,
    // which lies in the window starting at 65536.
    const std::uint64_t byte = (cluster - 2) / 8;
    const std::uint64_t windowStart = byte / kBitmapWindowBytes * kBitmapWindowBytes;
    if (volume->bitmapCacheStart != windowStart) {
        // The cache is invalidated before the refill, so a failed read cannot leave a half-filled
        // window marked valid.
        volume->bitmapCacheStart = UINT64_MAX;
        // The last window is cut to the bytes the cluster count needs; windowStart ≤ byte <
        // bitmapBytes, so the subtraction cannot wrap.
        const std::uint64_t bitmapBytes = (std::uint64_t{volume->clusterCount} + 7) / 8;
        volume->bitmapCache.assign(
            static_cast<std::size_t>(std::min<std::uint64_t>(kBitmapWindowBytes, bitmapBytes - windowStart)),
            0);
        // The window's bytes, run by run: bitmap byte b lies in the run that covers it.
        std::uint64_t runStart = 0;  // bitmap byte where the current run begins
        std::size_t filled = 0;
        // runStart tracks where each run begins in bitmap bytes. Runs that end before the window
        // read nothing, and a window can span several runs.
        for (const ExfatRun& run : volume->bitmapRuns) {
            const std::uint64_t runBytes = run.count * volume->clusterSize;
            while (filled < volume->bitmapCache.size() && windowStart + filled < runStart + runBytes) {
                const std::uint64_t at = windowStart + filled - runStart;
                const std::size_t count = static_cast<std::size_t>(
                    std::min<std::uint64_t>(volume->bitmapCache.size() - filled, runBytes - at));
                const std::uint64_t offset = volume->clusterHeapOffset * volume->bytesPerSector +
                                             (run.firstCluster - 2) * std::uint64_t{volume->clusterSize} + at;
                if (!volume->osHandle->readAt(offset, volume->bitmapCache.data() + filled, count)) {
                    Trace(exfatLog(), kTraceError, "EXFAT_IsClusterFree(handle=0x%x): cannot read the bitmap",
                          volume);
                    return kStatusFailed;
                }
                filled += count;
            }
            runStart += runBytes;
            if (filled == volume->bitmapCache.size()) {
                break;
            }
        }
        // The runs hold fewer bytes than the window needs.
        if (filled < volume->bitmapCache.size()) {
            return kStatusFailed;
        }
        volume->bitmapCacheStart = windowStart;
    }
    const std::uint8_t bits = volume->bitmapCache[static_cast<std::size_t>(byte - windowStart)];
    *isFree = ((bits >> ((cluster - 2) % 8)) & 1) == 0 ? 1 : 0;
    return kStatusOk;
}

Status EXFAT_CloseDevice(DeviceHandle handle) {
    Trace(exfatLog(), kTraceInfo, "EXFAT_CloseDevice(%d)", handle);
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr) {
        return kStatusBadHandle;
    }
    *volume = ExfatVolume{};
    return kStatusOk;
}
