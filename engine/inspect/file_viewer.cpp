/*
 * Builds the list of disk units (clusters, sectors or 4096-byte blocks) that hold a file's content
 * for each kind of source, reads them back one at a time for a hex view, and reads whole pictures
 * for display. FileViewer::Open must run first: it fills m_units, m_unitSize, m_fileSize and the
 * aligned buffer that ReadUnit and readRaw use. An NTFS file whose data lives in its record is
 * kept in m_residentData instead and gets no units. HexDump formats the bytes a unit shows, and
 * one extension table serves both IsPictureName and PictureTypeOf.
 */
#include "engine/inspect/file_viewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "engine/content/exfat_data.h"
#include "engine/content/fat_data.h"
#include "engine/content/file_bytes.h"
#include "engine/content/live_files.h"
#include "engine/content/ntfs_data.h"
#include "engine/device/raw_device.h"
#include "engine/device/string_table.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "engine/inspect/search.h"
#include "engine/model/file_table.h"
#include "engine/model/user_interaction.h"
#include "engine/ntfs/cluster_bitmap.h"
#include "engine/ntfs/ntfs_volume.h"

namespace {

// Recycle bin files are read through the live file system and cut into blocks of this size,
// numbered from 0 rather than by disk position.
constexpr std::uint32_t kLiveBlockBytes = 4096;
// Bounds the unit list: recycle bin, FAT and physical files over it are refused as damaged, carved
// NTFS files are cut to it, and exFAT receives it as its limit.
constexpr std::uint64_t kMaxUnits = 100000;

// Ceiling division: 10000 bytes in 4096-byte units is 2 + 1 = 3. Every caller has already refused
// a unit size of 0.
std::uint64_t unitCount(std::uint64_t size, std::uint32_t unitBytes) {
    return size / unitBytes + (size % unitBytes != 0 ? 1 : 0);
}

// A failed query counts as in use, not free.
bool ntfsClusterFree(DeviceHandle device, std::uint64_t cluster) {
    std::uint32_t isFree = 0;
    return IsClusterFree(device, cluster, &isFree) == kStatusOk && isFree != 0;
}

// Reads bytes [offset, offset + out.size()) of a live file; false when the file cannot be read or is
// shorter than offset. A short last block leaves the rest of out as it was.
bool readLiveRange(const FileEntry& entry, std::uint64_t offset, std::span<std::uint8_t> out,
                   std::size_t& got) {
    std::uint64_t position = 0;
    got = 0;
    bool reached = false;
    const bool read =
        ReadLiveFile(entry.driveLetter, entry.livePath, [&](std::span<const std::uint8_t> bytes) {
            // With 3000-byte chunks and offset 8192, the chunk at 6000 ends at 9000 and gives its
            // last 808 bytes from 2192; the next chunk adds 3000 and the one after that the last
            // 288.
            const std::uint64_t end = position + bytes.size();
            if (end > offset && got < out.size()) {
                const std::uint64_t from = offset > position ? offset - position : 0;
                const std::size_t count = std::min<std::size_t>(bytes.size() - from, out.size() - got);
                std::memcpy(out.data() + got, bytes.data() + from, count);
                got += count;
                reached = true;
            }
            position = end;
            return got < out.size();  // stop reading once the block is whole
        });
    // A read that fails after the wanted range began still counts, so a file that breaks off
    // mid-block shows what did arrive.
    return read || reached;
}

}  // namespace

