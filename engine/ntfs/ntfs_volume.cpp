/*
 * Keeps a fixed table of NTFS volume slots indexed by handle and opens a volume in three steps.
 * ReadNTFSBootBlock sizes clusters from the platform, opens the device and reads the boot cluster.
 * OpenMFT then derives the record size and reads the first 16 MFT records raw. InitializeNTFSData
 * fixes up records 0 and 6, decodes the $MFT's runs, including those in extension records, and
 * marks the slot in use. Every public call resolves its handle through NtfsVolumeOf, and a failed
 * open resets the slot, releasing its buffers and device file.
 */
#include "engine/ntfs/ntfs_volume.h"

#include <algorithm>
#include <cerrno>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/mft_record.h"
#include "engine/ntfs/ntfs_log.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/le_reader.h"
#include "platform/volume_facts.h"

namespace {

// Slots live for the whole program; a slot's index is its handle.
std::array<NtfsVolume, kNtfsVolumeSlots> g_ntfsVolumes;

// The NTFS table's free-slot search writes no trace, unlike the RAW and FAT tables.
DeviceHandle FindFreeHandle() {
    // Returns the first slot not in use; a slot becomes in use only at the very end of
    // InitializeNTFSData.
    for (std::uint32_t i = 0; i < kNtfsVolumeSlots; ++i) {
        if (g_ntfsVolumes[i].inUse == 0) {
            return i;
        }
    }
    return kInvalidHandle;
}

// Largest MFT record accepted: NTFS never uses more than 64 KiB, and the record size decides every
// buffer of the volume.
constexpr std::uint32_t kMaxRecordSize = 65536;
constexpr std::uint32_t kMinRecordSize = 512;

}  // namespace

NtfsVolume* NtfsVolumeOf(DeviceHandle handle) {
    // Handles past the table and slots not in use both give nullptr, which the public calls turn
    // into a bad-handle status.
    if (handle >= kNtfsVolumeSlots || g_ntfsVolumes[handle].inUse == 0) {
        return nullptr;
    }
    return &g_ntfsVolumes[handle];
}

int ReadNTFSBootBlock(NtfsVolume* volume, const char* volumeName) {
    const std::string name = volumeName;
    Trace(ntfsLog(), kTraceInfo, "ReadNTFSBootBlock(handle=0x%x): device=%s", TraceAddress(volume), name);
    std::string rootPath = name;
    // The free-space query takes a root directory, so "E:" becomes "E:\".
    if (rootPath.empty() || rootPath.back() != '\\') {
        rootPath += '\\';
    }
    platform::DiskFreeSpace facts;
    if (!platform::getDiskFreeSpace(rootPath, &facts)) {
        Trace(ntfsLog(), kTraceError,
              "ReadNTFSBootBlock(handle=0x%x): GetDiskFreeSpace() failed with code %d", TraceAddress(volume),
              platform::lastError());
        return 0;
    }
    // The product is computed in 64 bits so it cannot overflow before the check; the 256 MiB bound
    // keeps it within the 32-bit field.
    const std::uint64_t clusterSize = std::uint64_t{facts.sectorsPerCluster} * facts.bytesPerSector;
    if (clusterSize == 0 || clusterSize > 0x10000000) {
        // The platform answers from a boot sector it has validated; a cluster it cannot size is a
        // volume this reader cannot use either.
        Trace(ntfsLog(), kTraceError,
              "ReadNTFSBootBlock(handle=0x%x): GetDiskFreeSpace() failed with code %d", TraceAddress(volume),
              EINVAL);
        return 0;
    }
    volume->bytesPerSector = facts.bytesPerSector;
    volume->clusterSize = static_cast<std::uint32_t>(clusterSize);
    volume->totalClusters = facts.totalClusters;
    volume->bootRecord = platform::AlignedBuffer(volume->clusterSize);

    // Builds "\\.\E:", the path of the volume device itself rather than its root directory.
    volume->path = "\\\\.\\" + name;
    volume->osHandle = platform::openDevicePath(volume->path);
    if (!volume->osHandle) {
        Trace(ntfsLog(), kTraceError, "ReadNTFSBootBlock(handle=0x%x): CreateFile() failed with code %d",
              TraceAddress(volume), platform::lastError());
        volume->bootRecord = {};
        return 0;
    }
    if (volume->bootRecord.empty() ||
        !volume->osHandle->readAt(0, volume->bootRecord.data(), volume->bootRecord.size())) {
        Trace(ntfsLog(), kTraceError, "ReadNTFSBootBlock(handle=0x%x): ReadFile() failed with code %d",
              TraceAddress(volume), volume->bootRecord.empty() ? ENOMEM : platform::lastError());
        volume->osHandle.reset();
        volume->bootRecord = {};
        return 0;
    }
    // The platform's figures already stop at the device's end; a boot block that claims more is
    // said once here, and every walk over the volume's clusters keeps to what is there.
    const std::uint64_t claimedSectors = platform::LeReader(volume->bootRecord.span()).u64(0x28);
    const std::uint64_t heldSectors = volume->osHandle->length() / volume->bytesPerSector;
    if (claimedSectors > heldSectors) {
        Trace(ntfsLog(), kTraceWarning,
              "ReadNTFSBootBlock(handle=0x%x): boot block claims %I64d sectors, the device holds %I64d",
              TraceAddress(volume), claimedSectors, heldSectors);
    }
    // Example: a device of 1,000,000 sectors with 8 sectors per cluster caps totalClusters at
    // 125,000, whatever either figure claimed.
    volume->totalClusters = std::min(volume->totalClusters, heldSectors / facts.sectorsPerCluster);
    return 1;
}

