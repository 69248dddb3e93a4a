#include "engine/fat/fat_volume.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "engine/device/platform_mode.h"
#include "engine/device/trace.h"
#include "platform/boot_sector.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/le_reader.h"
#include "platform/volume_facts.h"

namespace {

std::array<FatVolume, kFatVolumeSlots> g_fatVolumes;

Logger* fatLog() {
    static Logger* logger = GetLogger("FAT");
    return logger;
}

DeviceHandle FindFreeHandle() {
    Trace(fatLog(), kTraceInfo, "FindFreeHandle()");
    for (std::uint32_t i = 0; i < kFatVolumeSlots; ++i) {
        if (g_fatVolumes[i].inUse == 0) {
            Trace(fatLog(), kTraceInfo, "FindFreeHandle(): returned %d", i);
            return i;
        }
    }
    Trace(fatLog(), kTraceError, "FindFreeHandle(): no free handles available");
    return kInvalidHandle;
}

// Decodes the boot record into the slot. False when the geometry cannot serve as a divisor: a
// boot record with zero bytes per sector or zero sectors per cluster would otherwise divide by zero
// in the layout arithmetic below and in every cluster and entry calculation after it.
bool decodeBootRecord(FatVolume& volume, const std::string& name) {
    platform::LeReader r(volume.bootRecord.span());
    const std::uint32_t bytesPerSector = r.u16(0x0B);
    const std::uint32_t sectorsPerCluster = r.u8(0x0D);
    const std::uint32_t reserved = r.u16(0x0E);
    const std::uint32_t tables = r.u8(0x10);
    const std::uint32_t rootEntries = r.u16(0x11);
    const std::uint32_t totalSectors16 = r.u16(0x13);
    const std::uint32_t tableSize16 = r.u16(0x16);
    const std::uint32_t totalSectors32 = r.u32(0x20);
    const std::uint32_t tableSize32 = r.u32(0x24);
    const std::uint32_t rootCluster = r.u32(0x2C);
    const auto oem = r.sub(0x03, 8);

    volume.bytesPerSector = bytesPerSector;
    volume.sectorsPerCluster = sectorsPerCluster;
    volume.clusterSize = sectorsPerCluster * bytesPerSector;
    Trace(fatLog(), kTraceInfo, "FAT_OpenDevice(%s): Boot block OEM signature is %5S", name,
          std::string(oem.begin(), oem.end()));
    if (!r.ok() || bytesPerSector == 0 || sectorsPerCluster == 0) {
        Trace(fatLog(), kTraceError,
              "FAT_OpenDevice(%s): Boot block geometry is invalid (BytesPerSector=%d, SectorsPerCluster=%d)",
              name, bytesPerSector, sectorsPerCluster);
        platform::setLastError(EINVAL);
        return false;
    }
    volume.rootDirSectors = (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
    volume.reservedSectors = reserved;
    volume.tableCount = tables;
    volume.tableSize = tableSize16 != 0 ? tableSize16 : tableSize32;
    volume.rootCluster = rootCluster;
    const std::uint32_t totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;
    // Sector numbers are 64-bit: a hostile table count times table size must not wrap.
    volume.firstDataSector =
        std::uint64_t{reserved} + std::uint64_t{tables} * volume.tableSize + volume.rootDirSectors;
    // The claimed cluster count is 32-bit arithmetic, as the variant rule was defined; a layout larger
    // than the volume wraps to a large count, which the device's own size then bounds.
    const std::uint32_t claimedClusters =
        (totalSectors - tables * volume.tableSize - reserved - volume.rootDirSectors) / sectorsPerCluster;
    // The volume's extent is the smaller of what the boot record claims and what the device holds: a
    // size field of 0xFFFFFFFF must not send walks over billions of clusters that are not there.
    const std::uint64_t heldSectors = volume.osHandle ? volume.osHandle->length() / bytesPerSector : 0;
    const std::uint64_t heldClusters =
        heldSectors > volume.firstDataSector ? (heldSectors - volume.firstDataSector) / sectorsPerCluster : 0;
    if (totalSectors > heldSectors) {
        Trace(fatLog(), kTraceWarning,
              "FAT_OpenDevice(%s): boot block claims %I64d sectors, the device holds %I64d", name,
              std::uint64_t{totalSectors}, heldSectors);
    }
    volume.clusterCount = std::min<std::uint64_t>(claimedClusters, heldClusters);
    const std::uint64_t clusterCount = platform::fatVariantClusters(
        claimedClusters, heldClusters, std::uint64_t{volume.tableSize} * bytesPerSector);
    // The variant is decided by the cluster count alone; the file-system type text and the media
    // byte are not trusted.
    if (clusterCount < 4085) {
        volume.fatType = kFat12;
        Trace(fatLog(), kTraceInfo, "FAT_OpenDevice(%s): Device is FAT12", name);
    } else if (clusterCount < 65525) {
        volume.fatType = kFat16;
        Trace(fatLog(), kTraceInfo, "FAT_OpenDevice(%s): Device is FAT16", name);
    } else {
        volume.fatType = kFat32;
        Trace(fatLog(), kTraceInfo, "FAT_OpenDevice(%s): Device is FAT32", name);
    }
    return true;
}

}  // namespace

FatVolume* FatVolumeOf(DeviceHandle handle) {
    if (handle >= kFatVolumeSlots || g_fatVolumes[handle].inUse == 0) {
        return nullptr;
    }
    return &g_fatVolumes[handle];
}

DeviceHandle FAT_OpenDevice(const char* volumeName) {
    const std::string name = volumeName != nullptr ? volumeName : "";
    Trace(fatLog(), kTraceInfo, "FAT_OpenDevice(%s)", name);
    const DeviceHandle handle = FindFreeHandle();
    if (handle == kInvalidHandle) {
        Trace(fatLog(), kTraceError, "FAT_OpenDevice(%s): FindFreeHandle failed", name);
        // Every slot is taken: say so, rather than leave the caller to guess from a stale code.
        platform::setLastError(EMFILE);
        return kInvalidHandle;
    }
    FatVolume& slot = g_fatVolumes[handle];
    slot.index = handle;

    const std::string rootPath = name.ends_with('\\') ? name : name + "\\";
    platform::DiskFreeSpace space;
    if (!platform::getDiskFreeSpace(rootPath, &space)) {
        Trace(fatLog(), kTraceError, "FAT_OpenDevice(%s): GetDiskFreeSpace failed", name);
        slot = FatVolume{};
        return kInvalidHandle;
    }
    Trace(fatLog(), kTraceInfo,
          "FAT_OpenDevice(%s): SectorsPerCluster=%d, BytesPerSector=%d. NumberOfFreeClusters=%d, "
          "TotalNumberOfClusters=%d",
          name, space.sectorsPerCluster, space.bytesPerSector, space.freeClusters, space.totalClusters);

    slot.bootRecord = platform::AlignedBuffer(space.bytesPerSector);
    // Only the NT path exists (platform_mode.h). The compatibility mode would read sector 0 through
    // its logical-sector service here instead, with the drive number taken from the letter.
    if (!IsCompatibilityMode()) {
        slot.path = "\\\\.\\" + name;
        slot.osHandle = platform::openDevicePath(slot.path);
        if (!slot.osHandle) {
            Trace(fatLog(), kTraceError, "FAT_OpenDevice(%s): CreateFile failed with code %d", name,
                  platform::lastError());
            slot = FatVolume{};
            return kInvalidHandle;
        }
        if (slot.bootRecord.empty() ||
            !slot.osHandle->readAt(0, slot.bootRecord.data(), slot.bootRecord.size())) {
            if (slot.bootRecord.empty()) {
                platform::setLastError(ENOMEM);
            }
            Trace(fatLog(), kTraceError, "FAT_OpenDevice(%s): ReadFile failed with code %d", name,
                  platform::lastError());
            slot = FatVolume{};  // closes the device file and frees the boot record
            return kInvalidHandle;
        }
    }

    platform::LeReader signature(slot.bootRecord.span());
    if (signature.u8(0x1FE) != 0x55 || signature.u8(0x1FF) != 0xAA) {
        Trace(fatLog(), kTraceError, "FAT_OpenDevice(%s): Boot block signature is incorrect", name);
        slot = FatVolume{};
        return kInvalidHandle;
    }
    if (!decodeBootRecord(slot, name)) {
        slot = FatVolume{};
        return kInvalidHandle;
    }

    slot.fatCache = platform::AlignedBuffer(std::size_t{2} * slot.bytesPerSector);
    slot.fatCacheSector = kNoFatSector;
    slot.dirBuffer = platform::AlignedBuffer(std::size_t{2} * slot.clusterSize);
    slot.dirFirstCluster = kNoDirCluster;
    slot.dirSecondCluster = kNoDirCluster;
    if (slot.fatCache.empty() || slot.dirBuffer.empty()) {
        platform::setLastError(ENOMEM);
        Trace(fatLog(), kTraceError, "FAT_OpenDevice(%s): out of memory for the volume buffers", name);
        slot = FatVolume{};
        return kInvalidHandle;
    }
    slot.inUse = 1;
    return handle;
}

Status FAT_GetSectorSize(DeviceHandle handle, std::uint32_t* bytes) {
    Trace(fatLog(), kTraceInfo, "FAT_GetSectorSize(%d)", handle);
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = volume->bytesPerSector;
    Trace(fatLog(), kTraceInfo, "FAT_GetSectorSize(handle %d): returning %d", handle, *bytes);
    return kStatusOk;
}

Status FAT_GetClusterSize(DeviceHandle handle, std::uint32_t* bytes) {
    Trace(fatLog(), kTraceInfo, "FAT_GetClusterSize(%d)", handle);
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = volume->clusterSize;
    return kStatusOk;
}

Status FAT_GetClusterCount(DeviceHandle handle, std::uint64_t* count) {
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || count == nullptr) {
        return kStatusBadHandle;
    }
    *count = volume->clusterCount;
    return kStatusOk;
}