bool FileViewer::Open(const FileEntry& entry, UserDialogs& dialogs) {
    // State from an earlier file is reset first, and every failure below empties the units, so a
    // failed Open leaves no list that ReadUnit could read.
    m_entry = entry;
    m_units.clear();
    m_skipsUsed = false;
    m_resident = false;
    m_residentData.clear();
    m_fileSize = entry.size;
    // An empty file has nothing to list: it is refused with its own message rather than as
    // damaged.
    if (entry.size == 0) {
        dialogs.MessageBox(LoadString(kStrFileEmpty), MessageIcon::kExclamation);
        return false;
    }
    const auto damaged = [&] {
        dialogs.MessageBox(LoadString(kStrFileDamaged), MessageIcon::kExclamation);
        m_units.clear();
        return false;
    };

    // Units here are block indices, not disk positions, and every one is marked free.
    if (entry.source == kSourceRecycleBin) {
        m_unitSize = kLiveBlockBytes;
        const std::uint64_t count = unitCount(entry.size, m_unitSize);
        if (count > kMaxUnits) {
            // A live file's size comes from a hostile index: the list is bounded like the others.
            return damaged();
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            m_units.push_back({i, true});
        }
    } else if (entry.source == kSourceNtfs && entry.firstUnit != 0) {
        if (GetNTFSClusterSize(entry.device, &m_unitSize) != kStatusOk || m_unitSize == 0) {
            return damaged();
        }
        // A carved file's size comes from its own (hostile) header: its units stop at the volume's end.
        std::uint64_t volumeClusters = 0;
        if (GetNTFSTotalClusters(entry.device, &volumeClusters) != kStatusOk ||
            entry.firstUnit >= volumeClusters) {
            return damaged();
        }
        // Unlike the FAT branch, a count over the cap is cut to kMaxUnits rather than refused; the
        // loop also ends at the first unit FileUnits cannot give or one past the volume.
        const std::uint64_t count = std::min(unitCount(entry.size, m_unitSize), kMaxUnits);
        const FileUnits fileUnits(entry);
        std::uint64_t unit = 0;
        for (std::uint64_t i = 0; i < count && fileUnits.At(i, unit) && unit < volumeClusters; ++i) {
            m_units.push_back({unit, ntfsClusterFree(entry.device, unit)});
        }
    } else if (entry.source == kSourceFat || entry.source == kSourcePhysical) {
        const bool fat = entry.source == kSourceFat;
        const Status status = fat ? FAT_GetClusterSize(entry.device, &m_unitSize)
                                  : RAW_GetSectorSize(entry.device, &m_unitSize);
        if (status != kStatusOk || m_unitSize == 0) {
            return damaged();
        }
        std::uint64_t count = unitCount(entry.size, m_unitSize);
        if (count > kMaxUnits) {
            return damaged();
        }
        // A deleted file's size may reach past the volume's end: its units stop there.
        std::uint64_t endUnit = 0;
        const Status extent =
            fat ? FAT_GetClusterCount(entry.device, &endUnit) : RAW_GetTotalSectors(entry.device, &endUnit);
        // With 1000 FAT clusters the valid numbers are 2 to 1001, so endUnit becomes 1002; sector
        // numbers start at 0 and need no shift.
        endUnit += fat ? 2 : 0;  // clusters are numbered from 2
        if (extent != kStatusOk || entry.firstUnit >= endUnit) {
            return damaged();
        }
        // A deleted FAT file's clusters are those its content or the clusters in use tell (a joined
        // carved file's, its runs); other units follow the entry's own.
        std::vector<std::uint64_t> fatClusters;
        if (fat) {
            const DeletedFileRuns runs = FatFileRuns(entry);
            // m_skipsUsed records whether the chosen runs step over clusters that are in use.
            m_skipsUsed = SkipsUsedClusters(runs.choice);
            fatClusters = ClustersOf(runs.runs, count);
        }
        const FileUnits fileUnits(entry);
        // The FAT list is bounded by both count and the number of clusters ClustersOf returned.
        for (std::uint64_t i = 0; i < count && (!fat || i < fatClusters.size()); ++i) {
            std::uint64_t unit = 0;
            if (fat) {
                unit = fatClusters[i];
            } else if (!fileUnits.At(i, unit)) {
                break;
            }
            if (unit >= endUnit) {
                break;
            }
            bool isFree = true;
            if (fat) {
                std::uint64_t next = 0;
                std::uint32_t isEnd = 0;
                // A FAT cluster is free only when its table entry reads and holds 0; every sector
                // of a physical device stays marked free.
                isFree = FAT_GetClusterEntry(entry.device, unit, &next, &isEnd) == kStatusOk && next == 0;
            }
            m_units.push_back({unit, isFree});
        }
    } else if (entry.source == kSourceNtfs) {
        NtfsDataStream stream;
        switch (ReadEntryDataStream(entry, stream)) {
            case DataStreamStatus::kOk:
                break;
            case DataStreamStatus::kNoData:
                dialogs.MessageBox(LoadString(kStrViewerNoData), MessageIcon::kExclamation);
                return false;
            default:
                return damaged();
        }
        // Resident data is kept whole and Open returns before the units and buffer are set up;
        // m_units stays empty, so ReadUnit refuses every index.
        if (stream.resident) {
            m_resident = true;
            m_residentData = stream.residentValue;
            m_fileSize = stream.residentValue.size();
            return true;
        }
        // The stream's data size replaces the entry's size, and it is what ReadUnit trims the last
        // unit by.
        m_fileSize = stream.dataSize;
        if (GetNTFSClusterSize(entry.device, &m_unitSize) != kStatusOk || m_unitSize == 0) {
            return damaged();
        }
        if (stream.compressed) {
            // Compressed data is only announced: its clusters are still listed and shown as
            // stored.
            dialogs.MessageBox(LoadString(kStrViewerCompressed), MessageIcon::kInformation);
        }
        // The stream's runs end where its data does (and inside the volume), so the list is as long
        // as the data, however many clusters the record's runs claim.
        for (const NtfsRun& run : stream.runs) {
            // Sparse runs have no clusters on disk and are left out, so the units after a hole
            // follow straight on in the list.
            if (run.lcn == kSparseLcn || run.length == 0) {
                continue;
            }
            for (std::uint64_t j = 0; j < run.length; ++j) {
                const std::uint64_t cluster = static_cast<std::uint64_t>(run.lcn) + j;
                m_units.push_back({cluster, ntfsClusterFree(entry.device, cluster)});
            }
        }
    } else if (entry.source == kSourceExfat) {
        std::vector<std::pair<std::uint64_t, bool>> clusters;
        RunChoice choice = RunChoice::kConsecutive;
        // ExfatClusterList gives the clusters, their free state, the run choice and the cluster
        // size together, bounded by kMaxUnits.
        if (ExfatClusterList(entry, kMaxUnits, clusters, m_unitSize, &choice) != ExfatDataStatus::kOk ||
            m_unitSize == 0) {
            return damaged();
        }
        m_skipsUsed = SkipsUsedClusters(choice);
        for (const auto& [cluster, isFree] : clusters) {
            m_units.push_back({cluster, isFree});
        }
    } else {
        return damaged();
    }
    // One aligned buffer of a single unit serves every ReadUnit; if it cannot be allocated, Open
    // fails.
    m_buffer = platform::AlignedBuffer(m_unitSize);
    return !m_buffer.empty();
}

