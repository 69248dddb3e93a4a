#pragma once
// exFAT volumes opened by drive name ("E:") and read cluster by cluster (the EXFAT_ family).
//
// A fixed table of 50 slots owns everything an open volume needs: the read-only device file, the
// geometry decoded from the boot region (the backup region when the main one is damaged), where the
// allocation bitmap and the up-case table lie, a one-sector allocation-table cache and a window of the
// allocation bitmap. Handles are slot indexes; a failed open returns kInvalidHandle and leaves its slot
// free. Every operation traces to the "EXFAT" logger.
//
// Nothing on a volume is ever written, so the caches stay true while the slot is open. Not
// thread-safe: every caller is on the user-interface thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/device/status.h"
#include "platform/aligned_buffer.h"
#include "platform/device_file.h"

constexpr unsigned kExfatVolumeSlots = 50;

// Allocation-table values.
constexpr std::uint32_t kExfatFree = 0;
constexpr std::uint32_t kExfatBadCluster = 0xFFFFFFF7;
constexpr std::uint32_t kExfatEndOfChain = 0xFFFFFFFF;

constexpr std::uint64_t kNoExfatSector = UINT64_MAX;

// A piece of a file or directory: count consecutive clusters from firstCluster.
struct ExfatRun {
    std::uint64_t firstCluster = 0;
    std::uint64_t count = 0;
    bool operator==(const ExfatRun&) const = default;
};

struct ExfatVolume {
    std::uint32_t index = 0;
    std::uint32_t inUse = 0;
    std::string path;  // "\\.\" followed by the volume name
    std::unique_ptr<platform::DeviceFile> osHandle;

    // From the boot region.
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t clusterSize = 0;
    std::uint64_t volumeLength = 0;       // sectors
    std::uint64_t fatOffset = 0;          // sectors
    std::uint64_t fatLength = 0;          // sectors
    std::uint64_t clusterHeapOffset = 0;  // sectors
    std::uint32_t clusterCount = 0;       // clusters 2 .. clusterCount + 1 exist
    std::uint32_t rootCluster = 0;
    std::uint32_t serial = 0;
    bool backupBootRegion = false;  // the main region was damaged

    // From the root directory.
    std::vector<ExfatRun> bitmapRuns;  // empty when the bitmap was not found
    std::uint64_t bitmapLength = 0;    // bytes
    std::uint64_t upcaseCluster = 0;
    std::uint64_t upcaseLength = 0;
    std::string label;  // UTF-8

    platform::AlignedBuffer fatCache;  // one allocation-table sector
    std::uint64_t fatCacheSector = kNoExfatSector;
    std::vector<std::uint8_t> bitmapCache;  // a window of the bitmap
    std::uint64_t bitmapCacheStart = UINT64_MAX;
};

// Opens a volume by its name ("E:") through the device "\\.\E:". Returns the handle, or
// kInvalidHandle with the platform's last error set (EINVAL: no sound exFAT boot region).
[[nodiscard]] DeviceHandle EXFAT_OpenDevice(const char* volumeName);
[[nodiscard]] Status EXFAT_GetSectorSize(DeviceHandle handle, std::uint32_t* bytes);
[[nodiscard]] Status EXFAT_GetClusterSize(DeviceHandle handle, std::uint32_t* bytes);
[[nodiscard]] Status EXFAT_GetClusterCount(DeviceHandle handle, std::uint64_t* clusters);
// Reads count clusters from cluster (2 .. clusterCount + 1) into buffer (count × cluster size bytes).
// 4 for clusters outside the heap, 1 for a failed read.
[[nodiscard]] Status EXFAT_ReadClusters(DeviceHandle handle, std::uint64_t cluster, std::uint32_t count,
                                        void* buffer);
// The allocation-table entry of a cluster (its successor, kExfatEndOfChain, or 0 when unrecorded).
[[nodiscard]] Status EXFAT_GetFatEntry(DeviceHandle handle, std::uint64_t cluster, std::uint32_t* next);
// isFree = 1 when the allocation bitmap marks the cluster free. 4 for clusters outside the heap,
// 2 when the volume has no usable bitmap (nothing is known of any cluster), 1 when it cannot be read.
[[nodiscard]] Status EXFAT_IsClusterFree(DeviceHandle handle, std::uint64_t cluster, std::uint32_t* isFree);
[[nodiscard]] Status EXFAT_CloseDevice(DeviceHandle handle);

// The open volume record behind a handle, or nullptr for a handle >= 50 or a free slot.
[[nodiscard]] ExfatVolume* ExfatVolumeOf(DeviceHandle handle);

// Internal operations on a volume record.
[[nodiscard]] bool __ExfatValidCluster(const ExfatVolume* volume, std::uint64_t cluster);
[[nodiscard]] Status __ExfatReadClusters(ExfatVolume* volume, std::uint64_t cluster, std::uint32_t count,
                                         void* buffer);
[[nodiscard]] Status __ExfatGetFatEntry(ExfatVolume* volume, std::uint64_t cluster, std::uint32_t* next);
// The clusters of a chain of `clusters` links from first: the chain itself when it is whole (every
// link inside the heap, the last one's entry ends it, no link before it does), else nullopt-like
// false. Bounded by `clusters`, so a looping chain ends.
[[nodiscard]] bool __ExfatFollowChain(ExfatVolume* volume, std::uint64_t first, std::uint64_t clusters,
                                      std::vector<ExfatRun>& runs);
