#pragma once
// Reads a disk's partition table: MBR primary entries, the chain of logical partitions inside an
// extended partition, and GPT. Every walk is bounded (entry counts, a visited set for the extended
// chain) and every entry is clipped to the disk, because the table comes from a hostile disk.

#include <cstdint>
#include <vector>

namespace platform {

class DeviceFile;

enum class PartitionScheme { kNone, kMbr, kGpt };

struct PartitionEntry {
    std::uint64_t firstByte = 0;
    std::uint64_t byteLength = 0;
    std::uint8_t mbrType = 0;  // the MBR type byte; 0 for GPT entries
    bool logical = false;      // inside an extended partition
};

struct PartitionTable {
    PartitionScheme scheme = PartitionScheme::kNone;
    std::vector<PartitionEntry> partitions;  // in table order: primaries, then logicals
};

[[nodiscard]] PartitionTable readPartitionTable(DeviceFile& disk, std::uint32_t sectorSize);

}  // namespace platform
