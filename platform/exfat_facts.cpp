/*
 * Recognises an exFAT volume and reads the free-cluster count and label it reports.
 * probeExfatVolume reads the main 12-sector boot region, or the backup region after it, and
 * decodeExfatBootRegion checks it and fills BootSectorFacts. Those facts then drive
 * countFreeExfatClusters and exfatLabel, which follow the root directory's cluster chain through
 * the first allocation table in walkRoot. The decoder stores the FAT's sector offset in
 * reservedSectors and the cluster heap's in firstDataSector, and fatEntry and clusterOffset rely
 * on exactly those two fields.
 */
#include "platform/exfat_facts.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "platform/device_file.h"
#include "platform/le_reader.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;  // the largest directory exFAT allows
constexpr std::uint32_t kFatEndOfChain = 0xFFFFFFFF;
constexpr std::uint32_t kFatBadCluster = 0xFFFFFFF7;

// For example, 8 sectors per cluster of 512 bytes gives 4096.
std::uint64_t clusterBytes(const BootSectorFacts& f) {
    return std::uint64_t{f.sectorsPerCluster} * f.bytesPerSector;
}

// Cluster numbers start at 2, so with 100 clusters the valid numbers are 2 to 101.
bool validCluster(const BootSectorFacts& f, std::uint64_t cluster) {
    return cluster >= 2 && cluster < f.totalClusters + 2;
}

// Example: heap at sector 2048, 512-byte sectors and 4096-byte clusters put cluster 5 at 1048576 +
// 3 × 4096 = 1060864.
std::uint64_t clusterOffset(const BootSectorFacts& f, std::uint64_t cluster) {
    return f.firstDataSector * f.bytesPerSector + (cluster - 2) * clusterBytes(f);
}

// The allocation-table entry of a cluster; kFatEndOfChain when it cannot be read.
std::uint32_t fatEntry(DeviceFile& device, const BootSectorFacts& f, std::uint64_t cluster) {
    std::uint8_t bytes[4] = {};
    // reservedSectors holds the FAT's sector offset, and entries are 4 bytes each. For example,
    // offset 24 at 512 bytes puts cluster 5's entry at 12288 + 20 = 12308.
    const std::uint64_t offset = std::uint64_t{f.reservedSectors} * f.bytesPerSector + cluster * 4;
    if (!device.readAt(offset, bytes, sizeof bytes)) {
        return kFatEndOfChain;
    }
    return LeReader(bytes).u32(0);
}

// Calls visit(entry bytes) for each 32-byte entry of the root directory until it returns false or the
// directory ends. The root is always a chain in the allocation table; the walk is bounded by the
// largest directory exFAT allows and by the cluster count, so a looping chain ends.
template <typename Visit>
void walkRoot(DeviceFile& device, const BootSectorFacts& f, Visit visit) {
    const std::uint64_t size = clusterBytes(f);
    // With 4096-byte clusters the limit is 65537 clusters, unless the volume has fewer clusters
    // than that.
    const std::uint64_t maxClusters = std::min<std::uint64_t>(kMaxDirectoryBytes / size + 1, f.totalClusters);
    std::vector<std::uint8_t> cluster(static_cast<std::size_t>(size));
    std::uint64_t current = f.rootCluster;
    for (std::uint64_t n = 0; n < maxClusters && validCluster(f, current); ++n) {
        if (!device.readAt(clusterOffset(f, current), cluster.data(), cluster.size())) {
            return;
        }
        for (std::size_t at = 0; at + 32 <= cluster.size(); at += 32) {
            // Type byte 0 marks the end of the directory, so it ends the whole walk, not only this
            // cluster.
            if (cluster[at] == 0x00 || !visit(std::span<const std::uint8_t>(cluster).subspan(at, 32))) {
                return;
            }
        }
        const std::uint32_t next = fatEntry(device, f, current);
        // Values 0 and 1, or values past the heap, fail validCluster in the loop condition and end
        // the walk there.
        if (next == kFatEndOfChain || next >= kFatBadCluster) {
            return;
        }
        current = next;
    }
}

}  // namespace

std::uint32_t exfatBootChecksum(std::span<const std::uint8_t> region, std::uint32_t sectorBytes) {
    std::uint32_t checksum = 0;
    // Clamped to the region's size, so a short region is summed only as far as it goes.
    const std::size_t end = std::min<std::size_t>(region.size(), std::size_t{sectorBytes} * 11);
    for (std::size_t i = 0; i < end; ++i) {
        if (i == 106 || i == 107 || i == 112) {
            continue;  // volume flags and percent in use
        }
        // Rotates the sum right by one bit, then adds the byte. For example, a sum of 3 and a byte
        // of 0x10 give 0x80000000 + 1 + 0x10 = 0x80000011.
        checksum = ((checksum & 1) ? 0x80000000u : 0u) + (checksum >> 1) + region[i];
    }
    return checksum;
}