bool InitializeNTFSData(NtfsVolume* volume) {
    // Record 0 is fixed up in place in mftHead; the $DATA lookup and the extension search below
    // both read this fixed copy.
    const std::span<std::uint8_t> head = volume->mftHead.span();
    const std::span<std::uint8_t> record0 = head.subspan(0, volume->recordSize);
    if (ApplyFixups(record0) != kStatusOk) {
        Trace(ntfsLog(), kTraceError,
              "InitializeNTFSData(handle=0x%x): sector signature doesn't match a fixup record",
              TraceAddress(volume));
        return false;
    }
    // The bitmap's run list is read from this copy of record 6 later on; fix it up now so that a run
    // list crossing a sector end reads its real bytes. A torn record 6 leaves the bitmap unusable.
    volume->bitmapRecordFixed =
        ApplyFixups(head.subspan(kBitmapRecord * volume->recordSize, volume->recordSize)) == kStatusOk;

    NtfsAttribute data;
    if (FindAttribute(record0, _AH_TYPE_DA, &data) != kStatusOk) {
        Trace(ntfsLog(), kTraceError, "InitializeNTFSData(handle=0x%x): FindAttribute(_AH_TYPE_DA) failed",
              TraceAddress(volume));
        return false;
    }
    platform::LeReader attr(data);
    // Byte 0x08 is the non-resident flag: a non-resident attribute keeps its data size at 0x30, a
    // resident one its value length at 0x10.
    volume->mftDataSize = attr.u8(0x08) != 0 ? attr.u64(0x30) : attr.u32(0x10);

    std::uint32_t runCount = 0;
    (void)GetRunCountFromAttr(data, &runCount);
    if (runCount == 0) {
        Trace(ntfsLog(), kTraceError, "InitializeNTFSData(handle=0x%x): data size is zero",
              TraceAddress(volume));
        return false;
    }
    Trace(ntfsLog(), kTraceInfo, "InitializeNTFSData(handle=0x%x): MFTRunListSize=%d", TraceAddress(volume),
          runCount);
    // This is 0 when a record is larger than a cluster, which makes __GetMFTRecord use
    // clustersPerRecordRead instead.
    volume->recordsPerCluster = volume->clusterSize / volume->recordSize;
    volume->mftRuns.assign(runCount, NtfsRun{});
    std::uint32_t decoded = 0;
    (void)GetRunListFromAttr(data, runCount, &decoded, volume->mftRuns.data());
    // Keeps only the runs actually decoded, in case decoding stopped short of the counted number.
    volume->mftRuns.resize(decoded);
    volume->mftRunCount = decoded;
    Trace(ntfsLog(), kTraceInfo, "InitializeNTFSData(handle=0x%x): record size=%d, cluster size=%d",
          TraceAddress(volume), volume->recordSize, volume->clusterSize);

    // Sized to the larger of record and cluster, since __GetMFTRecord reads either a whole record
    // or a whole cluster into it.
    volume->clusterBuffer = platform::AlignedBuffer(std::max(volume->recordSize, volume->clusterSize));
    volume->bitmapBuffer = platform::AlignedBuffer(volume->clusterSize);
    if (volume->clusterBuffer.empty() || volume->bitmapBuffer.empty()) {
        return false;
    }

    // The $MFT's run list continues in extension records when it is too fragmented for record 0;
    // their runs follow in the order the attribute list names them, each decoded on its own.
    platform::AlignedBuffer work(volume->recordSize);
    std::uint64_t extensions[kMaxMftExtensionRecords];
    // Passed in as the array's capacity.
    std::uint32_t extensionCount = kMaxMftExtensionRecords;
    if (!work.empty() && GetExtendedMFTRecordNum(volume, std::span<const std::uint8_t>(record0), _AH_TYPE_DA,
                                                 extensions, &extensionCount) == kStatusOk) {
        for (std::uint32_t i = 0; i < extensionCount; ++i) {
            // The runs decoded so far already serve __GetMFTRecord here; an extension that cannot
            // be read or has no $DATA runs is skipped, and the open still succeeds.
            if (__GetMFTRecord(volume, extensions[i], work.data()) != kStatusOk) {
                continue;
            }
            NtfsAttribute extension;
            if (FindAttribute(work.span(), _AH_TYPE_DA, &extension) != kStatusOk) {
                continue;
            }
            std::uint32_t count = 0;
            if (GetRunCountFromAttr(extension, &count) != kStatusOk || count == 0) {
                continue;
            }
            Trace(ntfsLog(), kTraceInfo,
                  "InitializeNTFSData(handle=0x%x): extended attribute data of size %d found",
                  TraceAddress(volume), count);
            // The new runs go after those already held, so VCNs continue from the earlier runs.
            const std::size_t base = volume->mftRuns.size();
            volume->mftRuns.resize(base + count);
            std::uint32_t got = 0;
            (void)GetRunListFromAttr(extension, count, &got, volume->mftRuns.data() + base);
            volume->mftRuns.resize(base + got);
            volume->mftRunCount = static_cast<std::uint32_t>(volume->mftRuns.size());
        }
    }
    // Set only here, after every buffer and the run list are in place.
    volume->inUse = 1;
    return true;
}

