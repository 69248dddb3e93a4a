/*
 * Every lookup goes through __GetClusterEntryInFAT. It turns a cluster number into a byte offset,
 * makes sure the two table sectors holding that offset are in the volume's shared cache, and
 * decodes the entry by variant. FAT_GetClusterEntry only checks its arguments before the lookup.
 * FAT_GetClusterChainSize and FAT_GetClusterChain feed each successor back in as the next cluster
 * to look up. Any lookup may replace the cached sectors; lookups that land in the same sector read
 * the device only once.
 */
#include "engine/fat/fat_table.h"

#include <unordered_set>

#include "engine/device/trace.h"
#include "engine/fat/fat_volume.h"
#include "platform/le_reader.h"

namespace {

Logger* fatLog() {
    static Logger* logger = GetLogger("FAT");
    return logger;
}

// The variant is never FAT32 explicitly: anything not FAT12 or FAT16 uses the 28-bit threshold,
// which matches the 28-bit mask applied when the entry is decoded.
bool isEndOfChain(std::uint32_t fatType, std::uint64_t value) {
    switch (fatType) {
        case kFat12:
            return value >= 0xFF8;
        case kFat16:
            return value >= 0xFFF8;
        default:
            return value >= 0x0FFFFFF8;
    }
}

}  // namespace

Status __GetClusterEntryInFAT(FatVolume* volume, std::uint64_t cluster, std::uint64_t* next,
                              std::uint32_t* isEnd) {
    *isEnd = 0;
    // Clusters past the data area (as far as the device holds it) have no entry to answer with: the
    // table's tail padding reads 0 and would call them free. Cluster numbers from callers are 64-bit,
    // so this also keeps the byte offset from wrapping onto a real table sector.
    if (cluster > volume->clusterCount + 1) {
        Trace(fatLog(), kTraceError, "__GetClusterEntryInFAT(0x%x): __ReadSectors() failed",
              TraceAddress(volume));
        return kStatusFailed;
    }
    std::uint64_t offset = 0;
    switch (volume->fatType) {
        case kFat12:
            // A FAT12 entry is one and a half bytes: cluster 5 starts at byte 7, cluster 6 at byte
            // 9.
            offset = cluster + cluster / 2;
            break;
        case kFat16:
            offset = cluster * 2;
            break;
        default:
            offset = cluster * 4;
            break;
    }
    // With 512-byte sectors and 2 reserved sectors, FAT32 cluster 200 has offset 800, which falls
    // in table sector 3 at byte 288.
    const std::uint64_t sector = offset / volume->bytesPerSector + volume->reservedSectors;
    const std::uint64_t inSector = offset % volume->bytesPerSector;
    // fatCacheSector starts as kNoFatSector, so the first lookup on a volume always reads. It is
    // set only after a successful read.
    if (sector != volume->fatCacheSector) {
        // Two sectors: a FAT12 entry may begin in the last byte of the first.
        const Status status = __ReadSectors(volume, sector, 2, volume->fatCache.data());
        if (status != kStatusOk) {
            Trace(fatLog(), kTraceError, "__GetClusterEntryInFAT(0x%x): __ReadSectors() failed",
                  TraceAddress(volume));
            return status;
        }
        volume->fatCacheSector = sector;
    }
    platform::LeReader r(volume->fatCache.span());
    std::uint64_t value = 0;
    switch (volume->fatType) {
        case kFat12: {
            const std::uint16_t pair = r.u16(inSector);
            // Little-endian bytes 0x34 0x12 give pair 0x1234. An odd cluster takes the high 12
            // bits (0x123); an even one takes the low 12 bits (0x234).
            value = (cluster & 1) != 0 ? pair >> 4 : pair & 0x0FFF;
            break;
        }
        case kFat16:
            value = r.u16(inSector);
            break;
        default:
            // The top four bits of a FAT32 entry are reserved and are dropped before the
            // end-of-chain test.
            value = r.u32(inSector) & 0x0FFFFFFF;
            break;
    }
    if (!r.ok()) {
        // Only a sector smaller than an entry gets here.
        Trace(fatLog(), kTraceError, "__GetClusterEntryInFAT(0x%x): entry at %I64d lies outside the cache",
              TraceAddress(volume), inSector);
        return kStatusFailed;
    }
    *next = value;
    *isEnd = isEndOfChain(volume->fatType, value) ? 1 : 0;
    Trace(fatLog(), kTraceInfo, "__GetClusterEntryInFAT(0x%x): returning next cluster %I64d",
          TraceAddress(volume), value);
    return kStatusOk;
}

Status FAT_GetClusterEntry(DeviceHandle handle, std::uint64_t cluster, std::uint64_t* next,
                           std::uint32_t* isEnd) {
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || next == nullptr || isEnd == nullptr) {
        return kStatusBadHandle;
    }
    return __GetClusterEntryInFAT(volume, cluster, next, isEnd);
}

Status FAT_GetClusterChainSize(DeviceHandle handle, std::uint64_t start, std::uint32_t* size) {
    Trace(fatLog(), kTraceInfo, "FAT_GetClusterChainSize(handle=%d, start cluster=%I64d)", handle, start);
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || size == nullptr) {
        return kStatusBadHandle;
    }
    std::uint32_t count = 0;
    std::uint64_t current = 0;
    std::uint32_t isEnd = 0;
    // The first lookup reads start's own entry, so start itself is never counted. A start whose
    // entry ends the chain gives a size of 0.
    Status status = __GetClusterEntryInFAT(volume, start, &current, &isEnd);
    std::unordered_set<std::uint64_t> visited;
    while (status == kStatusOk && isEnd == 0) {
        ++count;
        // The set stops loops; the cap stops a loop-free chain longer than any file this reader keeps.
        if (count > kMaxClusterChainSize || !visited.insert(current).second) {
            break;
        }
        status = __GetClusterEntryInFAT(volume, current, &current, &isEnd);
    }
    // A lookup that fails partway through discards the partial count and leaves *size unwritten.
    if (status != kStatusOk) {
        Trace(fatLog(), kTraceError, "FAT_GetClusterChainSize(handle=%d): __GetClusterEntryInFAT() failed",
              handle);
        return status;
    }
    *size = count;
    Trace(fatLog(), kTraceInfo, "FAT_GetClusterChainSize(handle=%d): returning %d", handle, count);
    return kStatusOk;
}

Status FAT_GetClusterChain(DeviceHandle handle, std::uint64_t start, std::uint64_t* out,
                           std::uint32_t count) {
    Trace(fatLog(), kTraceInfo, "FAT_GetClusterChain(handle=%d, start cluster=%I64d)", handle, start);
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || (out == nullptr && count != 0)) {
        return kStatusBadHandle;
    }
    std::uint64_t current = start;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t isEnd = 0;
        // current is overwritten with its own successor each step, so out[i] holds the entry of
        // the cluster stored in out[i-1]. out[0] holds start's entry.
        const Status status = __GetClusterEntryInFAT(volume, current, &current, &isEnd);
        if (status != kStatusOk) {
            Trace(fatLog(), kTraceError, "FAT_GetClusterChain(handle=%d): __GetClusterEntryInFAT() failed",
                  handle);
            return status;
        }
        out[i] = current;
        // The end-of-chain value is stored before the loop stops, so the last filled slot holds
        // the marker rather than a cluster. Later slots are left untouched, and only count bounds
        // a looping chain.
        if (isEnd != 0) {
            break;
        }
    }
    return kStatusOk;
}
