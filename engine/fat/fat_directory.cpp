#include "engine/fat/fat_directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <string>
#include <unordered_map>

#include "engine/device/trace.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "platform/le_reader.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kEntrySize = 32;
// The largest directory FAT allows.
constexpr std::uint64_t kMaxDirectoryEntries = 65536;
constexpr std::size_t kLongNameChars = 260;
constexpr std::size_t kCharsPerPiece = 13;
// A long name has at most 20 pieces on disk; this reader keeps 16 and drops a longer run whole.
constexpr unsigned kMaxNamePiecesOnDisk = 20;
constexpr unsigned kMaxLongNamePieces = 16;
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kKanjiMark = 0x05;
// Long-name entries: the last piece's order byte carries this flag; orders count down to 1.
constexpr std::uint8_t kLastPieceFlag = 0x40;

// Handle numbers are process-wide: one map for all volumes, one counter that starts at 1 and is
// incremented before each use.
std::unordered_map<std::uint32_t, FatFileHandle> g_fileHandles;
std::uint32_t g_handleCounter = 1;

Logger* fatLog() {
    static Logger* logger = GetLogger("FAT");
    return logger;
}

// A new record under the next free number. The map can never hold 2^32 records, so the search for
// a free number ends.
std::uint32_t newFileHandle() {
    do {
        ++g_handleCounter;
    } while (g_fileHandles.contains(g_handleCounter));
    g_fileHandles.emplace(g_handleCounter, FatFileHandle{});
    return g_handleCounter;
}

// Reads one directory cluster into half of the volume's directory buffer. A cluster that cannot be
// read leaves zeros, which end the directory there: keeping the previous content would return another
// directory's entries as this one's.
void loadDirCluster(FatVolume* volume, std::uint64_t cluster, unsigned half, std::uint64_t* mark) {
    std::uint8_t* target = volume->dirBuffer.data() + std::size_t{half} * volume->clusterSize;
    const Status status = __ReadSectors(volume, __GetFirstSectorOfCluster(volume, cluster),
                                        volume->clusterSize / volume->bytesPerSector, target);
    if (status != kStatusOk) {
        std::memset(target, 0, volume->clusterSize);
        *mark = kNoDirCluster;  // a later walk tries the read again
        return;
    }
    *mark = cluster;
}

// The characters a short name inside a deleted directory may hold; anything else means the cluster
// no longer holds directory entries.
bool isValidShortNameByte(std::uint8_t byte) {
    if (byte >= 0x80 || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9')) {
        return true;
    }
    static constexpr std::string_view kAllowed = " $%'-_@~`!(){}^#&";
    return kAllowed.find(static_cast<char>(byte)) != std::string_view::npos;
}

// Copies up to count characters of a long-name entry from offset, stopping at the first 0xFFFF
// filler. True when all count characters were copied.
bool copyLongNameChars(platform::LeReader& entry, std::uint64_t offset, unsigned count, char16_t* out,
                       unsigned* copied) {
    for (unsigned i = 0; i < count; ++i) {
        const std::uint16_t unit = entry.u16(offset + 2 * i);
        if (unit == 0xFFFF) {
            return false;
        }
        out[(*copied)++] = static_cast<char16_t>(unit);
    }
    return true;
}

// Copies text into the fixed name field, cut at a character boundary so that it fits with its
// terminating zero.
void storeName(FatFileInfo* info, const std::string& text) {
    std::size_t length = std::min(text.size(), kFatNameSize - 1);
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(info->name, text.data(), length);
    info->name[length] = '\0';
}

