/*
 * Answers whether one cluster is free by reading the volume bitmap, the unnamed $DATA of the
 * bitmap record in the volume's cached MFT head. Each call decodes the bitmap's run list into the
 * volume's bitmapRuns and maps the cluster to a bitmap cluster. It reads that cluster into
 * bitmapBuffer unless cachedBitmapLcn says it is already there, then tests the cluster's bit.
 * Every path after the attribute is found releases the runs.
 */
#include "engine/ntfs/cluster_bitmap.h"

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/mft_record.h"
#include "engine/ntfs/ntfs_log.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/ntfs/run_list.h"

namespace {

// The bitmap's runs live only for one query.
void releaseRuns(NtfsVolume* volume) {
    // Freeing the storage and zeroing the count means that, when the next query decodes no runs,
    // no cluster is found and the call returns 4.
    volume->bitmapRuns.clear();
    volume->bitmapRuns.shrink_to_fit();
    volume->bitmapRunCount = 0;
}

}  // namespace

Status IsClusterFree(std::uint32_t handle, std::uint64_t cluster, std::uint32_t* isFree) {
    Trace(ntfsLog(), kTraceInfo, "IsClusterFree(%I64d)", cluster);
    NtfsVolume* volume = NtfsVolumeOf(handle);
    if (volume == nullptr || isFree == nullptr) {
        return kStatusBadHandle;
    }
    // Until bitmapRecordFixed is set, the head's copy of the bitmap record is not used, and the
    // call returns 1.
    if (!volume->bitmapRecordFixed) {
        return kStatusFailed;
    }
    const std::span<const std::uint8_t> record =
        volume->mftHead.span().subspan(kBitmapRecord * volume->recordSize, volume->recordSize);
    const NtfsAttribute bitmap = FindUnnamedAttribute(record, _AH_TYPE_DA);
    if (bitmap.data() == nullptr) {
        return kStatusFailed;
    }
    std::uint32_t runCount = 0;
    (void)GetRunCountFromAttr(bitmap, &runCount);
    if (runCount != 0) {
        volume->bitmapRuns.assign(runCount, NtfsRun{});
        (void)GetRunListFromAttr(bitmap, runCount, &volume->bitmapRunCount, volume->bitmapRuns.data());
    }

    // Each bitmap cluster covers clusterSize × 8 clusters. With 4096-byte clusters it covers
    // 32768, so cluster 100000 falls in bitmap vcn 3, byte 212, bit 0.
    const std::uint64_t bitsPerCluster = std::uint64_t{volume->clusterSize} * 8;
    std::uint64_t vcn = cluster / bitsPerCluster;
    const std::uint64_t byteIndex = (cluster % bitsPerCluster) / 8;
    const unsigned bit = cluster % 8;
    const NtfsRun* run = nullptr;
    // The bitmap's last cluster has bits past the volume's end; those clusters are not on the volume.
    if (cluster < volume->totalClusters) {
        // Each run's length is subtracted until vcn falls inside a run. vcn is then the offset
        // within that run.
        for (std::uint32_t i = 0; i < volume->bitmapRunCount; ++i) {
            if (vcn < volume->bitmapRuns[i].length) {
                run = &volume->bitmapRuns[i];
                break;
            }
            vcn -= volume->bitmapRuns[i].length;
        }
    }
    // An uncovered cluster returns 4 and leaves *isFree unchanged.
    if (run == nullptr) {
        Trace(ntfsLog(), kTraceError,
              "IsClusterFree(%I64d): failed, because the cluster is not found in the bitmap", cluster);
        releaseRuns(volume);
        return kStatusBadHandle;
    }
    const std::uint64_t lcn = static_cast<std::uint64_t>(run->lcn) + vcn;
    // An lcn of 0 means nothing is cached, so a bitmap cluster at lcn 0 is read again on every
    // call.
    if (volume->cachedBitmapLcn == 0 || volume->cachedBitmapLcn != lcn) {
        if (__ReadClusters(volume, lcn, 1, volume->bitmapBuffer.data()) != kStatusOk) {
            Trace(ntfsLog(), kTraceError, "IsClusterFree(%I64d): __ReadClusters() failed", cluster);
            // The failed read may have overwritten part of the buffer.
            volume->cachedBitmapLcn = 0;
            releaseRuns(volume);
            return kStatusFailed;
        }
        volume->cachedBitmapLcn = lcn;
    }
    *isFree = (volume->bitmapBuffer.data()[byteIndex] >> bit) & 1u ? 0 : 1;
    releaseRuns(volume);
    return kStatusOk;
}
