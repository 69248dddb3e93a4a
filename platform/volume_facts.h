#pragma once
// What the system reports for a mounted volume, answered from the drive catalogue: the free-space
// figures, the volume information (label, file-system name, serial), the drive type and the partition
// type byte. Geometry comes from the boot sector alone; the free-cluster count needs a walk of the
// allocation table or the cluster bitmap and is computed on first request, once per volume.
//
// Root paths are given as the engine gives them on Windows: "E:\" (a bare "E:" is accepted too).
// Unknown drives fail with lastError() ENOENT.

#include <cstdint>
#include <string>

namespace platform {

struct DiskFreeSpace {
    std::uint32_t sectorsPerCluster = 0;
    std::uint32_t bytesPerSector = 0;
    std::uint64_t freeClusters = 0;
    std::uint64_t totalClusters = 0;
};

struct VolumeInformation {
    std::string label;
    std::string fileSystemName;  // "FAT", "FAT32", "NTFS", "exFAT"
    std::uint32_t serialNumber = 0;
};

// GetDriveType's answers.
constexpr std::uint32_t kDriveUnknown = 0;
constexpr std::uint32_t kDriveNoRootDir = 1;
constexpr std::uint32_t kDriveRemovable = 2;
constexpr std::uint32_t kDriveFixed = 3;

[[nodiscard]] bool getDiskFreeSpace(const std::string& rootPath, DiskFreeSpace* out);
[[nodiscard]] bool getVolumeInformation(const std::string& rootPath, VolumeInformation* out);
[[nodiscard]] std::uint32_t getDriveType(const std::string& rootPath);
// The MBR partition type byte of the volume's partition; for GPT partitions, bare volume images and
// superfloppies the type that matches its file system. 0 for an unknown drive.
[[nodiscard]] std::uint8_t getPartitionType(const std::string& rootPath);

// Forgets the cached free counts (tests that swap images under the same letter).
void resetVolumeFactsCache();

}  // namespace platform
