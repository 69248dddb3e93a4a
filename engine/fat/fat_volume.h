#pragma once
// FAT12/16/32 volumes opened by drive name ("E:") and read sector by sector (the FAT_ family).
//
// A fixed table of 50 slots owns everything an open volume needs: the read-only device file, the
// boot record, the decoded geometry, the two-sector allocation-table cache (fat_table.h) and the
// two-cluster directory buffer (fat_directory.h). Handles are slot indexes; a failed open returns
// kInvalidHandle and leaves its slot free. Every operation traces to the "FAT" logger.
//
// The caches are never invalidated: nothing on a volume is ever written, so what was read stays true
// while the slot is open. Not thread-safe: every caller is on the user-interface thread.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/device/status.h"
#include "platform/aligned_buffer.h"
#include "platform/device_file.h"

constexpr unsigned kFatVolumeSlots = 50;

// Values of FatVolume::fatType.
constexpr std::uint32_t kFat12 = 0;
constexpr std::uint32_t kFat16 = 1;
constexpr std::uint32_t kFat32 = 2;

// Marks of the caches when they hold nothing.
constexpr std::uint64_t kNoFatSector = UINT64_MAX;
constexpr std::uint64_t kNoDirCluster = UINT64_MAX;

// One open volume. The decoded boot-record fields are the only copy other code reads: nothing
// re-reads raw boot-record bytes after the open.
struct FatVolume {
    std::uint32_t index = 0;
    std::uint32_t inUse = 0;
    std::string path;  // "\\.\" followed by the volume name
    std::unique_ptr<platform::DeviceFile> osHandle;
    platform::AlignedBuffer bootRecord;  // the volume's first sector, as read at open
    std::uint32_t bytesPerSector = 0;
    std::uint32_t clusterSize = 0;
    std::uint32_t fatType = kFat12;
    std::uint32_t rootDirSectors = 0;   // fixed root directory (0 on FAT32)
    std::uint64_t firstDataSector = 0;  // first sector of cluster 2, volume-relative
    platform::AlignedBuffer fatCache;   // two allocation-table sectors
    std::uint64_t fatCacheSector = kNoFatSector;
    platform::AlignedBuffer dirBuffer;  // two clusters: the directory's current one, then the next
    std::uint64_t dirSecondCluster = kNoDirCluster;
    std::uint64_t dirFirstCluster = kNoDirCluster;

    // Boot-record fields decoded at open.
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t reservedSectors = 0;
    std::uint32_t tableCount = 0;
    std::uint32_t tableSize = 0;    // sectors per allocation table
    std::uint32_t rootCluster = 0;  // FAT32
    // Clusters of the data area (numbered 2 .. clusterCount + 1): what the boot record claims, but
    // never more than the device holds.
    std::uint64_t clusterCount = 0;
};

// Opens a volume by its name, a drive letter and a colon ("E:"). The free-space figures come from
// the platform's volume facts of "E:\", the bytes from the device "\\.\E:". Returns the handle, or
// kInvalidHandle with the platform's last error left as the failing call set it.
[[nodiscard]] DeviceHandle FAT_OpenDevice(const char* volumeName);
[[nodiscard]] Status FAT_GetSectorSize(DeviceHandle handle, std::uint32_t* bytes);
[[nodiscard]] Status FAT_GetClusterSize(DeviceHandle handle, std::uint32_t* bytes);
[[nodiscard]] Status FAT_GetRootDirSecNum(DeviceHandle handle, std::uint64_t* sector);
// Clusters of the data area inside the device; cluster numbers run from 2 to count + 1.
[[nodiscard]] Status FAT_GetClusterCount(DeviceHandle handle, std::uint64_t* count);
// 4 for a cluster outside the volume (below 2 or past the last), so no read runs on past its end.
[[nodiscard]] Status FAT_GetFirstSectorOfCluster(DeviceHandle handle, std::uint64_t cluster,
                                                 std::uint64_t* sector);
// Reads count sectors from firstSector (volume-relative) into buffer (count × sector size bytes).
[[nodiscard]] Status FAT_ReadSectors(DeviceHandle handle, std::uint64_t firstSector, std::uint32_t count,
                                     void* buffer);
// Reads count whole clusters from cluster on into buffer (count × cluster size bytes). 4 when any of
// them lies outside the volume, so no read runs on past its end.
[[nodiscard]] Status FAT_ReadClusters(DeviceHandle handle, std::uint64_t cluster, std::uint32_t count,
                                      void* buffer);
[[nodiscard]] Status FAT_CloseDevice(DeviceHandle handle);

// The open volume record behind a handle, or nullptr for a handle >= 50 or a free slot. For the
// allocation-table and directory operations of this reader.
[[nodiscard]] FatVolume* FatVolumeOf(DeviceHandle handle);

// Internal operations on a volume record; their traces name the record by its address.
[[nodiscard]] std::uint64_t __GetFirstSectorOfCluster(FatVolume* volume, std::uint64_t cluster);
[[nodiscard]] std::uint64_t __GetRootDirSecNum(FatVolume* volume);
// Reads count whole sectors into buffer, which must hold count × bytesPerSector bytes. 0 or 1.
[[nodiscard]] Status __ReadSectors(FatVolume* volume, std::uint64_t firstSector, std::uint32_t count,
                                   void* buffer);
