#pragma once
// The system's view of an exFAT volume: recognition by its boot region, and the free-cluster count and
// label a mounted volume reports. The engine's own exFAT reader (engine/exfat) does the full, traced
// decoding; this stands below it for the drive catalogue and the volume-facts queries.
//
// An exFAT boot region is 12 sectors: the boot sector, 8 extended boot sectors, the OEM parameters, a
// reserved sector and a sector filled with the checksum of the 11 before it. A backup region follows
// it at sector 12 and stands in when the main one is damaged.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/boot_sector.h"

namespace platform {

class DeviceFile;

constexpr std::uint32_t kExfatBootRegionSectors = 12;

// The boot-region checksum over the first 11 sectors of region (sectorBytes each); the volume flags
// and percent-in-use bytes of the boot sector are left out, as they change while the volume is used.
[[nodiscard]] std::uint32_t exfatBootChecksum(std::span<const std::uint8_t> region,
                                              std::uint32_t sectorBytes);

// Decodes a whole boot region (12 sectors). nullopt unless it is a sound exFAT boot region: the jump
// and "EXFAT   " name, the must-be-zero block, sector shift 9 to 12, cluster size at most 32 MiB, one
// or two allocation tables, a layout that fits the volume length, a root directory inside the heap,
// and the checksum sector matching.
[[nodiscard]] std::optional<BootSectorFacts> decodeExfatBootRegion(std::span<const std::uint8_t> region);

// Whether the sector is an exFAT boot sector by its name alone (sound or not).
[[nodiscard]] bool looksLikeExfat(std::span<const std::uint8_t> sector);

// Recognises the exFAT volume at offset of device: the main boot region, else the backup region.
[[nodiscard]] std::optional<BootSectorFacts> probeExfatVolume(DeviceFile& device, std::uint64_t offset);

// Free clusters by the allocation bitmap (its clusters taken as consecutive, as formatters write it);
// 0 when the bitmap cannot be found or read. Label from the root directory's label entry, UTF-8.
// device reads the volume itself (offset 0 = its first sector).
[[nodiscard]] std::uint64_t countFreeExfatClusters(DeviceFile& device, const BootSectorFacts& facts);
[[nodiscard]] std::string exfatLabel(DeviceFile& device, const BootSectorFacts& facts);

}  // namespace platform