Status FAT_GetRootDirSecNum(DeviceHandle handle, std::uint64_t* sector) {
    Trace(fatLog(), kTraceInfo, "FAT_GetRootDirSecNum(%d)", handle);
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || sector == nullptr) {
        return kStatusBadHandle;
    }
    *sector = __GetRootDirSecNum(volume);
    Trace(fatLog(), kTraceInfo, "FAT_GetRootDirSecNum(handle %d): returning %d", handle, *sector);
    return kStatusOk;
}

Status FAT_GetFirstSectorOfCluster(DeviceHandle handle, std::uint64_t cluster, std::uint64_t* sector) {
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || sector == nullptr || cluster < 2 || cluster - 2 >= volume->clusterCount) {
        return kStatusBadHandle;
    }
    *sector = __GetFirstSectorOfCluster(volume, cluster);
    return kStatusOk;
}

Status FAT_ReadSectors(DeviceHandle handle, std::uint64_t firstSector, std::uint32_t count, void* buffer) {
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || (buffer == nullptr && count != 0)) {
        return kStatusBadHandle;
    }
    return __ReadSectors(volume, firstSector, count, buffer);
}

Status FAT_ReadClusters(DeviceHandle handle, std::uint64_t cluster, std::uint32_t count, void* buffer) {
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr || buffer == nullptr || count == 0 || cluster < 2 ||
        cluster - 2 >= volume->clusterCount || count > volume->clusterCount - (cluster - 2) ||
        count > UINT32_MAX / volume->sectorsPerCluster) {
        return kStatusBadHandle;
    }
    return __ReadSectors(volume, __GetFirstSectorOfCluster(volume, cluster),
                         count * volume->sectorsPerCluster, buffer);
}

