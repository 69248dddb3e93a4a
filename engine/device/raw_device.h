#pragma once
// Whole physical disks, opened by disk number and read sector by sector (the RAW_ family). Used where
// no file system can be trusted: the physical deep scan, the physical-disk list, recovery from a disk.
// A fixed table of 50 slots; handles are slot indexes; every operation traces to the "RAW" logger.

#include <cstdint>

#include "engine/device/status.h"

constexpr unsigned kRawDeviceSlots = 50;

[[nodiscard]] DeviceHandle RAW_OpenDevice(std::uint8_t diskNumber);
// Copies at most bufferSize characters of the model text; a label that long is not terminated.
[[nodiscard]] Status RAW_GetLabel(DeviceHandle handle, char* buffer, std::uint16_t bufferSize);
[[nodiscard]] Status RAW_GetSectorSize(DeviceHandle handle, std::uint32_t* bytes);
[[nodiscard]] Status RAW_GetTotalSectors(DeviceHandle handle, std::uint64_t* count);
[[nodiscard]] Status RAW_GetMediaType(DeviceHandle handle, std::uint32_t* mediaType);
// Reads count sectors into buffer (count × sector size bytes). Status 0 means the buffer is filled.
[[nodiscard]] Status RAW_ReadSectors(DeviceHandle handle, std::uint64_t firstSector, std::uint32_t count, void* buffer);
[[nodiscard]] Status RAW_CloseDevice(DeviceHandle handle);