// The part of an 8.3 name up to its first blank. Windows NT marks an all-lower-case part with a flag
// instead of a long name (0x0C bit 0x08 for the name, 0x10 for the extension); the flag only applies
// to a part of plain ASCII, so a double-byte OEM character is never split by it. skipFirst leaves a
// deleted entry's 0xE5 out of that test: it stands in for a character that was there.
std::string shortNamePart(std::span<const std::uint8_t> bytes, bool lowerCase, bool skipFirst) {
    std::string part;
    for (std::uint8_t byte : bytes) {
        if (byte == ' ') {
            break;
        }
        part += static_cast<char>(byte);
    }
    const auto first = skipFirst && !part.empty() ? part.begin() + 1 : part.begin();
    if (lowerCase &&
        std::all_of(first, part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::transform(first, part.end(), first,
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    }
    return part;
}

// NAME.EXT from the raw 8.3 bytes (NAME alone for a directory, so "." and ".." stay as they are).
// The OEM bytes are converted to UTF-8, except a deleted entry's 0xE5, which is handed out raw for
// the scan to replace: converted together with the next byte it would form a double-byte character.
// A first byte 0x05 stands for a real 0xE5 (the lead byte of many double-byte characters), which the
// entry cannot hold without reading as deleted.
std::string shortName(std::span<const std::uint8_t> entry, bool isDirectory) {
    std::array<std::uint8_t, 11> name{};
    std::copy_n(entry.begin(), name.size(), name.begin());
    const bool deleted = name[0] == kDeletedMark;
    if (name[0] == kKanjiMark) {
        name[0] = kDeletedMark;
    }
    const std::uint8_t caseFlags = entry[0x0C];
    std::string raw = shortNamePart(std::span(name).first(8), (caseFlags & 0x08) != 0, deleted);
    if (!isDirectory) {
        raw += '.';
        raw += shortNamePart(std::span(name).subspan(8, 3), (caseFlags & 0x10) != 0, false);
    }
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
    if (deleted && !raw.empty()) {
        return std::string(1, raw[0]) + platform::oemToUtf8(bytes.subspan(1));
    }
    return platform::oemToUtf8(bytes);
}

// The checksum of an 8.3 name that each of its long-name entries carries at 0x0D.
std::uint8_t shortNameChecksum(std::span<const std::uint8_t> name11) {
    std::uint8_t sum = 0;
    for (std::uint8_t byte : name11.first(11)) {
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
    }
    return sum;
}

// Whether the long-name pieces gathered (all carrying checksum) belong to this short entry. A live
// entry's checksum is compared as it stands. A deleted one lost its first byte, and every value of
// that byte gives a different checksum: the one that matches must be a byte a short name may start
// with, or the pieces are left over from another name.
bool longNameBelongs(std::span<const std::uint8_t> entry, std::uint8_t checksum) {
    std::array<std::uint8_t, 11> name{};
    std::copy_n(entry.begin(), name.size(), name.begin());
    if (name[0] != kDeletedMark) {
        return shortNameChecksum(name) == checksum;
    }
    for (unsigned first = 0; first < 256; ++first) {
        name[0] = static_cast<std::uint8_t>(first);
        if (shortNameChecksum(name) == checksum) {
            return first == kKanjiMark ||
                   (first != ' ' && first != kDeletedMark && isValidShortNameByte(name[0]));
        }
    }
    return false;
}

// A long-name piece as every writer leaves it: attribute byte 0x0F exactly, type 0, first cluster
// 0, and an order of 1 to 20 (0x40 marks the last) or the deleted mark.
bool isLongNamePiece(std::span<const std::uint8_t> entry) {
    const std::uint8_t order = entry[0];
    const bool orderValid = order == kDeletedMark || ((order & 0xA0) == 0 && (order & 0x1F) >= 1 && (order & 0x1F) <= 20);
    return orderValid && entry[0x0B] == 0x0F && entry[0x0C] == 0 && entry[0x1A] == 0 && entry[0x1B] == 0;
}

bool isValidDosDateTime(std::uint16_t date, std::uint16_t time) {
    if (date == 0 && time == 0) {
        return true;  // never set
    }
    const unsigned month = (date >> 5) & 0x0F;
    const unsigned day = date & 0x1F;
    return month >= 1 && month <= 12 && day >= 1 && (time >> 11) <= 23 && ((time >> 5) & 0x3F) <= 59 &&
           (time & 0x1F) <= 29;
}

// "." or ".." padded with blanks.
bool isDotEntryName(std::span<const std::uint8_t> entry) {
    const std::size_t dots = entry[1] == '.' ? 2 : 1;
    return entry[0] == '.' && std::all_of(entry.begin() + static_cast<std::ptrdiff_t>(dots), entry.begin() + 11,
                                          [](std::uint8_t b) { return b == ' '; });
}

// A short entry as a writer leaves it on this volume; dot is set for "." and "..".
bool isPlausibleShortEntry(const FatVolume& volume, std::span<const std::uint8_t> entry, bool* dot) {
    platform::LeReader r(entry);
    // The single-byte fields first: on data they fail almost always, and cost least.
    const std::uint8_t attributes = entry[0x0B];
    if ((attributes & 0xC8) != 0 || (entry[0x0C] & ~0x18) != 0 || !isValidDosDateTime(r.u16(0x18), r.u16(0x16))) {
        return false;
    }
    *dot = isDotEntryName(entry);
    if (!*dot) {
        const std::uint8_t first = entry[0];
        if (first == ' ' ||
            !std::all_of(entry.begin() + 1, entry.begin() + 11, isValidShortNameByte) ||
            !(first == kDeletedMark || first == kKanjiMark || isValidShortNameByte(first))) {
            return false;
        }
    }
    const std::uint16_t high = r.u16(0x14);
    if (volume.fatType != kFat32 && high != 0) {
        return false;
    }
    const std::uint64_t cluster = (std::uint64_t{high} << 16) | r.u16(0x1A);
    const bool inside = cluster >= 2 && cluster - 2 < volume.clusterCount;
    const std::uint32_t size = r.u32(0x1C);
    if ((attributes & 0x10) != 0) {
        return size == 0 && (inside || (*dot && cluster == 0));
    }
    return (size == 0 && cluster == 0) ||
           (inside && size <= (volume.clusterCount - (cluster - 2)) * std::uint64_t{volume.clusterSize});
}

}  // namespace

std::size_t FatOpenFileHandleCount() {
    return g_fileHandles.size();
}

Status __PopulateClusterChain(FatFileHandle& record) {
    Trace(fatLog(), kTraceInfo, "__PopulateClusterChain()");
    // One work array for every chain, allocated once: chains are rebuilt for every entry of a walk.
    static std::vector<std::uint64_t> work(kMaxClusterChainSize);
    record.clusters.clear();
    if (record.isDeleted == 0) {
        std::uint32_t size = 0;
        const Status status = FAT_GetClusterChainSize(record.volume, record.firstCluster, &size);
        if (status != kStatusOk) {
            return status;
        }
        if (size > kMaxClusterChainSize) {
            Trace(fatLog(), kTraceError,
                  "__PopulateClusterChain(): FAT_GetClusterChainSize() returned %d > MAX_CLUSTER_CHAIN_SIZE",
                  size);
            return kStatusFailed;
        }
        std::fill_n(work.begin(), size, 0);
        record.clusters.push_back(record.firstCluster);
        if (FAT_GetClusterChain(record.volume, record.firstCluster, work.data(), size) != kStatusOk) {
            return kStatusFailed;  // the first cluster alone: a partial list
        }
        record.clusters.insert(record.clusters.end(), work.begin(), work.begin() + size);
        return kStatusOk;
    }
    if (record.isDirectory != 0) {
        work[0] = 0;
        if (FAT_GetClusterChain(record.volume, record.firstCluster, work.data(), 1) != kStatusOk) {
            Trace(fatLog(), kTraceError, "__PopulateClusterChain(): FAT_GetClusterChain() failed");
            return kStatusFailed;
        }
        if (work[0] != 0) {
            Trace(fatLog(), kTraceWarning,
                  "__PopulateClusterChain(): ClusterChain[0] must be zero for deleted files");
            return kStatusFailed;
        }
        // A deleted folder's chain is gone from the table; like its files, its content is taken to
        // follow its first cluster, through the clusters that are still free, up to the largest
        // directory FAT allows (65,536 entries). The walk ends at the end mark or at the first entry
        // that is not one, so a folder of one cluster reads as before; one of several is not cut to
        // its first cluster's entries.
        record.clusters.push_back(record.firstCluster);
        const FatVolume* volume = FatVolumeOf(record.volume);
        const std::uint64_t maxClusters =
            volume != nullptr && volume->clusterSize != 0 ? (kMaxDirectoryEntries * kEntrySize) / volume->clusterSize : 1;
        for (std::uint64_t next = record.firstCluster + 1; record.clusters.size() < maxClusters; ++next) {
            std::uint64_t entry = 0;
            if (FAT_GetClusterChain(record.volume, next, &entry, 1) != kStatusOk || entry != 0) {
                break;
            }
            record.clusters.push_back(next);
        }
        return kStatusOk;
    }
    // A deleted file's content is assumed to follow its first cluster; that is the scan's business.
    record.clusters.push_back(record.firstCluster);
    return kStatusOk;
}

Status FAT_OpenRootDirectory(DeviceHandle volumeHandle, std::uint32_t* directoryHandle) {
    Trace(fatLog(), kTraceInfo, "FAT_OpenRootDirectory()");
    FatVolume* volume = FatVolumeOf(volumeHandle);
    if (volume == nullptr || directoryHandle == nullptr) {
        return kStatusBadHandle;
    }
    const std::uint32_t handle = newFileHandle();
    FatFileHandle& record = g_fileHandles[handle];
    record.volume = volumeHandle;
    record.isRoot = 1;
    *directoryHandle = handle;
    if (volume->fatType != kFat32) {
        record.rootBuffer =
            platform::AlignedBuffer(std::size_t{volume->bytesPerSector} * volume->rootDirSectors);
        if (!record.rootBuffer.empty() &&
            __ReadSectors(volume, __GetRootDirSecNum(volume), volume->rootDirSectors,
                          record.rootBuffer.data()) != kStatusOk) {
            // Not reported: an unreadable root directory reads as empty.
            std::memset(record.rootBuffer.data(), 0, record.rootBuffer.size());
        }
    } else {
        record.firstCluster = volume->rootCluster;
        record.isDirectory = 1;
        (void)__PopulateClusterChain(record);
    }
    return kStatusOk;
}

Status FAT_GetNextFile(std::uint32_t directoryHandle, FatFileInfo* info) {
    Trace(fatLog(), kTraceInfo, "FAT_GetNextFile()");
    const auto found = g_fileHandles.find(directoryHandle);
    if (found == g_fileHandles.end() || info == nullptr) {
        return kStatusBadHandle;
    }
    FatFileHandle& dir = found->second;
    FatVolume* volume = FatVolumeOf(dir.volume);
    if (volume == nullptr) {
        return kStatusBadHandle;  // the volume was closed under this handle
    }

    // The entries held in memory: the fixed root directory, or the current directory cluster and the
    // next one (a long name may run on into it). The walk below never leaves this span.
    std::span<const std::uint8_t> held;
    std::uint64_t position = 0;
    if (dir.isRoot != 0 && volume->fatType != kFat32) {
        if (std::uint64_t{dir.nextEntry} * kEntrySize / volume->bytesPerSector >= volume->rootDirSectors) {
            return kStatusNotFound;
        }
        held = dir.rootBuffer.span();
        position = std::uint64_t{dir.nextEntry} * kEntrySize;
    } else {
        const std::uint32_t perCluster = volume->clusterSize / kEntrySize;
        if (perCluster == 0) {
            return kStatusFailed;  // a cluster smaller than one entry holds no directory
        }
        const std::uint64_t k = dir.nextEntry / perCluster;
        const std::uint64_t j = dir.nextEntry % perCluster;
        if (k >= dir.clusters.size()) {
            Trace(fatLog(), kTraceError, "FAT_GetNextFile(): cluster=%d greater than a root dir cluster size",
                  k);
            return kStatusBadHandle;
        }
        const std::uint64_t current = dir.clusters[k];
        const std::uint64_t next = k + 1 < dir.clusters.size() ? dir.clusters[k + 1] : 0;
        if (volume->dirFirstCluster != current) {
            loadDirCluster(volume, current, 0, &volume->dirFirstCluster);
        }
        if (next != 0 && volume->dirSecondCluster != next) {
            loadDirCluster(volume, next, 1, &volume->dirSecondCluster);
        }
        // Without a next cluster the second half holds some other directory's bytes: stop before it.
        held = std::span<const std::uint8_t>(volume->dirBuffer.data(),
                                             std::size_t{volume->clusterSize} * (next != 0 ? 2 : 1));
        position = j * kEntrySize;
        if (dir.isRoot == 0 && dir.isBlock == 0 && dir.nextEntry <= 1 && position + kEntrySize <= held.size()) {
            // The dot entries tell a deleted directory's intact first cluster from a reused one.
            if (dir.nextEntry == 0 && held[position] != '.') {
                Trace(fatLog(), kTraceError, "FAT_GetNextFile(): first entry of a folder must be \".\"");
                return kStatusFailed;
            }
            if (dir.nextEntry == 1 && (held[position] != '.' || held[position + 1] != '.')) {
                Trace(fatLog(), kTraceError,
                      "FAT_GetNextFile(): second entry of a folder dir must be \"..\"");
                return kStatusFailed;
            }
        }
    }

    std::memset(info->name, 0, sizeof info->name);
    std::array<char16_t, kLongNameChars> longName{};
    unsigned pieces = 0;
    std::uint8_t runChecksum = 0;
    // The order the next live piece must carry (0: the run has ended), when the last piece was live.
    bool orderKnown = false;
    unsigned expectedOrder = 0;
    bool runComplete = true;  // the run began with the name's last piece
    const auto dropLongName = [&] {
        pieces = 0;
        longName.fill(0);
        std::memset(info->name, 0, sizeof info->name);
    };
    // Adds one long-name piece to the name gathered. atBlockStart: the piece opens a lone block, and
    // the pieces before it are lost.
    const auto gatherPiece = [&](std::span<const std::uint8_t> bytes, bool atBlockStart) {
        if (pieces >= kMaxLongNamePieces) {
            dropLongName();
            return;
        }
        platform::LeReader entry(bytes);
        // Pieces of one name share the checksum of its short name, and live ones count their order
        // down to 1; a piece that breaks the run starts a new one, so pieces left over from an older
        // name never prefix this one.
        const std::uint8_t order = bytes[0];
        const bool live = order != kDeletedMark;
        const bool startsRun = live && (order & kLastPieceFlag) != 0;
        if (pieces > 0 && (startsRun || bytes[0x0D] != runChecksum ||
                           (live && orderKnown && (order & 0x3F) != expectedOrder))) {
            dropLongName();
        }
        if (pieces == 0) {
            runChecksum = bytes[0x0D];
        }
        orderKnown = live;
        expectedOrder = live && (order & 0x3F) > 1 ? (order & 0x3F) - 1 : 0;
        if (pieces > 0) {
            // Pieces come last-first on disk: what was gathered moves back to make room.
            std::copy_backward(longName.begin(), longName.end() - kCharsPerPiece, longName.end());
        }
        unsigned copied = 0;
        if (copyLongNameChars(entry, 0x01, 5, longName.data(), &copied) &&
            copyLongNameChars(entry, 0x0E, 6, longName.data(), &copied)) {
            (void)copyLongNameChars(entry, 0x1C, 2, longName.data(), &copied);
        }
        if (pieces == 0) {
            // A run must begin with the name's last piece: a live one says so, a deleted one is only
            // in doubt at the start of a lone block, where the pieces before it are lost (a full
            // piece there may be the middle of a name; the last piece is rarely full).
            runComplete = live ? startsRun : copied < kCharsPerPiece || !atBlockStart;
        }
        ++pieces;
    };
    if (dir.isBlock != 0 && dir.nextEntry == 0) {
        // The pieces that ended the directory's cluster before this block begin the first name.
        const std::span<const std::uint8_t> carried(dir.carriedPieces);
        for (std::size_t at = 0; carried.size() - at >= kEntrySize; at += kEntrySize) {
            gatherPiece(carried.subspan(at, kEntrySize), false);
        }
    }
    for (;; position += kEntrySize) {
        if (position > held.size() || held.size() - position < kEntrySize) {
            return kStatusNotFound;  // the end of the entries held: a full root, or a run of long names
        }
        const auto bytes = held.subspan(position, kEntrySize);
        platform::LeReader entry(bytes);
        if (bytes[0] == 0x00) {
            return kStatusNotFound;
        }
        const std::uint8_t attributes = bytes[0x0B];
        if ((attributes & 0x3F) == 0x0F) {
            // Deleted long names are gathered too: their characters survive the 0xE5 in byte 0.
            ++dir.nextEntry;
            gatherPiece(bytes, dir.isBlock != 0 && position == 0);
            continue;
        }
        // A live run counts down to order 1 just before its short entry: one that stops short lost the
        // start of the name.
        if (pieces > 0 &&
            (!runComplete || (orderKnown && expectedOrder != 0) || !longNameBelongs(bytes, runChecksum))) {
            dropLongName();
        }

        if (dir.isDeleted != 0 && dir.nextEntry > 1 &&
            !std::all_of(bytes.begin(), bytes.begin() + 11, isValidShortNameByte)) {
            Trace(fatLog(), kTraceWarning, "FAT_GetNextFile(): %d is not a valid entry", dir.nextEntry);
            return kStatusFailed;
        }
        ++dir.nextEntry;
        const bool isDirectory = (attributes & 0x10) != 0;
        info->hasLongName = longName[0] != 0 ? 1 : 0;
        if (longName[0] == 0) {
            storeName(info, shortName(bytes, isDirectory));
        } else {
            const auto end = std::find(longName.begin(), longName.end(), u'\0');
            storeName(info,
                      platform::utf16ToUtf8(std::u16string_view(longName.data(), end - longName.begin())));
        }
        info->isDirectory = isDirectory ? 1 : 0;

        const std::uint32_t volumeHandle = dir.volume;
        const std::uint8_t inDeletedDirectory = dir.isDeleted;
        const std::uint32_t handle = newFileHandle();  // map nodes stay put: dir remains valid
        Trace(fatLog(), kTraceInfo, "FAT_GetNextFile(): assigning handle %d for entry %d named \"%s\"",
              handle, dir.nextEntry, info->name);
        info->handle = handle;
        FatFileHandle& record = g_fileHandles[handle];
        record.volume = volumeHandle;
        record.isDirectory = info->isDirectory;
        record.firstCluster = (std::uint64_t{entry.u16(0x14)} << 16) | entry.u16(0x1A);
        record.isDeleted = (bytes[0] == kDeletedMark || inDeletedDirectory != 0) ? 1 : 0;
        info->isDeleted = record.isDeleted;
        info->fileSize = entry.u32(0x1C);
        info->time = entry.u16(0x16);
        info->date = entry.u16(0x18);
        info->accessDate = entry.u16(0x12);
        info->firstCluster = record.firstCluster;
        (void)__PopulateClusterChain(record);
        info->clusterCount = static_cast<std::uint32_t>(record.clusters.size());
        dir.returnedEnd = dir.nextEntry;
        return kStatusOk;
    }
}

Status FAT_CloseHandle(std::uint32_t handle) {
    Trace(fatLog(), kTraceInfo, "FAT_CloseHandle(%d)", handle);
    if (g_fileHandles.erase(handle) == 0) {
        Trace(fatLog(), kTraceError, "FAT_CloseHandle(): cannot find file %d", handle);
        return kStatusBadHandle;
    }
    return kStatusOk;
}

bool FAT_IsDirectoryBlock(DeviceHandle volumeHandle, std::span<const std::uint8_t> block) {
    const FatVolume* volume = FatVolumeOf(volumeHandle);
    if (volume == nullptr) {
        return false;
    }
    unsigned named = 0;
    unsigned pieces = 0;
    std::uint8_t checksum = 0;
    for (std::size_t position = 0; block.size() - position >= kEntrySize; position += kEntrySize) {
        const auto entry = block.subspan(position, kEntrySize);
        if (entry[0] == 0x00) {
            break;
        }
        if ((entry[0x0B] & 0x3F) == 0x0F) {
            if (!isLongNamePiece(entry)) {
                return false;
            }
            // Pieces left from an older name may stand before a run: they start it again.
            if (pieces == 0 || entry[0x0D] != checksum) {
                pieces = 0;
                checksum = entry[0x0D];
            }
            ++pieces;
            continue;
        }
        bool dot = false;
        if (!isPlausibleShortEntry(*volume, entry, &dot)) {
            return false;
        }
        named += dot ? 0 : 1;
        pieces = 0;
    }
    return named > 0;
}

Status FAT_OpenDirectoryBlock(DeviceHandle volumeHandle, std::uint64_t cluster,
                              std::uint32_t* directoryHandle, std::span<const std::uint8_t> carriedPieces) {
    Trace(fatLog(), kTraceInfo, "FAT_OpenDirectoryBlock(cluster=%I64d)", cluster);
    const FatVolume* volume = FatVolumeOf(volumeHandle);
    if (volume == nullptr || directoryHandle == nullptr || cluster < 2 || cluster - 2 >= volume->clusterCount) {
        return kStatusBadHandle;
    }
    const std::uint32_t handle = newFileHandle();
    FatFileHandle& record = g_fileHandles[handle];
    record.volume = volumeHandle;
    record.isDeleted = 1;
    record.isDirectory = 1;
    record.isBlock = 1;
    record.firstCluster = cluster;
    record.clusters.push_back(cluster);
    // Whole long-name pieces only, at most as many as a name has.
    const std::size_t carried =
        std::min(carriedPieces.size() / kEntrySize, std::size_t{kMaxNamePiecesOnDisk});
    record.carriedPieces.assign(carriedPieces.begin(),
                                carriedPieces.begin() + static_cast<std::ptrdiff_t>(carried * kEntrySize));
    *directoryHandle = handle;
    return kStatusOk;
}

Status FAT_GetWalkedClusters(std::uint32_t directoryHandle, std::vector<std::uint64_t>* clusters) {
    const auto found = g_fileHandles.find(directoryHandle);
    const FatVolume* volume = found != g_fileHandles.end() ? FatVolumeOf(found->second.volume) : nullptr;
    if (volume == nullptr || clusters == nullptr) {
        return kStatusBadHandle;
    }
    const FatFileHandle& dir = found->second;
    clusters->clear();
    const std::uint32_t perCluster = volume->clusterSize / kEntrySize;
    if (dir.clusters.empty() || perCluster == 0) {
        return kStatusOk;
    }
    // The walk stops at entry nextEntry (an end mark or garbage) without passing it: the cluster
    // holding it was read, later ones were not.
    const std::uint64_t last = std::min<std::uint64_t>(dir.nextEntry / perCluster, dir.clusters.size() - 1);
    clusters->assign(dir.clusters.begin(), dir.clusters.begin() + static_cast<std::ptrdiff_t>(last + 1));
    return kStatusOk;
}

Status FAT_GetWalkEnds(std::uint32_t directoryHandle, std::vector<std::uint64_t>* clusters) {
    const auto found = g_fileHandles.find(directoryHandle);
    const FatVolume* volume = found != g_fileHandles.end() ? FatVolumeOf(found->second.volume) : nullptr;
    if (volume == nullptr || clusters == nullptr) {
        return kStatusBadHandle;
    }
    clusters->clear();
    const FatFileHandle& dir = found->second;
    const std::uint32_t perCluster = volume->clusterSize / kEntrySize;
    for (const std::uint32_t end : {dir.returnedEnd, dir.nextEntry}) {
        if (end != 0 && perCluster != 0 && (end - 1) / perCluster < dir.clusters.size()) {
            const std::uint64_t cluster = dir.clusters[(end - 1) / perCluster];
            if (clusters->empty() || clusters->back() != cluster) {
                clusters->push_back(cluster);
            }
        }
    }
    return kStatusOk;
}

Status FAT_ReadClusterEdges(DeviceHandle volumeHandle, std::uint64_t cluster, FatClusterEdges* edges) {
    FatVolume* volume = FatVolumeOf(volumeHandle);
    if (volume == nullptr || edges == nullptr || cluster < 2 || cluster - 2 >= volume->clusterCount ||
        volume->clusterSize < kEntrySize || volume->bytesPerSector == 0) {
        return kStatusBadHandle;
    }
    *edges = FatClusterEdges{};
    std::vector<std::uint8_t> block(volume->clusterSize);
    if (__ReadSectors(volume, __GetFirstSectorOfCluster(volume, cluster),
                      volume->clusterSize / volume->bytesPerSector, block.data()) != kStatusOk) {
        return kStatusFailed;
    }
    const std::span<const std::uint8_t> bytes(block);
    const std::size_t count = bytes.size() / kEntrySize;
    const auto entryAt = [&](std::size_t i) { return bytes.subspan(i * kEntrySize, kEntrySize); };
    const auto isPiece = [](std::span<const std::uint8_t> entry) { return (entry[0x0B] & 0x3F) == 0x0F; };

    const auto first = entryAt(0);
    if (first[0] != 0x00) {
        if (isPiece(first)) {
            const bool live = first[0] != kDeletedMark;
            edges->opensInName = isLongNamePiece(first) && !(live && (first[0] & kLastPieceFlag) != 0);
            edges->openingChecksumKnown = true;
            edges->openingChecksum = first[0x0D];
        } else if (!isDotEntryName(first)) {
            edges->opensInName = true;
            edges->openingChecksumKnown = first[0] != kDeletedMark;
            edges->openingChecksum = shortNameChecksum(first);
        }
    }

    // The tail: pieces of one checksum back from the last entry to the name's last piece (which a live
    // run marks; a deleted run ends at the entry before it that is not its piece). A run that reaches
    // the cluster's start began in the cluster before: its start is unknown.
    if (!isPiece(entryAt(count - 1)) || !isLongNamePiece(entryAt(count - 1))) {
        return kStatusOk;
    }
    const std::uint8_t checksum = entryAt(count - 1)[0x0D];
    std::size_t start = count - 1;
    unsigned expectedOrder = 0;  // live pieces count their order up towards the run's start
    for (;;) {
        const auto piece = entryAt(start);
        const bool live = piece[0] != kDeletedMark;
        if (live) {
            if (expectedOrder != 0 && (piece[0] & 0x1F) != expectedOrder) {
                return kStatusOk;
            }
            if ((piece[0] & kLastPieceFlag) != 0) {
                break;  // the name's last piece: the run's start
            }
            expectedOrder = (piece[0] & 0x1Fu) + 1;
        }
        if (start == 0 || count - start >= kMaxNamePiecesOnDisk) {
            return kStatusOk;  // the run began before this cluster, or is longer than a name
        }
        const auto before = entryAt(start - 1);
        if (!isPiece(before) || !isLongNamePiece(before) || before[0x0D] != checksum) {
            if (live) {
                return kStatusOk;  // a live run without its last piece
            }
            break;  // a deleted run begins after the entry that is not one of its pieces
        }
        --start;
    }
    // Nothing before the tail may end the directory.
    for (std::size_t i = 0; i < start; ++i) {
        if (entryAt(i)[0] == 0x00) {
            return kStatusOk;
        }
    }
    edges->tail.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start * kEntrySize), bytes.end());
    edges->tailChecksum = checksum;
    return kStatusOk;
}