Status FAT_CloseDevice(DeviceHandle handle) {
    Trace(fatLog(), kTraceInfo, "FAT_CloseDevice(%d)", handle);
    FatVolume* volume = FatVolumeOf(handle);
    if (volume == nullptr) {
        return kStatusBadHandle;
    }
    *volume = FatVolume{};  // frees the buffers and closes the device file
    return kStatusOk;
}

std::uint64_t __GetFirstSectorOfCluster(FatVolume* volume, std::uint64_t cluster) {
    // Clusters 0 and 1 do not exist; their wrapped sector numbers simply fail to read.
    const std::uint64_t sector = (cluster - 2) * volume->sectorsPerCluster + volume->firstDataSector;
    Trace(fatLog(), kTraceInfo, "__GetFirstSectorOfCluster(handle=0x%x, cluster=%I64d): returning %I64d",
          TraceAddress(volume), cluster, sector);
    return sector;
}

std::uint64_t __GetRootDirSecNum(FatVolume* volume) {
    std::uint64_t sector = 0;
    if (volume->fatType == kFat32) {
        sector = __GetFirstSectorOfCluster(volume, volume->rootCluster);
    } else {
        // The resolved table size, as the data area's start uses: a boot record whose 16-bit table
        // size is 0 keeps its size in the 32-bit field.
        sector =
            std::uint64_t{volume->reservedSectors} + std::uint64_t{volume->tableCount} * volume->tableSize;
    }
    Trace(fatLog(), kTraceInfo, "__GetRootDirSecNum(0x%x): returning %I64d", TraceAddress(volume), sector);
    return sector;
}

Status __ReadSectors(FatVolume* volume, std::uint64_t firstSector, std::uint32_t count, void* buffer) {
    Trace(fatLog(), kTraceInfo, "__ReadSectors(handle=0x%x): reading %d sectors, start sector is %I64d)",
          TraceAddress(volume), count, firstSector);
    const std::uint64_t sectorSize = volume->bytesPerSector;
    if (sectorSize == 0 || firstSector > UINT64_MAX / sectorSize ||
        firstSector * sectorSize > static_cast<std::uint64_t>(INT64_MAX)) {
        Trace(fatLog(), kTraceError, "__ReadSectors(handle=0x%x): SetFilePointer() failed with code %d",
              TraceAddress(volume), EINVAL);
        platform::setLastError(EINVAL);
        return kStatusFailed;
    }
    if (!volume->osHandle || !volume->osHandle->readAt(firstSector * sectorSize, buffer,
                                                       static_cast<std::size_t>(count * sectorSize))) {
        Trace(fatLog(), kTraceError, "__ReadSectors(handle=0x%x): ReadFile() failed with code %d",
              TraceAddress(volume), platform::lastError());
        return kStatusFailed;
    }
    return kStatusOk;
}
