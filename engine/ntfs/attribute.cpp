/*
 * Finds attributes in a copy of an MFT record, and reads a record's attribute list to learn which
 * other records hold attributes of a given type. Lookups pass a type predicate to WalkAttributes.
 * FindAttribute traces its result and FindUnnamedAttribute does not. GetExtendedMFTRecordNum finds
 * the attribute list and takes its value either from inside the record (resident) or from the
 * first run's clusters on disk. It then walks the list's entries and copies out matching record
 * numbers. The handle form resolves the volume and checks the pointers before calling the volume
 * form.
 */
#include "engine/ntfs/attribute.h"

#include <algorithm>
#include <vector>

#include "engine/ntfs/mft_record.h"
#include "engine/ntfs/ntfs_log.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/ntfs/run_list.h"
#include "platform/aligned_buffer.h"
#include "platform/le_reader.h"

Status FindAttribute(std::span<const std::uint8_t> record, std::uint32_t type, NtfsAttribute* found) {
    Trace(ntfsLog(), kTraceInfo, "FindAttribute(handle=0x%x): looking for attribute %d",
          TraceAddress(record.data()), type);
    // The predicate ignores the attribute's name, so the first attribute of the type wins.
    const NtfsAttribute attribute =
        WalkAttributes(record, [type](std::uint32_t t, NtfsAttribute) { return t == type; });
    *found = attribute;
    // WalkAttributes returns an empty default span when nothing matched, so a null data pointer
    // means not found.
    if (attribute.data() != nullptr) {
        Trace(ntfsLog(), kTraceInfo, "FindAttribute(handle=0x%x): attribute %d found",
              TraceAddress(record.data()), type);
        return kStatusOk;
    }
    Trace(ntfsLog(), kTraceWarning, "FindAttribute(handle=0x%x): failed to find attribute %d",
          TraceAddress(record.data()), type);
    return kStatusFailed;
}

NtfsAttribute FindUnnamedAttribute(std::span<const std::uint8_t> record, std::uint32_t type) {
    return WalkAttributes(record, [type](std::uint32_t t, NtfsAttribute attribute) {
        platform::LeReader a(attribute);
        // Byte 0x09 of an attribute header is its name length. The ok() check rejects an attribute
        // too short to hold that byte.
        return t == type && a.u8(0x09) == 0 && a.ok();
    });
}

