/*
 * Keeps a fixed table of raw disk slots, and each RAW_ call reaches one through its handle, which
 * is the slot's index. Opening takes the lowest free slot, opens the disk's device path, and asks
 * for the geometry, byte length and model text. It marks the slot in use only after all of that
 * succeeds, and any failure resets the slot to its defaults. Every other call goes through
 * openSlot, so a handle that is out of range or names a closed slot gets kStatusBadHandle. Closing
 * resets the slot, which destroys its device file and frees the index for the next open.
 */
#include "engine/device/raw_device.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/device/trace.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"

namespace {

// One raw device slot. The compatibility mode's fields (BIOS drive number, CHS geometry, the
// extended-services flag) are absent because that mode is not built.
struct RawDevice {
    std::uint32_t index = 0;
    // Nonzero marks the slot as taken; openSlot and FindFreeHandle look at nothing else.
    std::uint32_t inUse = 0;
    std::string path;   // "\\.\PhysicalDrive%d"
    std::string label;  // model text, at most 254 characters
    std::uint8_t driveNumber = 0;
    std::unique_ptr<platform::DeviceFile> osHandle;
    std::uint32_t sectorSize = 0;
    // Counted from the disk's byte length rather than from the geometry; see RAW_OpenDevice.
    std::uint64_t totalSectors = 0;
    std::uint32_t mediaType = 0;
};

constexpr std::size_t kMaxLabel = 254;

std::array<RawDevice, kRawDeviceSlots> g_rawDevices;

Logger* rawLog() {
    static Logger* logger = GetLogger("RAW");
    return logger;
}

// Scans from index 0, so the lowest free slot is the one returned; returns kInvalidHandle when all
// kRawDeviceSlots slots are taken.
DeviceHandle FindFreeHandle() {
    Trace(rawLog(), kTraceInfo, "FindFreeHandle()");
    for (std::uint32_t i = 0; i < kRawDeviceSlots; ++i) {
        if (g_rawDevices[i].inUse == 0) {
            Trace(rawLog(), kTraceInfo, "FindFreeHandle(): returned %d", i);
            return i;
        }
    }
    Trace(rawLog(), kTraceError, "FindFreeHandle(): no free handles available");
    return kInvalidHandle;
}

// kInvalidHandle (0xFFFF) lies past the table, so it is rejected here like any other out-of-range
// handle.
RawDevice* openSlot(DeviceHandle handle) {
    if (handle >= kRawDeviceSlots || g_rawDevices[handle].inUse == 0) {
        return nullptr;
    }
    return &g_rawDevices[handle];
}

}  // namespace

DeviceHandle RAW_OpenDevice(std::uint8_t diskNumber) {
    Trace(rawLog(), kTraceInfo, "RAW_OpenDevice(%d)", diskNumber);
    const DeviceHandle handle = FindFreeHandle();
    if (handle == kInvalidHandle) {
        Trace(rawLog(), kTraceError, "RAW_OpenDevice(%d): FindFreeHandle failed", diskNumber);
        // EMFILE maps to the too-many-files message in the string table.
        platform::setLastError(EMFILE);
        return kInvalidHandle;
    }
    RawDevice& slot = g_rawDevices[handle];
    slot.index = handle;
    // Only NT mode exists (see platform_mode.h).
    slot.driveNumber = diskNumber;
    char path[255];
    // Disk 2 gives the path \\.\PhysicalDrive2.
    std::snprintf(path, sizeof path, "\\\\.\\PhysicalDrive%d", diskNumber);
    slot.path = path;

    auto device = platform::openDevicePath(slot.path);
    if (!device) {
        Trace(rawLog(), kTraceInfo, "RAW_OpenDevice(%d): CreateFile(%s) failed with code %d", diskNumber, slot.path,
              platform::lastError());
        // The reset leaves inUse at 0, so the slot stays free and keeps no path from this attempt.
        slot = RawDevice{};
        return kInvalidHandle;
    }
    platform::DiskGeometry geometry;
    std::uint64_t byteLength = 0;
    // A zero sector size is refused here because the sector count below divides by it and every
    // read multiplies by it.
    if (!platform::queryDiskGeometry(slot.path, &geometry) || !platform::queryDiskLength(slot.path, &byteLength) ||
        geometry.bytesPerSector == 0) {
        Trace(rawLog(), kTraceInfo,
              "RAW_OpenDevice(%d): DeviceIoControl(IOCTL_DISK_GET_DRIVE_GEOMETRY) failed with code %d", diskNumber,
              platform::lastError());
        slot = RawDevice{};
        return kInvalidHandle;
    }
    slot.mediaType = geometry.mediaType;
    slot.sectorSize = geometry.bytesPerSector;
    // The disk's real length: cylinders × heads × sectors per track drops the tail that does not
    // fill a whole cylinder, and the deep scan must reach the last sector.
    slot.totalSectors = byteLength / geometry.bytesPerSector;
    std::string model;
    if (platform::queryDiskModel(slot.path, &model)) {
        // Capped at kMaxLabel characters; a disk without model text keeps an empty label.
        slot.label = model.substr(0, kMaxLabel);
    }
    // The slot takes ownership of the opened device, and the local pointer is empty after the
    // move.
    slot.osHandle = std::move(device);
    Trace(rawLog(), kTraceInfo, "RAW_OpenDevice(%d): sector size %ld, total sectors %I64d", diskNumber, slot.sectorSize,
          slot.totalSectors);
    // Set last, so no lookup finds the slot before every field is in place.
    slot.inUse = 1;
    return handle;
}