bool looksLikeExfat(std::span<const std::uint8_t> sector) {
    static constexpr std::uint8_t kName[8] = {'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
    return sector.size() >= 11 && std::equal(kName, kName + 8, sector.begin() + 3);
}

std::optional<BootSectorFacts> decodeExfatBootRegion(std::span<const std::uint8_t> region) {
    LeReader r(region);
    // Reads beyond a short region return 0, so those comparisons fail. r.ok() also rejects a
    // region too short to reach offset 0x1FF.
    if (!looksLikeExfat(region) || r.u8(0) != 0xEB || r.u8(1) != 0x76 || r.u8(2) != 0x90 ||
        r.u8(0x1FE) != 0x55 || r.u8(0x1FF) != 0xAA || !r.ok()) {
        return std::nullopt;
    }
    // Bytes 0x0B to 0x3F must all be zero, where a FAT volume keeps its BIOS parameter block.
    const auto mustBeZero = r.sub(0x0B, 0x40 - 0x0B);
    if (std::any_of(mustBeZero.begin(), mustBeZero.end(), [](std::uint8_t b) { return b != 0; })) {
        return std::nullopt;
    }
    const std::uint64_t volumeLength = r.u64(0x48);
    const std::uint32_t fatOffset = r.u32(0x50);
    const std::uint32_t fatLength = r.u32(0x54);
    const std::uint32_t heapOffset = r.u32(0x58);
    const std::uint32_t clusterCount = r.u32(0x5C);
    const std::uint32_t rootCluster = r.u32(0x60);
    const std::uint32_t serial = r.u32(0x64);
    const unsigned sectorShift = r.u8(0x6C);
    const unsigned clusterShift = r.u8(0x6D);
    const unsigned fatCount = r.u8(0x6E);
    // The clusterShift limit caps a cluster at 2^25 bytes. At sectorShift 9, clusterShift can be
    // at most 16.
    if (!r.ok() || sectorShift < 9 || sectorShift > 12 || clusterShift > 25 - sectorShift || fatCount < 1 ||
        fatCount > 2) {
        return std::nullopt;
    }
    const std::uint32_t sectorBytes = 1u << sectorShift;
    // The region must hold 12 sectors of the size it declares. A region read as 512-byte sectors
    // cannot decode a 4096-byte-sector volume.
    if (region.size() < std::size_t{sectorBytes} * kExfatBootRegionSectors) {
        return std::nullopt;
    }
    // Every field below is 32-bit on disk; sums are taken in 64 bits so a hostile layout cannot wrap.
    const std::uint64_t heapSectors = std::uint64_t{clusterCount} << clusterShift;
    // The FAT starts at sector 24 or later, and all FAT copies end before the heap. The heap fits
    // the volume, and the table holds clusterCount + 2 four-byte entries (1000 clusters need 4008
    // bytes, so at least 8 sectors of 512). The root cluster lies in the heap.
    if (fatOffset < 24 || fatLength == 0 ||
        std::uint64_t{fatOffset} + std::uint64_t{fatLength} * fatCount > heapOffset || clusterCount == 0 ||
        clusterCount > 0xFFFFFFF5u || heapOffset + heapSectors > volumeLength ||
        std::uint64_t{fatLength} * sectorBytes < (std::uint64_t{clusterCount} + 2) * 4 || rootCluster < 2 ||
        rootCluster > std::uint64_t{clusterCount} + 1) {
        return std::nullopt;
    }
    const std::uint32_t checksum = exfatBootChecksum(region, sectorBytes);
    LeReader sums(region.subspan(std::size_t{sectorBytes} * 11, sectorBytes));
    // Every 4-byte word of sector 11 must repeat the checksum.
    for (std::uint32_t at = 0; at < sectorBytes; at += 4) {
        if (sums.u32(at) != checksum) {
            return std::nullopt;
        }
    }
    BootSectorFacts facts;
    facts.kind = FileSystemKind::kExfat;
    facts.bytesPerSector = sectorBytes;
    facts.sectorsPerCluster = 1u << clusterShift;
    facts.totalSectors = volumeLength;
    facts.totalClusters = clusterCount;
    facts.serial = serial;
    // reservedSectors and firstDataSector receive the FAT and heap sector offsets, which fatEntry
    // and clusterOffset read back.
    facts.reservedSectors = fatOffset;
    facts.fatCount = fatCount;
    facts.fatSectors = fatLength;
    facts.rootCluster = rootCluster;
    facts.firstDataSector = heapOffset;
    return facts;
}

std::optional<BootSectorFacts> probeExfatVolume(DeviceFile& device, std::uint64_t offset) {
    const auto readRegion = [&](std::uint64_t at,
                                std::uint32_t sectorBytes) -> std::optional<BootSectorFacts> {
        std::vector<std::uint8_t> region(std::size_t{sectorBytes} * kExfatBootRegionSectors);
        if (!device.readAt(at, region.data(), region.size())) {
            return std::nullopt;
        }
        auto facts = decodeExfatBootRegion(region);
        // The region's length and checksum span depend on the sector size, so a decode is kept
        // only when its sector size matches the size the region was read at.
        return facts && facts->bytesPerSector == sectorBytes ? facts : std::nullopt;
    };
    std::uint8_t first[512] = {};
    if (device.readAt(offset, first, sizeof first) && looksLikeExfat(first)) {
        // The sector shift at 0x6C fixes how much of the main region to read.
        const unsigned shift = first[0x6C];
        if (shift >= 9 && shift <= 12) {
            if (auto facts = readRegion(offset, 1u << shift)) {
                return facts;
            }
        }
    }
    // The main region is damaged (or gone): the backup starts at sector 12, whatever the sector size.
    for (std::uint32_t sectorBytes = 512; sectorBytes <= 4096; sectorBytes *= 2) {
        // The backup starts 12 sectors in, so at 4096-byte sectors it is 49152 bytes past offset.
        // Sizes are tried from 512 to 4096.
        if (auto facts =
                readRegion(offset + std::uint64_t{sectorBytes} * kExfatBootRegionSectors, sectorBytes)) {
            facts->backupBootRegion = true;
            return facts;
        }
    }
    return std::nullopt;
}

std::uint64_t countFreeExfatClusters(DeviceFile& device, const BootSectorFacts& f) {
    std::uint64_t bitmapCluster = 0;
    std::uint64_t bitmapLength = 0;
    walkRoot(device, f, [&](std::span<const std::uint8_t> entry) {
        // Type 0x81 is the allocation bitmap entry, with its first cluster at byte 20 and its byte
        // length at byte 24. Only the first such entry is used.
        if (entry[0] != 0x81) {
            return true;
        }
        LeReader r(entry);
        bitmapCluster = r.u32(20);
        bitmapLength = r.u64(24);
        return false;
    });
    // One bit per cluster, rounded up: 1000 clusters need 125 bytes and 1001 need 126.
    const std::uint64_t neededBytes = (f.totalClusters + 7) / 8;
    if (!validCluster(f, bitmapCluster) || bitmapLength < neededBytes) {
        return 0;
    }
    std::uint64_t used = 0;
    // The bitmap is read in chunks of at most 1 MiB.
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t done = 0; done < neededBytes;) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), neededBytes - done));
        if (!device.readAt(clusterOffset(f, bitmapCluster) + done, chunk.data(), count)) {
            return 0;
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::uint32_t byte = chunk[i];
            const std::uint64_t firstBit = (done + i) * 8;
            // Example: with 1001 clusters, byte 125 starts at bit 1000, so the mask (1 << 1) - 1
            // keeps only bit 0.
            if (firstBit + 8 > f.totalClusters) {
                byte &= (1u << (f.totalClusters - firstBit)) - 1;  // bits past the last cluster
            }
            used += static_cast<std::uint64_t>(std::popcount(byte));
        }
        done += count;
    }
    // A count above the total yields 0 rather than wrapping.
    return used <= f.totalClusters ? f.totalClusters - used : 0;
}

std::string exfatLabel(DeviceFile& device, const BootSectorFacts& f) {
    std::string label;
    walkRoot(device, f, [&](std::span<const std::uint8_t> entry) {
        if (entry[0] != 0x83) {
            return true;
        }
        // Type 0x83 is the volume label entry. Byte 1 gives the length in UTF-16 units, capped at
        // 11, and the units start at byte 2, so at most 24 of the 32 bytes are read.
        const std::size_t characters = std::min<std::size_t>(entry[1], 11);
        label = utf16leToUtf8(entry.subspan(2, characters * 2));
        return false;
    });
    return label;
}

}  // namespace platform
