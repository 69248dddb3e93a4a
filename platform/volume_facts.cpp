/*
 * Answers Windows-style volume queries for a drive-letter root path: free space, label with serial
 * and file system name, drive type and partition type. Each query looks the letter up in
 * DriveCatalogue, and a path with no catalogued letter fails with ENOENT. Free space and the label
 * come from the volume's own on-disk structures, read through DeviceFile. Free space scans the
 * whole FAT allocation table in 1 MiB chunks, or the NTFS $Bitmap's data runs cluster by cluster;
 * exFAT counting and labels are delegated. Both results are cached per (source path, offset) and
 * filled independently, until resetVolumeFactsCache clears them.
 */
#include "platform/volume_facts.h"

#include <bit>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/exfat_facts.h"
#include "platform/le_reader.h"
#include "platform/text.h"

namespace platform {

namespace {

// One MiB, the size of each window the FAT table is read through.
constexpr std::size_t kChunkBytes = 1 << 20;

struct CachedFacts {
    std::optional<std::uint64_t> freeClusters;
    std::optional<std::string> label;
};

// Keyed by (source, offset): a letter can be re-attached to another image in tests.
std::map<std::pair<std::string, std::uint64_t>, CachedFacts>& cache() {
    // Built on first use and kept for the process's life.
    static std::map<std::pair<std::string, std::uint64_t>, CachedFacts> facts;
    return facts;
}

const Volume* volumeOf(const std::string& rootPath) {
    // A letter of 0 means the path names no drive letter, which is treated like an unknown letter.
    const char letter = driveLetterOf(rootPath);
    const Volume* volume = letter != 0 ? DriveCatalogue::instance().volume(letter) : nullptr;
    if (volume == nullptr) {
        setLastError(ENOENT);
    }
    return volume;
}

std::unique_ptr<DeviceFile> openVolume(const Volume& volume) {
    return DeviceFile::open(volume.sourcePath, volume.offset, volume.length);
}

// Counts zero entries of the first allocation table for clusters 2 .. totalClusters + 1.
std::uint64_t countFreeFatClusters(DeviceFile& device, const BootSectorFacts& f) {
    // The first table starts after the reserved sectors: 32 reserved sectors of 512 bytes put it
    // at byte 16384.
    const std::uint64_t tableStart = std::uint64_t{f.reservedSectors} * f.bytesPerSector;
    const std::uint64_t tableBytes = std::uint64_t{f.fatSectors} * f.bytesPerSector;
    // Data clusters are numbered from 2, so a volume of 1000 clusters is scanned from cluster 2
    // through 1001.
    const std::uint64_t lastCluster = f.totalClusters + 1;
    std::uint64_t free = 0;
    std::vector<std::uint8_t> chunk;
    // UINT64_MAX marks that no chunk has been loaded yet.
    std::uint64_t chunkStart = UINT64_MAX;
    auto byteAt = [&](std::uint64_t offset, bool& ok) -> std::uint8_t {
        if (offset >= tableBytes) {
            // An entry past the table's end ends the count, so clusters the table cannot describe
            // are never counted as free.
            ok = false;
            return 0;
        }
        if (chunkStart == UINT64_MAX || offset < chunkStart || offset >= chunkStart + chunk.size()) {
            // Windows are aligned to 1 MiB within the table and the last one is shorter: offset
            // 1,500,000 loads the window starting at 1,048,576.
            chunkStart = offset / kChunkBytes * kChunkBytes;
            chunk.assign(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkBytes, tableBytes - chunkStart)), 0);
            if (!device.readAt(tableStart + chunkStart, chunk.data(), chunk.size())) {
                ok = false;
                return 0;
            }
        }
        return chunk[offset - chunkStart];
    };
    for (std::uint64_t cluster = 2; cluster <= lastCluster; ++cluster) {
        bool ok = true;
        std::uint32_t entry = 0;
        switch (f.kind) {
            case FileSystemKind::kFat12: {
                // FAT12 entries take 1.5 bytes, so cluster 5 sits at offset 7; an odd cluster
                // takes the upper 12 bits of the 16-bit pair, an even one the lower 12.
                const std::uint64_t offset = cluster + cluster / 2;
                const std::uint32_t pair = byteAt(offset, ok) | (std::uint32_t{byteAt(offset + 1, ok)} << 8);
                entry = (cluster & 1) ? pair >> 4 : pair & 0xFFF;
                break;
            }
            case FileSystemKind::kFat16:
                // FAT16 entries are two little-endian bytes at twice the cluster number.
                entry = byteAt(cluster * 2, ok) | (std::uint32_t{byteAt(cluster * 2 + 1, ok)} << 8);
                break;
            default:
                // Every other kind is read as four little-endian bytes, assembled from the highest
                // byte down, and only the low 28 bits are kept.
                for (int i = 3; i >= 0; --i) {
                    entry = (entry << 8) | byteAt(cluster * 4 + static_cast<unsigned>(i), ok);
                }
                entry &= 0x0FFFFFFF;
                break;
        }
        if (!ok) {
            // A read failure or the end of the table stops the scan, and the free clusters seen so
            // far are returned.
            break;
        }
        free += entry == 0 ? 1 : 0;
    }
    return free;
}