bool FileViewer::readRaw(std::uint64_t number, std::uint8_t* out) {
    switch (m_entry.source) {
        case kSourceRecycleBin: {
            std::size_t got = 0;
            // Zeroed first so a short last block leaves zeros past the file's end; at least one
            // byte must arrive for the read to count.
            std::memset(out, 0, m_unitSize);
            return readLiveRange(m_entry, number * kLiveBlockBytes, {out, m_unitSize}, got) && got > 0;
        }
        case kSourceFat:
            return FAT_ReadClusters(m_entry.device, number, 1, out) == kStatusOk;
        case kSourceNtfs:
            return ReadNTFSClusters(m_entry.device, number, 1, out) == kStatusOk;
        case kSourcePhysical:
            return RAW_ReadSectors(m_entry.device, number, 1, out) == kStatusOk;
        case kSourceExfat:
            return EXFAT_ReadClusters(m_entry.device, number, 1, out) == kStatusOk;
        default:
            return false;
    }
}

bool FileViewer::ReadUnit(std::size_t index, std::vector<std::uint8_t>& shown, std::string& label) {
    if (index >= m_units.size() || m_buffer.empty()) {
        return false;
    }
    // Each call reads exactly one unit by its number into the shared buffer; cluster 0x80000001 is
    // labelled -2147483647 below.
    const std::uint64_t number = m_units[index].number;
    if (!readRaw(number, m_buffer.data())) {
        return false;
    }
    std::size_t bytes = m_unitSize;
    const std::uint64_t tail = m_fileSize % m_unitSize;
    // Only the last listed unit is trimmed, to the file size modulo the unit size: 10000 bytes in
    // 4096-byte units shows 1808 bytes of the third unit.
    if (index + 1 == m_units.size() && tail != 0) {
        bytes = static_cast<std::size_t>(tail);
    }
    shown.assign(m_buffer.data(), m_buffer.data() + bytes);
    // The list shows unit numbers as "%d": the low 32 bits, signed.
    label = FormatString(kStrShowingUnit,
                         std::to_string(static_cast<std::int32_t>(static_cast<std::uint32_t>(number))));
    return true;
}