Status GetExtendedMFTRecordNum(NtfsVolume* volume, std::span<const std::uint8_t> record, std::uint32_t type,
                               std::uint64_t* recordNumbers, std::uint32_t* inOutCount) {
    Trace(ntfsLog(), kTraceInfo, "GetExtendedMFTRecordNum(handle=0x%x): MFTHeader=0x%x, Attribute Id=%d",
          TraceAddress(volume), TraceAddress(record.data()), type);
    // Capacity is read before the count is zeroed, so every failure path leaves *inOutCount at 0.
    const std::uint32_t capacity = *inOutCount;
    *inOutCount = 0;
    NtfsAttribute list;
    if (FindAttribute(record, _AH_TYPE_AL, &list) != kStatusOk) {
        Trace(ntfsLog(), kTraceInfo,
              "GetExtendedMFTRecordNum(handle=0x%x): FindAttribute(_AH_TYPE_AL) failed",
              TraceAddress(volume));
        return kStatusFailed;
    }
    platform::LeReader attr(list);
    std::span<const std::uint8_t> entries;
    platform::AlignedBuffer clusters;
    // Byte 0x08 is the non-resident flag. A resident list's value starts at the u16 offset at 0x14
    // and is as long as the u32 at 0x10.
    if (attr.u8(0x08) == 0) {
        entries = attr.sub(attr.u16(0x14), attr.u32(0x10));
        if (!attr.ok()) {
            // A value that leaves its attribute: the list is unusable.
            return kStatusFailed;
        }
    } else {
        std::uint32_t runCount = 0;
        // A non-resident list with no runs has nowhere to read from.
        if (GetRunCountFromAttr(list, &runCount) != kStatusOk || runCount == 0) {
            Trace(ntfsLog(), kTraceError,
                  "GetExtendedMFTRecordNum(handle=0x%x): GetRunCountFromAttr(0x%x) failed",
                  TraceAddress(volume), TraceAddress(list.data()));
            return kStatusFailed;
        }
        std::vector<NtfsRun> runs(runCount);
        std::uint32_t decoded = 0;
        (void)GetRunListFromAttr(list, runCount, &decoded, runs.data());
        // Only the first run is read, and of it no more clusters than the list's size needs (a
        // hostile run length must not size the buffer).
        const std::uint64_t listSize = std::min(attr.u64(0x30), kMaxAttributeListBytes);
        const std::uint64_t clusterSize = volume->clusterSize;
        // This rounds up to whole clusters. For example, a listSize of 5000 with 4096-byte
        // clusters needs 2 clusters.
        const std::uint64_t needed = (listSize + clusterSize - 1) / clusterSize;
        const std::uint64_t count = std::min(runs[0].length, needed);
        clusters = platform::AlignedBuffer(count * clusterSize);
        // A count of 0 (a zero-length run or an empty list) skips the read and leaves entries
        // empty. An empty buffer for a nonzero count is taken as failure.
        if (count != 0 && (clusters.empty() ||
                           __ReadClusters(volume, static_cast<std::uint64_t>(runs[0].lcn),
                                          static_cast<std::uint32_t>(count), clusters.data()) != kStatusOk)) {
            Trace(ntfsLog(), kTraceError, "GetExtendedMFTRecordNum(handle=0x%x): __ReadClusters() failed",
                  TraceAddress(volume));
            return kStatusFailed;
        }
        // Clipping to listSize keeps the walk off the bytes past the list's end in its last
        // cluster. Clipping to the buffer covers a run shorter than needed.
        entries = clusters.span().subspan(0, std::min<std::uint64_t>(listSize, clusters.size()));
    }

    platform::LeReader header(record);
    // The base reference's record number is 48 bits: the low 32 bits, then 16 more at offset +4.
    const std::uint64_t base =
        header.u32(kRecordBaseReference) | (std::uint64_t{header.u16(kRecordBaseReference + 4)} << 32);
    platform::LeReader r(entries);
    std::uint32_t k = 0;
    std::uint64_t position = 0;
    // Each list entry needs 0x16 bytes: the type at 0, the entry length at 4 and the 48-bit record
    // number at 0x10. Once capacity is full, further matches are not stored or counted.
    while (k < capacity && r.fits(position, 0x16)) {
        const std::uint32_t entryType = r.u32(position);
        const std::uint32_t length = r.u16(position + 4);
        const std::uint64_t number = r.u32(position + 0x10) | (std::uint64_t{r.u16(position + 0x14)} << 32);
        if (entryType == type && number != base) {
            Trace(ntfsLog(), kTraceInfo, "GetExtendedMFTRecordNum(handle=0x%x): found record %I64d",
                  TraceAddress(volume), number);
            recordNumbers[k++] = number;
        }
        // A zero entry length would leave position unchanged and loop forever.
        if (length == 0) {
            break;
        }
        position += length;
    }
    *inOutCount = k;
    return kStatusOk;
}

Status GetExtendedMFTRecordNum(std::uint32_t handle, std::span<const std::uint8_t> record, std::uint32_t type,
                               std::uint64_t* recordNumbers, std::uint32_t* inOutCount) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    // recordNumbers may be null only when the caller offers no capacity.
    if (volume == nullptr || inOutCount == nullptr || (recordNumbers == nullptr && *inOutCount != 0)) {
        Trace(ntfsLog(), kTraceInfo, "GetExtendedMFTRecordNum(handle=0x%x): MFTHeader=0x%x, Attribute Id=%d",
              TraceAddress(volume), TraceAddress(record.data()), type);
        return kStatusBadHandle;
    }
    return GetExtendedMFTRecordNum(volume, record, type, recordNumbers, inOutCount);
}
