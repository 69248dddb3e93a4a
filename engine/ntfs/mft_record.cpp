/*
 * Reads MFT records and raw clusters from an open volume. __GetMFTRecord maps a record number to a
 * VCN of the $MFT and turns it into an LCN through the volume's mftRuns. Unless cachedMftLcn
 * already names that cluster, it reads the cluster, or every cluster of a record larger than one,
 * into clusterBuffer. It then checks the "FILE" signature, applies the fix-ups inside the buffer
 * and copies the record out. __ReadClusters is the one path to the device and turns a cluster
 * number into a byte offset.
 */
#include "engine/ntfs/mft_record.h"

#include <cerrno>
#include <cstring>

#include "engine/ntfs/ntfs_log.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/error.h"
#include "platform/le_reader.h"

namespace {

// Stores value little-endian, low byte first, the same order LeReader reads.
void putU16(std::span<std::uint8_t> bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value);
    bytes[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

Status ApplyFixups(std::span<std::uint8_t> record) {
    platform::LeReader r(record);
    // The array's first word is the update sequence number; each further entry is the saved last
    // word of one 512-byte stride.
    const std::uint32_t arrayOffset = r.u16(kRecordUsaOffset);
    const std::uint32_t entries = r.u16(kRecordUsaCount);
    if (!r.ok()) {
        return kStatusFailed;
    }
    if (entries <= 1) {
        // Nothing protected (or already fixed up in the cache).
        return kStatusOk;
    }
    // Example: a 1024-byte record with count 3 protects 2 strides, so the words at 510 and 1022
    // must equal the number, and they then receive entries 1 and 2.
    const std::uint64_t sectors = entries - 1;
    // Every stride must lie inside the record and the whole array must fit, checked before
    // anything is read or written.
    if (sectors * kFixupStride > record.size() || !r.fits(arrayOffset, 2 * std::uint64_t{entries})) {
        return kStatusFailed;
    }
    const std::uint16_t usn = r.u16(arrayOffset);
    for (std::uint64_t i = 1; i <= sectors; ++i) {
        if (r.u16(kFixupStride * i - 2) != usn) {
            return kStatusFailed;
        }
    }
    // Restoring only after the whole check has passed leaves a torn record untouched.
    for (std::uint64_t i = 1; i <= sectors; ++i) {
        putU16(record, kFixupStride * i - 2, r.u16(arrayOffset + 2 * i));
    }
    // A count of 1 makes a later call on the same cached buffer return at once, instead of failing
    // the check against words that are already restored.
    putU16(record, kRecordUsaCount, 1);
    return kStatusOk;
}

Status __GetMFTRecord(NtfsVolume* volume, std::uint64_t recordNumber, void* out) {
    Trace(ntfsLog(), kTraceInfo, "__GetMFTRecord(handle=0x%x): record=%I64d", TraceAddress(volume),
          recordNumber);
    std::uint64_t vcn = 0;
    std::uint64_t slot = 0;
    // Example: 4096-byte clusters with 1024-byte records hold 4 per cluster, so record 10 is VCN
    // 2, slot 2. With 1024-byte records on 512-byte clusters, record 10 starts at VCN 20 and the
    // slot stays 0.
    if (volume->recordsPerCluster != 0) {
        vcn = recordNumber / volume->recordsPerCluster;
        slot = recordNumber % volume->recordsPerCluster;
    } else {
        // A record spans clustersPerRecordRead clusters; a product that overflows is past any run.
        if (recordNumber > UINT64_MAX / volume->clustersPerRecordRead) {
            return kStatusNotFound;
        }
        vcn = recordNumber * volume->clustersPerRecordRead;
    }
    // The cluster at a VCN of the $MFT; false past its runs.
    const auto lcnOf = [&](std::uint64_t at, std::uint64_t* lcn) {
        // Walks the runs in order, subtracting each length: with runs of 100 and 50 clusters, VCN
        // 120 lands 20 clusters into the second run.
        for (const NtfsRun& candidate : volume->mftRuns) {
            if (at < candidate.length) {
                *lcn = static_cast<std::uint64_t>(candidate.lcn) + at;
                return true;
            }
            at -= candidate.length;
        }
        return false;
    };
    std::uint64_t lcn = 0;
    if (!lcnOf(vcn, &lcn)) {
        return kStatusNotFound;
    }
    // LCN 0 stands for an empty cache, so a record held in cluster 0 is read again on every call.
    if (volume->cachedMftLcn == 0 || volume->cachedMftLcn != lcn) {
        // A record larger than a cluster is read in its contiguous pieces: a fragmented $MFT can end
        // a run in the middle of one.
        const std::uint32_t clusters = volume->recordsPerCluster != 0 ? 1 : volume->clustersPerRecordRead;
        std::uint32_t k = 0;
        while (k < clusters) {
            std::uint64_t first = lcn;
            if (k > 0 && !lcnOf(vcn + k, &first)) {
                volume->cachedMftLcn = 0;
                return kStatusNotFound;
            }
            std::uint32_t count = 1;
            std::uint64_t next = 0;
            // Grows the piece while each next VCN maps to the next LCN: VCNs 8 to 11 on LCNs 500,
            // 501, 900 and 901 give two reads of two clusters.
            while (k + count < clusters && lcnOf(vcn + k + count, &next) && next == first + count) {
                ++count;
            }
            if (__ReadClusters(volume, first, count,
                               volume->clusterBuffer.data() + std::size_t{k} * volume->clusterSize) != kStatusOk) {
                Trace(ntfsLog(), kTraceError, "__GetMFTRecord(handle=0x%x): __ReadClusters() failed",
                      TraceAddress(volume));
                // The failed read may have overwritten part of the buffer: it no longer holds the
                // cluster it was marked with.
                volume->cachedMftLcn = 0;
                return kStatusFailed;
            }
            k += count;
        }
        volume->cachedMftLcn = lcn;
    }
    // Only this slot's record is checked and fixed up; the other records in the cached cluster
    // stay as read until they are asked for.
    const std::span<std::uint8_t> record =
        volume->clusterBuffer.span().subspan(volume->recordSize * slot, volume->recordSize);
    if (std::memcmp(record.data(), "FILE", 4) != 0) {
        const std::string magic(reinterpret_cast<const char*>(record.data()), 4);
        Trace(ntfsLog(), kTraceError,
              "__GetMFTRecord(handle=0x%x): magic signature of a MFT record (%4S) doesn't match \"FILE\"",
              TraceAddress(volume), magic);
        return kStatusFailed;
    }
    if (ApplyFixups(record) != kStatusOk) {
        Trace(ntfsLog(), kTraceError,
              "__GetMFTRecord(handle=0x%x): sector signature doesn't match a fixup record",
              TraceAddress(volume));
        return kStatusFailed;
    }
    // Copies recordSize bytes, so out must hold a whole record.
    std::memcpy(out, record.data(), record.size());
    return kStatusOk;
}

Status __ReadClusters(NtfsVolume* volume, std::uint64_t lcn, std::uint32_t count, void* buffer) {
    Trace(ntfsLog(), kTraceInfo, "__ReadClusters(handle=0x%x): reading %d clusters from %I64d",
          TraceAddress(volume), count, lcn);
    const std::uint64_t clusterSize = volume->clusterSize;
    // Rejects a zero cluster size and any byte offset that overflows 64 bits or does not fit a
    // signed 64-bit file offset.
    if (clusterSize == 0 || lcn > UINT64_MAX / clusterSize ||
        lcn * clusterSize > static_cast<std::uint64_t>(INT64_MAX)) {
        Trace(ntfsLog(), kTraceError, "__ReadClusters(handle=0x%x): SetFilePointer() failed with code %d",
              TraceAddress(volume), EINVAL);
        return kStatusFailed;
    }
    if (!volume->osHandle->readAt(lcn * clusterSize, buffer, std::size_t{count} * clusterSize)) {
        Trace(ntfsLog(), kTraceError, "__ReadClusters(handle=0x%x): ReadFile() failed with code %d",
              TraceAddress(volume), platform::lastError());
        return kStatusFailed;
    }
    return kStatusOk;
}