std::string HexDump(const std::vector<std::uint8_t>& bytes, unsigned addressDigits, unsigned bytesPerRow) {
    bytesPerRow = std::max(bytesPerRow, 1u);
    // At least one byte per row, and at most 16 address digits, which keeps each formatted address
    // within the 32-byte cell.
    addressDigits = std::clamp(addressDigits, 1u, 16u);
    std::string out;
    char cell[32];
    for (std::size_t row = 0; row < bytes.size(); row += bytesPerRow) {
        std::snprintf(cell, sizeof cell, "%0*zX  ", static_cast<int>(addressDigits), row);
        out += cell;
        const std::size_t end = std::min(bytes.size(), row + bytesPerRow);
        // A short last row pads each missing byte with two spaces so the text column lines up: 41
        // 42 0A at 4 per row and 4 digits gives "0000  41 42 0A     AB.".
        for (std::size_t i = row; i < row + bytesPerRow; ++i) {
            if (i < end) {
                std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
                out += cell;
            } else {
                out += "  ";
            }
            out += i + 1 < row + bytesPerRow ? " " : "";
        }
        out += "  ";
        for (std::size_t i = row; i < end; ++i) {
            // Only printable ASCII shows as itself; every other byte becomes a dot.
            out += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
        }
        out += '\n';
    }
    return out;
}

namespace {

struct PictureExtension {
    const char* extension;
    PictureType type;
};

// Tried in order as lowercase suffixes; ".pnm" counts as a picture name but gets kUnknown, so
// PictureTypeOf alone cannot tell it from a name that is not a picture.
constexpr PictureExtension kPictureExtensions[] = {
    {".bmp", PictureType::kBmp},  {".jpg", PictureType::kJpeg},  {".jpeg", PictureType::kJpeg},
    {".png", PictureType::kPng},  {".gif", PictureType::kGif},   {".ico", PictureType::kIcon},
    {".tif", PictureType::kTiff}, {".tiff", PictureType::kTiff}, {".tga", PictureType::kTga},
    {".pcx", PictureType::kPcx},  {".wbmp", PictureType::kWbmp}, {".pnm", PictureType::kUnknown},
};

const PictureExtension* pictureExtension(const std::string& name) {
    const std::string lowered = LowerAscii(name);
    for (const auto& candidate : kPictureExtensions) {
        if (lowered.ends_with(candidate.extension)) {
            return &candidate;
        }
    }
    return nullptr;
}

}  // namespace

bool IsPictureName(const std::string& name) {
    return pictureExtension(name) != nullptr;
}

PictureType PictureTypeOf(const std::string& name) {
    const PictureExtension* found = pictureExtension(name);
    return found != nullptr ? found->type : PictureType::kUnknown;
}

bool ReadPicture(const FileEntry& entry, std::vector<std::uint8_t>& out, UserDialogs& dialogs) {
    out.clear();
    // Empties out and releases its memory before the message, so a failed read leaves no bytes
    // behind.
    const auto fail = [&](unsigned stringId) {
        out.clear();
        out.shrink_to_fit();
        dialogs.MessageBox(LoadString(stringId), MessageIcon::kExclamation);
        return false;
    };
    // The entry's size is checked before any reading starts, and the reader's own size again after
    // Open.
    if (entry.size > kMaxPictureBytes) {
        return fail(kStrPictureTooLarge);
    }
    FileByteReader reader;
    // Statuses not listed here let the read go on.
    switch (reader.Open(entry, kMaxPictureBytes)) {
        case FileBytesStatus::kRecordUnreadable:
            return fail(kStrMftRecordUnreadable);
        case FileBytesStatus::kCompressed:
            return fail(kStrPictureCompressed);
        case FileBytesStatus::kFailed:
            return fail(kStrFileReadFailed);
        default:
            break;
    }
    // An NTFS record's own data size may differ from the entry's: the limit bounds it as well.
    if (reader.fileSize() > kMaxPictureBytes) {
        return fail(kStrPictureTooLarge);
    }
    if (reader.ReadAll() != FileBytesStatus::kDone) {
        return fail(kStrFileReadFailed);
    }
    // The reader's bytes are handed to out as one whole file image.
    out = reader.TakeBytes();
    return true;
}