Status RAW_GetLabel(DeviceHandle handle, char* buffer, std::uint16_t bufferSize) {
    Trace(rawLog(), kTraceInfo, "RAW_GetLabel(%d)", handle);
    RawDevice* device = openSlot(handle);
    // A null buffer is accepted only with bufferSize 0, which copies nothing.
    if (device == nullptr || (buffer == nullptr && bufferSize != 0)) {
        return kStatusBadHandle;
    }
    // strncpy semantics: the label plus zero padding, unterminated when it fills the buffer.
    for (std::size_t i = 0; i < bufferSize; ++i) {
        // The label "ABC" in a 5-byte buffer gives A, B, C, 0, 0; in a 2-byte buffer it gives A
        // and B with no terminator.
        buffer[i] = i < device->label.size() ? device->label[i] : '\0';
    }
    return kStatusOk;
}

Status RAW_GetSectorSize(DeviceHandle handle, std::uint32_t* bytes) {
    Trace(rawLog(), kTraceInfo, "RAW_GetSectorSize(%d)", handle);
    RawDevice* device = openSlot(handle);
    if (device == nullptr || bytes == nullptr) {
        return kStatusBadHandle;
    }
    *bytes = device->sectorSize;
    return kStatusOk;
}

Status RAW_GetTotalSectors(DeviceHandle handle, std::uint64_t* count) {
    Trace(rawLog(), kTraceInfo, "RAW_GetTotalSectors(%d)", handle);
    RawDevice* device = openSlot(handle);
    if (device == nullptr || count == nullptr) {
        return kStatusBadHandle;
    }
    *count = device->totalSectors;
    return kStatusOk;
}

Status RAW_GetMediaType(DeviceHandle handle, std::uint32_t* mediaType) {
    Trace(rawLog(), kTraceInfo, "RAW_GetMediaType(%d)", handle);
    RawDevice* device = openSlot(handle);
    if (device == nullptr || mediaType == nullptr) {
        return kStatusBadHandle;
    }
    *mediaType = device->mediaType;
    return kStatusOk;
}

Status RAW_ReadSectors(DeviceHandle handle, std::uint64_t firstSector, std::uint32_t count, void* buffer) {
    RawDevice* device = openSlot(handle);
    if (device == nullptr || (buffer == nullptr && count != 0)) {
        return kStatusBadHandle;
    }
    const std::uint64_t sectorSize = device->sectorSize;
    // Rejects a byte offset that would overflow 64 bits or exceed the largest signed offset. With
    // 512-byte sectors, any firstSector above INT64_MAX / 512 fails here without a read; the
    // sector size is nonzero for any open slot.
    if (firstSector > UINT64_MAX / sectorSize || firstSector * sectorSize > static_cast<std::uint64_t>(INT64_MAX)) {
        Trace(rawLog(), kTraceError, "RAW_ReadSectors(%d): SetFilePointer(sector=%I64d) failed with code %d", handle,
              firstSector, EINVAL);
        return kStatusFailed;
    }
    // A short read is reported as a failure: callers rely on status 0 meaning the buffer is filled.
    if (!device->osHandle->readAt(firstSector * sectorSize, buffer, std::size_t{count} * sectorSize)) {
        Trace(rawLog(), kTraceError, "RAW_ReadSectors(%d): ReadFile(%d) failed with code %d", handle, count,
              platform::lastError());
        return kStatusFailed;
    }
    return kStatusOk;
}

Status RAW_CloseDevice(DeviceHandle handle) {
    Trace(rawLog(), kTraceInfo, "RAW_CloseDevice(%d)", handle);
    RawDevice* device = openSlot(handle);
    if (device == nullptr) {
        return kStatusBadHandle;
    }
    *device = RawDevice{};
    return kStatusOk;
}