// The system's own view of an NTFS volume: MFT record n from the $MFT's first extent (records 0 to
// 15 always live there), with its update-sequence fix-ups applied.
std::optional<std::vector<std::uint8_t>> readSystemRecord(DeviceFile& device, const BootSectorFacts& f,
                                                          std::uint64_t n) {
    const std::uint64_t clusterSize = std::uint64_t{f.sectorsPerCluster} * f.bytesPerSector;
    std::vector<std::uint8_t> record(f.mftRecordSize);
    // With 4096-byte clusters, 1024-byte records and mftCluster 786432, record 6 is read from byte
    // 3221225472 + 6144.
    if (!device.readAt(f.mftCluster * clusterSize + n * f.mftRecordSize, record.data(), record.size())) {
        return std::nullopt;
    }
    LeReader r(record);
    if (r.u32(0) != 0x454C4946) {  // "FILE"
        return std::nullopt;
    }
    const std::uint16_t usaOffset = r.u16(4);
    const std::uint16_t usaCount = r.u16(6);
    // The first word of the update-sequence array is the sequence number, and the words after it
    // are the saved last two bytes of each 512-byte sector.
    const std::uint16_t usn = r.u16(usaOffset);
    for (std::uint32_t i = 1; i < usaCount; ++i) {
        // For a 1024-byte record with usaCount 3, the checked words sit at 510 and 1022 and are
        // replaced by array words 1 and 2.
        const std::uint64_t end = std::uint64_t{i} * 512 - 2;
        if (!r.fits(end, 2) || r.u16(end) != usn) {
            // A sector whose last word differs from the sequence number makes the whole record
            // unusable.
            return std::nullopt;
        }
        record[end] = r.u8(usaOffset + 2 * i);
        record[end + 1] = r.u8(usaOffset + 2 * i + 1);
    }
    if (!r.ok()) {
        // The reads above go through r, and its ok() is checked once here before the record is
        // trusted.
        return std::nullopt;
    }
    return record;
}

// The first attribute of a type in a record, as an offset; nullopt when absent or malformed.
std::optional<std::uint32_t> findSystemAttribute(const std::vector<std::uint8_t>& record, std::uint32_t type) {
    LeReader r(record);
    std::uint32_t position = r.u16(0x14);
    // The walk starts at the u16 at 0x14 and may not pass the u32 at 0x18, clamped to the buffer's
    // size.
    const std::uint32_t used = std::min<std::uint32_t>(r.u32(0x18), static_cast<std::uint32_t>(record.size()));
    while (r.ok() && position + 8 <= used) {
        const std::uint32_t attrType = r.u32(position);
        const std::uint32_t length = r.u32(position + 4);
        // The end marker, a zero length or a length running past the used bytes stops the walk, so
        // it can neither loop forever nor leave the record.
        if (attrType == 0xFFFFFFFF || length == 0 || length > used - position) {
            return std::nullopt;
        }
        if (attrType == type) {
            return position;
        }
        position += length;
    }
    return std::nullopt;
}