DeviceHandle OpenMFT(const char* volumeName) {
    // A null name is treated as an empty one.
    const std::string name = volumeName != nullptr ? volumeName : "";
    Trace(ntfsLog(), kTraceInfo, "OpenMFT(%s)", name);
    const DeviceHandle handle = FindFreeHandle();
    if (handle == kInvalidHandle) {
        Trace(ntfsLog(), kTraceError, "OpenMFT(%s): FindFreeHandle() failed", name);
        return kInvalidHandle;
    }
    NtfsVolume& volume = g_ntfsVolumes[handle];
    // Resetting first drops whatever an earlier use of the slot left behind.
    volume = NtfsVolume{};
    volume.index = handle;
    if (ReadNTFSBootBlock(&volume, name.c_str()) == 0) {
        Trace(ntfsLog(), kTraceError, "OpenMFT(%s): ReadNTFSBootBlock() failed", name);
        volume = NtfsVolume{};
        return kInvalidHandle;
    }
    platform::LeReader boot(volume.bootRecord.span());
    const std::string oem(reinterpret_cast<const char*>(volume.bootRecord.data()) + 3, 4);
    // The same boot byte is read twice: raw as clustersPerRecord, and signed below as the
    // record-size code.
    volume.clustersPerRecord = boot.u32(0x40);
    Trace(ntfsLog(), kTraceInfo, "OpenMFT(%s): boot block signature is %4S, ClustersPerMFTRecord=%d", name,
          oem, volume.clustersPerRecord);
    const std::int8_t recordByte = boot.s8(0x40);
    const std::uint64_t mftCluster = boot.u64(0x30);
    std::uint64_t recordSize = 0;
    // Example: -10 gives 2^10 = 1024 bytes, while 2 gives 2 × clusterSize, which is 8192 on
    // 4096-byte clusters.
    if (recordByte < 0) {
        // -n means 2^n bytes; shifts outside 9..16 cannot be a record size (and 2^128 cannot be computed).
        const int shift = -recordByte;
        recordSize = shift >= 9 && shift <= 16 ? (std::uint64_t{1} << shift) : 0;
    } else {
        recordSize = std::uint64_t{volume.clustersPerRecord} * volume.clusterSize;
    }
    bool failed = false;
    if (!boot.ok() || recordSize < kMinRecordSize || recordSize > kMaxRecordSize) {
        // Not a size any NTFS writes; the record buffers are sized by it, so stop here.
        Trace(ntfsLog(), kTraceError, "OpenMFT(%s): InitializeNTFSData(0x%x) failed", name,
              TraceAddress(&volume));
        failed = true;
    } else {
        volume.recordSize = static_cast<std::uint32_t>(recordSize);
        // Example: 4096-byte records on 1024-byte clusters read 4 clusters per record; a record no
        // larger than a cluster reads 1.
        volume.clustersPerRecordRead =
            volume.recordSize > volume.clusterSize ? volume.recordSize / volume.clusterSize : 1;
        // Sixteen records come in one read, 16 KiB for 1024-byte records, and the 64 KiB bound
        // keeps this at 1 MiB at most.
        volume.mftHead = platform::AlignedBuffer(std::size_t{kMftHeadRecords} * volume.recordSize);
        // The $MFT's byte offset must not overflow before the read.
        const bool offsetOk = mftCluster <= UINT64_MAX / volume.clusterSize;
        if (volume.mftHead.empty() || !offsetOk ||
            !volume.osHandle->readAt(mftCluster * volume.clusterSize, volume.mftHead.data(),
                                     volume.mftHead.size())) {
            Trace(ntfsLog(), kTraceError, "OpenMFT(%s): ReadFile() failed with code %d", name,
                  offsetOk ? platform::lastError() : EINVAL);
            failed = true;
        } else if (!InitializeNTFSData(&volume)) {
            Trace(ntfsLog(), kTraceError, "OpenMFT(%s): InitializeNTFSData(0x%x) failed", name,
                  TraceAddress(&volume));
            failed = true;
        }
    }
    // Any failure resets the whole slot, which closes the device file and frees every buffer.
    if (failed) {
        volume = NtfsVolume{};
        return kInvalidHandle;
    }
    return handle;
}

