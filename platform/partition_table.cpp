/*
 * Builds a PartitionTable from a disk's first sector. A protective GPT entry sends the read to the
 * GPT header and entry array. Otherwise it reads the four MBR primary entries and walks the chain
 * of EBRs inside the first extended partition. readSector and addClipped are the shared helpers:
 * every read goes through a whole-sector buffer, and every entry becomes byte offsets clipped to
 * DeviceFile::length(). Malformed input yields fewer entries or an empty table rather than an
 * error.
 */
#include "platform/partition_table.h"

#include <array>
#include <set>
#include <vector>

#include "platform/device_file.h"
#include "platform/le_reader.h"

namespace platform {

namespace {

constexpr std::uint8_t kGptProtective = 0xEE;
constexpr unsigned kMaxLogicalPartitions = 128;
constexpr std::uint32_t kMaxGptEntries = 1024;

bool isExtended(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool readSector(DeviceFile& disk, std::uint64_t lba, std::uint32_t sectorSize, std::vector<std::uint8_t>& out) {
    out.assign(sectorSize, 0);
    // This guard keeps lba * sectorSize from overflowing 64 bits. The buffer is already zeroed
    // when it fails.
    if (lba > UINT64_MAX / sectorSize) {
        return false;
    }
    return disk.readAt(lba * sectorSize, out.data(), out.size());
}

// Adds a partition clipped to the disk; entries that start past the end or are empty are dropped.
void addClipped(PartitionTable& table, const DeviceFile& disk, std::uint64_t firstLba, std::uint64_t sectors,
                std::uint32_t sectorSize, std::uint8_t type, bool logical) {
    // Starting at or below length/sectorSize keeps first within the disk, so first never
    // overflows. sectors * sectorSize is computed only when it fits in room. For example, with a
    // 2048-sector disk of 512-byte sectors, an entry at LBA 2000 with 100 sectors is cut to 48
    // sectors, 24,576 bytes.
    if (sectors == 0 || firstLba > disk.length() / sectorSize) {
        return;
    }
    const std::uint64_t first = firstLba * sectorSize;
    const std::uint64_t room = disk.length() - first;
    const std::uint64_t length = sectors > room / sectorSize ? room : sectors * sectorSize;
    // A start exactly at the end of the disk leaves no room and is dropped.
    if (length == 0) {
        return;
    }
    table.partitions.push_back({first, length, type, logical});
}

void readLogicalChain(PartitionTable& table, DeviceFile& disk, std::uint32_t sectorSize, std::uint64_t extendedLba) {
    std::set<std::uint64_t> visited;
    std::vector<std::uint8_t> sector;
    std::uint64_t ebrLba = extendedLba;
    for (unsigned count = 0; count < kMaxLogicalPartitions; ++count) {
        // The visited set stops a chain that loops back to an EBR already read, and the counter
        // caps the walk at 128 EBRs.
        if (!visited.insert(ebrLba).second || !readSector(disk, ebrLba, sectorSize, sector)) {
            return;
        }
        LeReader r(sector);
        if (r.u8(0x1FE) != 0x55 || r.u8(0x1FF) != 0xAA) {
            return;
        }
        // Entry 1 is the logical partition, relative to this EBR; entry 2 links to the next EBR,
        // relative to the start of the extended partition.
        const std::uint8_t type = r.u8(0x1BE + 4);
        const std::uint64_t start = r.u32(0x1BE + 8);
        const std::uint64_t sectors = r.u32(0x1BE + 12);
        if (type != 0 && !isExtended(type)) {
            // An extended partition whose first EBR is at LBA 2048 and whose entry 1 starts at 63
            // yields a logical partition at LBA 2111.
            addClipped(table, disk, ebrLba + start, sectors, sectorSize, type, true);
        }
        const std::uint8_t nextType = r.u8(0x1CE + 4);
        const std::uint64_t nextStart = r.u32(0x1CE + 8);
        // A zero link would point back at the extended partition's first EBR, so it ends the chain
        // like a non-extended type does.
        if (!isExtended(nextType) || nextStart == 0) {
            return;
        }
        // With the extended partition at LBA 2048 and a link of 4096, the next EBR is read at LBA
        // 6144.
        ebrLba = extendedLba + nextStart;
    }
}

bool readGpt(PartitionTable& table, DeviceFile& disk, std::uint32_t sectorSize) {
    std::vector<std::uint8_t> header;
    if (!readSector(disk, 1, sectorSize, header)) {
        return false;
    }
    LeReader r(header);
    // Only the eight signature bytes are compared; the string's terminating zero is not.
    static constexpr char kSignature[] = "EFI PART";
    for (int i = 0; i < 8; ++i) {
        if (r.u8(i) != static_cast<std::uint8_t>(kSignature[i])) {
            return false;
        }
    }
    const std::uint64_t entriesLba = r.u64(0x48);
    const std::uint32_t entryCount = r.u32(0x50);
    const std::uint32_t entrySize = r.u32(0x54);
    // This caps the entry array at 1024 entries of at most 4096 bytes, so at most 4 MiB is read.
    if (!r.ok() || entrySize < 128 || entrySize > 4096 || entryCount > kMaxGptEntries) {
        return false;
    }
    // The scheme is fixed as GPT once the header is valid. An unreadable entry array below then
    // still returns true, keeping GPT with no partitions instead of falling back to MBR.
    table.scheme = PartitionScheme::kGpt;
    const std::uint64_t bytes = std::uint64_t{entryCount} * entrySize;
    // Rounds up to whole sectors: 128 entries of 128 bytes are 16,384 bytes, or 32 sectors of 512
    // bytes.
    const std::uint64_t sectors = (bytes + sectorSize - 1) / sectorSize;
    std::vector<std::uint8_t> entries(sectors * sectorSize);
    if (entriesLba > UINT64_MAX / sectorSize ||
        !disk.readAt(entriesLba * sectorSize, entries.data(), entries.size())) {
        return true;
    }
    LeReader e(entries);
    for (std::uint32_t i = 0; i < entryCount; ++i) {
        const std::uint64_t base = std::uint64_t{i} * entrySize;
        const std::uint64_t typeLow = e.u64(base);
        const std::uint64_t typeHigh = e.u64(base + 8);
        const std::uint64_t firstLba = e.u64(base + 32);
        const std::uint64_t lastLba = e.u64(base + 40);
        // A type GUID with both halves zero marks an unused slot in the GPT layout. The last LBA
        // is inclusive, hence the + 1 below.
        if (!e.ok() || (typeLow == 0 && typeHigh == 0) || lastLba < firstLba) {
            continue;
        }
        addClipped(table, disk, firstLba, lastLba - firstLba + 1, sectorSize, 0, false);
    }
    return true;
}

}  // namespace

PartitionTable readPartitionTable(DeviceFile& disk, std::uint32_t sectorSize) {
    PartitionTable table;
    std::vector<std::uint8_t> mbr;
    // Sector sizes below 512 cannot hold the MBR's entries and signature, so the table stays
    // kNone.
    if (sectorSize < 512 || !readSector(disk, 0, sectorSize, mbr)) {
        return table;
    }
    LeReader r(mbr);
    if (r.u8(0x1FE) != 0x55 || r.u8(0x1FF) != 0xAA) {
        return table;
    }
    std::array<std::uint8_t, 4> types{};
    for (int i = 0; i < 4; ++i) {
        types[i] = r.u8(0x1BE + 16 * i + 4);
    }
    for (auto type : types) {
        // Any of the four slots may carry the protective type. A GPT header that fails validation
        // falls through to reading the MBR.
        if (type == kGptProtective && readGpt(table, disk, sectorSize)) {
            return table;
        }
    }
    table.scheme = PartitionScheme::kMbr;
    std::uint64_t extendedLba = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t entry = 0x1BE + 16 * i;
        const std::uint64_t start = r.u32(entry + 8);
        const std::uint64_t sectors = r.u32(entry + 12);
        if (types[i] == 0) {
            continue;
        }
        if (isExtended(types[i])) {
            // Only the first extended entry's start is kept. Because 0 means none, an extended
            // entry starting at LBA 0 is skipped.
            if (extendedLba == 0) {
                extendedLba = start;
            }
            continue;
        }
        addClipped(table, disk, start, sectors, sectorSize, types[i], false);
    }
    if (extendedLba != 0) {
        readLogicalChain(table, disk, sectorSize, extendedLba);
    }
    return table;
}

}  // namespace platform
