/*
 * Recognises a boot sector as NTFS or FAT and reads its geometry. decodeBootSector checks the 0x55
 * 0xAA signature and then chooses a decoder by the OEM name; every field is read through LeReader.
 * Each decoder rejects implausible values, keeps the boot sector's own sector count in
 * claimedSectors and cuts totalSectors and totalClusters to what deviceBytes can hold. For FAT,
 * the 12, 16 or 32 variant comes from a cluster count that fatVariantClusters picks from the
 * claimed and held counts.
 */
#include "platform/boot_sector.h"

#include <algorithm>
#include <bit>

#include "platform/le_reader.h"

namespace platform {

namespace {

// Passes only powers of two within [low, high]: 512 and 4096 pass, while 0 and 1536 fail.
bool isPowerOfTwoIn(std::uint32_t value, std::uint32_t low, std::uint32_t high) {
    return value >= low && value <= high && std::has_single_bit(value);
}

// Trailing spaces and NULs are dropped, so "NO NAME    " becomes "NO NAME"; spaces inside the text
// stay.
std::string trimmedField(std::span<const std::uint8_t> bytes) {
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

std::optional<BootSectorFacts> decodeNtfs(LeReader& r, std::uint64_t deviceBytes) {
    BootSectorFacts facts;
    facts.kind = FileSystemKind::kNtfs;
    facts.bytesPerSector = r.u16(0x0B);
    const std::uint8_t clusterByte = r.u8(0x0D);
    // Cluster sizes above 64 KiB store a negative shift count (0xF4 = 2^12 sectors).
    if (clusterByte <= 0x80) {
        facts.sectorsPerCluster = clusterByte;
    } else {
        // 0xF4 gives shift 12, so 4096 sectors; a shift of 16 or more yields 0, which the check
        // below rejects.
        const unsigned shift = 256u - clusterByte;
        facts.sectorsPerCluster = shift < 16 ? (1u << shift) : 0;
    }
    facts.totalSectors = r.u64(0x28);
    facts.mftCluster = r.u64(0x30);
    const std::int8_t recordByte = r.s8(0x40);
    facts.serial = r.u32(0x48);
    // All the fields above are used only once the reader reports ok() after the reads.
    if (!r.ok() || !isPowerOfTwoIn(facts.bytesPerSector, 512, 4096) ||
        !isPowerOfTwoIn(facts.sectorsPerCluster, 1, 4096) || facts.totalSectors == 0) {
        return std::nullopt;
    }
    const std::uint64_t clusterSize = std::uint64_t{facts.sectorsPerCluster} * facts.bytesPerSector;
    // A negative byte is a shift: -10 gives 1024 bytes, and only shifts 9 to 16 (512 to 65536
    // bytes) pass. A positive byte counts clusters: 1 with 4096-byte clusters gives 4096.
    if (recordByte < 0) {
        const int shift = -recordByte;
        if (shift < 9 || shift > 16) {
            return std::nullopt;
        }
        facts.mftRecordSize = 1u << shift;
    } else {
        const std::uint64_t size = clusterSize * static_cast<std::uint64_t>(recordByte);
        if (size == 0 || size > 65536) {
            return std::nullopt;
        }
        facts.mftRecordSize = static_cast<std::uint32_t>(size);
    }
    // The $MFT must lie inside what the boot sector describes; the extent is then cut to the device.
    if (facts.mftCluster >= facts.totalSectors / facts.sectorsPerCluster) {
        return std::nullopt;
    }
    facts.claimedSectors = facts.totalSectors;
    // A 1 GiB image with 512-byte sectors holds 2097152 sectors, so a larger claimed count is cut
    // to that.
    facts.totalSectors = std::min(facts.totalSectors, deviceBytes / facts.bytesPerSector);
    facts.totalClusters = facts.totalSectors / facts.sectorsPerCluster;
    return facts;
}

std::optional<BootSectorFacts> decodeFat(LeReader& r, std::uint64_t deviceBytes) {
    BootSectorFacts facts;
    const std::uint8_t jump = r.u8(0);
    facts.bytesPerSector = r.u16(0x0B);
    facts.sectorsPerCluster = r.u8(0x0D);
    facts.reservedSectors = r.u16(0x0E);
    facts.fatCount = r.u8(0x10);
    facts.rootEntries = r.u16(0x11);
    const std::uint16_t totalSectors16 = r.u16(0x13);
    const std::uint8_t media = r.u8(0x15);
    const std::uint16_t fatSectors16 = r.u16(0x16);
    const std::uint32_t totalSectors32 = r.u32(0x20);
    const std::uint32_t fatSectors32 = r.u32(0x24);
    facts.rootCluster = r.u32(0x2C);
    // Requires a jump opcode as the first byte, 1 to 4 FATs and a media byte of 0xF0 or at least
    // 0xF8.
    if (!r.ok() || (jump != 0xEB && jump != 0xE9) || !isPowerOfTwoIn(facts.bytesPerSector, 512, 4096) ||
        !isPowerOfTwoIn(facts.sectorsPerCluster, 1, 128) || facts.reservedSectors == 0 || facts.fatCount == 0 ||
        facts.fatCount > 4 || (media != 0xF0 && media < 0xF8)) {
        return std::nullopt;
    }
    // The 16-bit field wins when it is nonzero; otherwise the 32-bit field is used.
    facts.fatSectors = fatSectors16 != 0 ? fatSectors16 : fatSectors32;
    facts.totalSectors = totalSectors16 != 0 ? totalSectors16 : totalSectors32;
    // Rounded up to whole sectors: 224 entries of 32 bytes with 512-byte sectors give 14 sectors,
    // and 0 entries give 0.
    const std::uint64_t rootDirSectors =
        (std::uint64_t{facts.rootEntries} * 32 + facts.bytesPerSector - 1) / facts.bytesPerSector;
    // For example, 1 reserved sector plus 2 FATs of 9 sectors plus 14 root sectors puts the data
    // area at sector 33.
    facts.firstDataSector =
        facts.reservedSectors + std::uint64_t{facts.fatCount} * facts.fatSectors + rootDirSectors;
    if (facts.fatSectors == 0 || facts.totalSectors <= facts.firstDataSector) {
        return std::nullopt;
    }
    const std::uint64_t claimedClusters =
        (facts.totalSectors - facts.firstDataSector) / facts.sectorsPerCluster;
    const std::uint64_t heldSectors = deviceBytes / facts.bytesPerSector;
    // A device that ends before the data area holds no clusters.
    const std::uint64_t heldClusters = heldSectors > facts.firstDataSector
                                           ? (heldSectors - facts.firstDataSector) / facts.sectorsPerCluster
                                           : 0;
    facts.kind = fatKindOf(fatVariantClusters(claimedClusters, heldClusters,
                                              std::uint64_t{facts.fatSectors} * facts.bytesPerSector));
    facts.claimedSectors = facts.totalSectors;
    facts.totalSectors = std::min(facts.totalSectors, heldSectors);
    facts.totalClusters = std::min(claimedClusters, heldClusters);
    const bool fat32 = facts.kind == FileSystemKind::kFat32;
    // The extended boot record (signature 0x29) holds serial and label at different places on FAT32.
    const std::uint64_t ext = fat32 ? 0x40 : 0x24;
    // The serial sits at ext+3 and an 11-byte label at ext+7; the label "NO NAME" counts as none.
    if (r.u8(ext + 2) == 0x29) {
        facts.serial = r.u32(ext + 3);
        facts.bootLabel = trimmedField(r.sub(ext + 7, 11));
        if (facts.bootLabel == "NO NAME") {
            facts.bootLabel.clear();
        }
    }
    // Checked again because the extended-record reads come after the first check.
    return r.ok() ? std::optional(facts) : std::nullopt;
}

}  // namespace

// 4084 clusters give FAT12, 4085 give FAT16 and 65525 give FAT32.
FileSystemKind fatKindOf(std::uint64_t clusters) {
    if (clusters < 4085) {
        return FileSystemKind::kFat12;
    }
    return clusters < 65525 ? FileSystemKind::kFat16 : FileSystemKind::kFat32;
}

std::uint64_t fatVariantClusters(std::uint64_t claimedClusters, std::uint64_t heldClusters,
                                 std::uint64_t tableBytes) {
    // When the device holds every claimed cluster, the claimed count decides.
    if (claimedClusters <= heldClusters) {
        return claimedClusters;
    }
    // Entries the table holds at the claimed variant's width; clusters are numbered from 2.
    std::uint64_t entries = 0;
    switch (fatKindOf(claimedClusters)) {
        case FileSystemKind::kFat12:
            // 12-bit entries pack 2 into 3 bytes: a 4608-byte table holds 3072 entries.
            entries = tableBytes * 2 / 3;
            break;
        case FileSystemKind::kFat16:
            entries = tableBytes / 2;
            break;
        default:
            entries = tableBytes / 4;
            break;
    }
    const std::uint64_t indexable = entries > 2 ? entries - 2 : 0;
    // The claimed count stands only if the table can index it. Claimed 70000, held 30000 and a
    // 140000-byte table give 35000 entries and 34998 indexable, so 30000 decides and the result is
    // FAT16.
    return claimedClusters <= indexable ? claimedClusters : heldClusters;
}

// FAT12 and FAT16 share the name "FAT"; a value outside the enumerators yields "".
const char* fileSystemName(FileSystemKind kind) {
    switch (kind) {
        case FileSystemKind::kFat12:
        case FileSystemKind::kFat16:
            return "FAT";
        case FileSystemKind::kFat32:
            return "FAT32";
        case FileSystemKind::kNtfs:
            return "NTFS";
    }
    return "";
}

// The partition type byte written for each kind; 0 for a value outside the enumerators.
std::uint8_t matchingPartitionType(FileSystemKind kind) {
    switch (kind) {
        case FileSystemKind::kFat12:
            return 0x01;
        case FileSystemKind::kFat16:
            return 0x06;
        case FileSystemKind::kFat32:
            return 0x0C;
        case FileSystemKind::kNtfs:
            return 0x07;
    }
    return 0;
}

std::optional<BootSectorFacts> decodeBootSector(std::span<const std::uint8_t> sector,
                                                std::uint64_t deviceBytes) {
    LeReader r(sector);
    // Bytes 510 and 511 must hold the 0x55 0xAA boot signature.
    if (r.u8(0x1FE) != 0x55 || r.u8(0x1FF) != 0xAA || !r.ok()) {
        return std::nullopt;
    }
    static constexpr std::uint8_t kNtfsOem[8] = {'N', 'T', 'F', 'S', ' ', ' ', ' ', ' '};
    const auto oem = r.sub(3, 8);
    // Only the exact 8-byte OEM name "NTFS    " at offset 3 selects NTFS; any other sector is
    // tried as FAT, whose own checks reject non-FAT data.
    if (std::equal(oem.begin(), oem.end(), kNtfsOem)) {
        return decodeNtfs(r, deviceBytes);
    }
    return decodeFat(r, deviceBytes);
}

}  // namespace platform