std::string ntfsLabel(DeviceFile& device, const BootSectorFacts& f) {
    const auto record = readSystemRecord(device, f, 3);
    const auto attr = record ? findSystemAttribute(*record, 0x60) : std::nullopt;
    if (!attr) {
        return {};
    }
    LeReader r(*record);
    // The value is resident: its length is at +0x10 and its offset from the attribute's start at
    // +0x14, and it is converted from UTF-16LE.
    const std::uint32_t valueLength = r.u32(*attr + 0x10);
    const std::uint16_t valueOffset = r.u16(*attr + 0x14);
    const auto value = r.sub(std::uint64_t{*attr} + valueOffset, valueLength);
    return r.ok() ? utf16leToUtf8(value) : std::string();
}

std::uint64_t countFreeNtfsClusters(DeviceFile& device, const BootSectorFacts& f) {
    const auto record = readSystemRecord(device, f, 6);  // $Bitmap
    const auto attr = record ? findSystemAttribute(*record, 0x80) : std::nullopt;
    if (!attr) {
        return 0;
    }
    LeReader r(*record);
    // A byte 0 at +8 marks a resident value, which has no run list to follow.
    if (r.u8(*attr + 8) == 0) {
        return 0;  // a resident bitmap does not occur on a real volume
    }
    const std::uint64_t clusterSize = std::uint64_t{f.sectorsPerCluster} * f.bytesPerSector;
    const std::uint64_t attrLength = r.u32(*attr + 4);
    // The run list starts at the u16 offset at +0x20 within the attribute and ends at the
    // attribute's length.
    std::uint64_t position = *attr + std::uint64_t{r.u16(*attr + 0x20)};
    const std::uint64_t end = *attr + attrLength;
    // Only totalClusters bits are counted, so padding bits after the last cluster are ignored.
    std::uint64_t bitsLeft = f.totalClusters;
    std::uint64_t used = 0;
    std::int64_t lcn = 0;
    std::vector<std::uint8_t> chunk;
    while (r.ok() && position < end && bitsLeft > 0) {
        const std::uint8_t header = r.u8(position);
        // The low nibble gives the width of the run length and the high nibble the width of the
        // offset: header 0x31 means a 1-byte length and a 3-byte offset.
        const unsigned lengthWidth = header & 0x0F;
        const unsigned offsetWidth = header >> 4;
        if (header == 0 || lengthWidth == 0 || lengthWidth > 8 || offsetWidth > 8 ||
            position + 1 + lengthWidth + offsetWidth > end) {
            break;
        }
        const std::uint64_t runLength = r.read(position + 1, lengthWidth);
        std::uint64_t rawOffset = r.read(position + 1 + lengthWidth, offsetWidth);
        if (offsetWidth > 0 && offsetWidth < 8 && (rawOffset >> (8 * offsetWidth - 1)) != 0) {
            // A 1-byte offset of 0xF0 becomes -16, moving the run back 16 clusters.
            rawOffset |= ~std::uint64_t{0} << (8 * offsetWidth);  // sign-extend
        }
        position += 1 + lengthWidth + offsetWidth;
        if (offsetWidth == 0) {
            continue;  // sparse: a bitmap never has holes
        }
        // Each run's offset is relative to the previous run's start, beginning from 0.
        lcn += static_cast<std::int64_t>(rawOffset);
        if (lcn < 0 || static_cast<std::uint64_t>(lcn) >= f.totalClusters || runLength > f.totalClusters) {
            break;
        }
        for (std::uint64_t c = 0; c < runLength && bitsLeft > 0; ++c) {
            chunk.assign(static_cast<std::size_t>(clusterSize), 0);
            if (!device.readAt((static_cast<std::uint64_t>(lcn) + c) * clusterSize, chunk.data(), chunk.size())) {
                // A failed cluster read makes the whole count 0.
                return 0;
            }
            for (std::uint8_t byte : chunk) {
                if (bitsLeft >= 8) {
                    used += static_cast<std::uint64_t>(std::popcount(byte));
                    bitsLeft -= 8;
                } else {
                    // Only the low bits of the last byte count: with 3 bits left the mask is
                    // 0b111.
                    used += static_cast<std::uint64_t>(std::popcount(static_cast<unsigned>(byte & ((1u << bitsLeft) - 1))));
                    bitsLeft = 0;
                    break;
                }
            }
        }
    }
    // Free is total minus set bits, clamped at 0.
    return used <= f.totalClusters ? f.totalClusters - used : 0;
}

