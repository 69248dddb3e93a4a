#pragma once
// Recognises a FAT or NTFS boot sector and decodes the few facts the system reports for a mounted
// volume (cluster geometry, sizes, label, serial). The engine's own FAT and NTFS readers do their
// full, traced decoding; this is the operating system's view that the drive catalogue and the
// volume-facts queries stand in for.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

enum class FileSystemKind { kFat12, kFat16, kFat32, kNtfs };

struct BootSectorFacts {
    FileSystemKind kind = FileSystemKind::kFat12;
    std::uint32_t bytesPerSector = 0;
    std::uint32_t sectorsPerCluster = 0;
    // The volume's extent: what the boot sector claims, but never more than the device holds, so
    // every walk over its clusters or sectors stops at the device's end.
    std::uint64_t totalSectors = 0;
    std::uint64_t totalClusters = 0;  // clusters of the data area
    std::uint64_t claimedSectors = 0;  // the boot sector's own figure
    std::uint32_t serial = 0;
    std::string bootLabel;  // FAT: the label field of the boot sector, trimmed; NTFS: empty

    // FAT layout
    std::uint32_t reservedSectors = 0;
    std::uint32_t fatCount = 0;
    std::uint32_t fatSectors = 0;
    std::uint32_t rootEntries = 0;
    std::uint32_t rootCluster = 0;  // FAT32
    std::uint64_t firstDataSector = 0;

    // NTFS layout
    std::uint64_t mftCluster = 0;
    std::uint32_t mftRecordSize = 0;
};

// The file-system name GetVolumeInformation reports: "FAT", "FAT32" or "NTFS".
[[nodiscard]] const char* fileSystemName(FileSystemKind kind);

// The MBR partition type that matches a file system (0x01, 0x06, 0x0C, 0x07), for volumes that have
// no MBR entry of their own (GPT partitions, bare volume images, superfloppies).
[[nodiscard]] std::uint8_t matchingPartitionType(FileSystemKind kind);

// Decodes a boot sector of a volume whose device holds deviceBytes. nullopt unless the sector is a
// plausible FAT or NTFS boot sector: the 0x55 0xAA signature, a power-of-two sector size of 512 to
// 4096, a power-of-two cluster factor and a consistent layout. The FAT variant is decided by the
// cluster count alone (fatVariantClusters).
[[nodiscard]] std::optional<BootSectorFacts> decodeBootSector(std::span<const std::uint8_t> sector,
                                                              std::uint64_t deviceBytes = UINT64_MAX);

// The cluster count that decides a FAT volume's variant. It is what the boot sector claims, unless
// the claim is more than the device holds and more than the allocation table (tableBytes) can index
// at the variant it implies: such a size field is damaged (0xFFFFFFFF turns no FAT12 floppy into
// FAT32), and the count is what the device holds. A truncated image keeps its variant: its table
// still fits its claim.
[[nodiscard]] std::uint64_t fatVariantClusters(std::uint64_t claimedClusters, std::uint64_t heldClusters,
                                               std::uint64_t tableBytes);
// 4084 clusters and fewer are FAT12, up to 65524 FAT16, more FAT32.
[[nodiscard]] FileSystemKind fatKindOf(std::uint64_t clusters);

}  // namespace platform
