#pragma once
// NTFS volumes: the table of 100 open volumes, opening a volume by its drive name ("E:"), reading its
// boot record and the run list of its master file table, and the public getters and reads.
//
// A volume record owns its device file (read-only), the boot cluster, a raw copy of the first 16 MFT
// records, the $MFT's decoded runs and two one-cluster caches (MFT records, bitmap). Handles are slot
// indexes; a slot is in use only once OpenMFT has fully succeeded, and stays so until CloseMFT.
// Nothing here ever writes to the volume. User-interface thread only: the table has no lock.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/device/status.h"
#include "engine/ntfs/run_list.h"
#include "platform/aligned_buffer.h"
#include "platform/device_file.h"

constexpr unsigned kNtfsVolumeSlots = 100;
// Records copied raw at open: $MFT (0) through the reserved records; record 6 is the volume bitmap.
constexpr std::uint32_t kMftHeadRecords = 16;
constexpr std::uint64_t kBitmapRecord = 6;
// Extension records of the $MFT considered at open.
constexpr std::uint32_t kMaxMftExtensionRecords = 50;

struct NtfsVolume {
    std::uint32_t index = 0;
    std::uint32_t inUse = 0;
    std::string path;  // "\\.\E:"
    platform::AlignedBuffer bootRecord;
    platform::AlignedBuffer mftHead;
    std::uint32_t mftRunCount = 0;
    std::vector<NtfsRun> mftRuns;
    platform::AlignedBuffer clusterBuffer;
    std::uint64_t cachedMftLcn = 0;  // 0: nothing held
    std::uint32_t bytesPerSector = 0;
    std::uint32_t clusterSize = 0;
    std::uint32_t clustersPerRecord = 0;  // the raw word at boot offset 0x40
    std::uint32_t recordsPerCluster = 0;  // 0 when a record is larger than a cluster
    std::uint32_t recordSize = 0;
    std::uint64_t mftDataSize = 0;
    std::uint32_t bitmapRunCount = 0;
    std::vector<NtfsRun> bitmapRuns;  // only during an IsClusterFree query
    platform::AlignedBuffer bitmapBuffer;
    std::uint64_t cachedBitmapLcn = 0;  // 0: nothing held
    std::unique_ptr<platform::DeviceFile> osHandle;

    // Derived at open, beyond the fields above.
    // Clusters read per record when a record spans clusters. The boot byte may be a negative power
    // of two even then (0xF6 on a 512-byte-cluster volume), so this comes from the record size.
    std::uint32_t clustersPerRecordRead = 0;
    // Clusters of the volume (from the platform's figures); cluster numbers at or past it are not on
    // the volume even where the bitmap's last cluster still has bits for them.
    std::uint64_t totalClusters = 0;
    // Record 6 in mftHead had its update-sequence fix-ups applied at open.
    bool bitmapRecordFixed = false;
};

// Opens the volume named by drive letter and colon ("E:", no trailing backslash). Returns a handle
// 0..99, or kInvalidHandle.
[[nodiscard]] DeviceHandle OpenMFT(const char* volumeName);
// 1 when closed, 0 when the handle was out of range or not open.
std::uint32_t CloseMFT(DeviceHandle handle);
// Copies record n (recordSize bytes, fix-ups applied) to out. 0 / 1 / 2 / 4.
[[nodiscard]] Status ReadMFTRecord(DeviceHandle handle, std::uint64_t recordNumber, void* out);
// Reads count clusters from firstCluster into buffer (count × clusterSize bytes). 0 / 1 / 4.
[[nodiscard]] Status ReadNTFSClusters(DeviceHandle handle, std::uint64_t firstCluster, std::uint32_t count,
                                      void* buffer);
[[nodiscard]] Status GetMFTRecordSize(DeviceHandle handle, std::uint32_t* bytes);
[[nodiscard]] Status GetNTFSClusterSize(DeviceHandle handle, std::uint32_t* bytes);
// The $MFT's data size; the number of records is this divided by the record size.
[[nodiscard]] Status GetMFTDataSize(DeviceHandle handle, std::uint64_t* bytes);
// Clusters of the volume: what its boot sector claims, but never more than its device holds.
[[nodiscard]] Status GetNTFSTotalClusters(DeviceHandle handle, std::uint64_t* clusters);

// Internal steps of OpenMFT, on a volume record.
// 1 success, 0 failure.
[[nodiscard]] int ReadNTFSBootBlock(NtfsVolume* volume, const char* volumeName);
[[nodiscard]] bool InitializeNTFSData(NtfsVolume* volume);

// The open volume behind a handle, or nullptr (out of range or slot not in use).
[[nodiscard]] NtfsVolume* NtfsVolumeOf(DeviceHandle handle);