// operator[] creates an empty entry the first time a volume is queried.
CachedFacts& cachedFactsOf(const Volume& volume) { return cache()[{volume.sourcePath, volume.offset}]; }

}  // namespace

bool getDiskFreeSpace(const std::string& rootPath, DiskFreeSpace* out) {
    const Volume* volume = volumeOf(rootPath);
    if (volume == nullptr) {
        return false;
    }
    const BootSectorFacts& f = volume->facts;
    CachedFacts& cached = cachedFactsOf(*volume);
    // Only a failed open leaves the count unset; a count that came out 0 because of a read failure
    // is cached like any other.
    if (!cached.freeClusters) {
        auto device = openVolume(*volume);
        if (!device) {
            return false;
        }
        switch (f.kind) {
            case FileSystemKind::kNtfs:
                cached.freeClusters = countFreeNtfsClusters(*device, f);
                break;
            case FileSystemKind::kExfat:
                cached.freeClusters = countFreeExfatClusters(*device, f);
                break;
            default:
                // FAT12, FAT16, FAT32 and any other kind go through the allocation-table scan.
                cached.freeClusters = countFreeFatClusters(*device, f);
                break;
        }
    }
    out->sectorsPerCluster = f.sectorsPerCluster;
    out->bytesPerSector = f.bytesPerSector;
    out->totalClusters = f.totalClusters;
    out->freeClusters = *cached.freeClusters;
    return true;
}

bool getVolumeInformation(const std::string& rootPath, VolumeInformation* out) {
    const Volume* volume = volumeOf(rootPath);
    if (volume == nullptr) {
        return false;
    }
    CachedFacts& cached = cachedFactsOf(*volume);
    if (!cached.label) {
        if (volume->facts.kind == FileSystemKind::kNtfs) {
            auto device = openVolume(*volume);
            // An unreadable device caches an empty label, which is not retried until the cache is
            // reset.
            cached.label = device ? ntfsLabel(*device, volume->facts) : std::string();
        } else if (volume->facts.kind == FileSystemKind::kExfat) {
            auto device = openVolume(*volume);
            cached.label = device ? exfatLabel(*device, volume->facts) : std::string();
        } else {
            // FAT labels come from the boot sector, read in the OEM code page.
            cached.label = oemToUtf8({reinterpret_cast<const std::uint8_t*>(volume->facts.bootLabel.data()),
                                      volume->facts.bootLabel.size()});
        }
    }
    out->label = *cached.label;
    out->fileSystemName = fileSystemName(volume->facts.kind);
    out->serialNumber = volume->facts.serial;
    return true;
}

std::uint32_t getDriveType(const std::string& rootPath) {
    const Volume* volume = volumeOf(rootPath);
    if (volume == nullptr) {
        return kDriveNoRootDir;
    }
    // Only the Volume's removable flag decides between the two answers.
    return volume->removable ? kDriveRemovable : kDriveFixed;
}

std::uint8_t getPartitionType(const std::string& rootPath) {
    const Volume* volume = volumeOf(rootPath);
    // 0 for an unknown letter.
    return volume != nullptr ? volume->partitionType : 0;
}

// Clears both the counts and the labels of every volume, so the next query reads the disk again.
void resetVolumeFactsCache() { cache().clear(); }

}  // namespace platform