std::uint32_t CloseMFT(DeviceHandle handle) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    // Closing a slot that is not open changes nothing; otherwise resetting the slot closes its
    // device file, frees its buffers and makes it free for OpenMFT.
    if (volume == nullptr) {
        return 0;
    }
    *volume = NtfsVolume{};
    return 1;
}

Status ReadMFTRecord(DeviceHandle handle, std::uint64_t recordNumber, void* out) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    if (volume == nullptr || out == nullptr) {
        return kStatusBadHandle;
    }
    // Record numbers past the $MFT's runs come back as not found.
    return __GetMFTRecord(volume, recordNumber, out);
}

Status ReadNTFSClusters(DeviceHandle handle, std::uint64_t firstCluster, std::uint32_t count, void* buffer) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    // A null buffer is accepted only when no clusters are asked for.
    if (volume == nullptr || (buffer == nullptr && count != 0)) {
        return kStatusBadHandle;
    }
    return __ReadClusters(volume, firstCluster, count, buffer);
}

// These getters report figures fixed at open and never touch the device.
Status GetMFTRecordSize(DeviceHandle handle, std::uint32_t* bytes) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    if (volume == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = volume->recordSize;
    return kStatusOk;
}

Status GetNTFSClusterSize(DeviceHandle handle, std::uint32_t* bytes) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    if (volume == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = volume->clusterSize;
    return kStatusOk;
}

Status GetMFTDataSize(DeviceHandle handle, std::uint64_t* bytes) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    if (volume == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = volume->mftDataSize;
    return kStatusOk;
}

// totalClusters was already capped at open to what the device holds.
Status GetNTFSTotalClusters(DeviceHandle handle, std::uint64_t* clusters) {
    NtfsVolume* volume = NtfsVolumeOf(handle);
    if (volume == nullptr || clusters == nullptr) {
        return kStatusBadHandle;
    }
    *clusters = volume->totalClusters;
    return kStatusOk;
}
