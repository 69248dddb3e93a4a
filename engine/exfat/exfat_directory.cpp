#include "engine/exfat/exfat_directory.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "engine/device/trace.h"
#include "platform/le_reader.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

constexpr std::uint64_t kMaxDirectoryBytes = 256ull << 20;  // the largest directory exFAT allows
constexpr std::uint32_t kEntryBytes = 32;
constexpr std::uint32_t kMaxSetEntries = 19;  // a file entry and at most 18 secondaries
constexpr std::uint32_t kNameCharsPerEntry = 15;
constexpr std::uint64_t kMaxSkippedClusters = std::uint64_t{1} << 20;

constexpr std::uint8_t kInUse = 0x80;
constexpr std::uint8_t kFileEntry = 0x05;
constexpr std::uint8_t kStreamEntry = 0x40;
constexpr std::uint8_t kNameEntry = 0x41;

Logger* exfatLog() {
    static Logger* logger = GetLogger("EXFAT");
    return logger;
}

std::uint64_t heapByte(const ExfatVolume* volume, std::uint64_t cluster) {
    return volume->clusterHeapOffset * volume->bytesPerSector +
           (cluster - 2) * std::uint64_t{volume->clusterSize};
}

// Decodes a set of count entries (count × 32 bytes). False unless it is sound: a file entry whose
// secondary count matches, a stream extension next, in-use bits all equal, and the checksum right.
bool decodeSet(const std::uint8_t* set, std::uint32_t count, ExfatFileInfo& info) {
    platform::LeReader r({set, std::size_t{count} * kEntryBytes});
    const std::uint8_t type = r.u8(0);
    const std::uint32_t secondaries = r.u8(1);
    if ((type & ~kInUse) != kFileEntry || secondaries < 2 || secondaries + 1 != count ||
        (r.u8(kEntryBytes) & ~kInUse) != kStreamEntry) {
        return false;
    }
    const std::uint8_t inUse = type & kInUse;
    for (std::uint32_t i = 1; i < count; ++i) {
        if ((r.u8(std::uint64_t{i} * kEntryBytes) & kInUse) != inUse) {
            return false;
        }
    }
    if (ExfatSetChecksum(set, count) != r.u16(2)) {
        return false;
    }
    info = ExfatFileInfo{};
    info.entryCount = count;
    info.attributes = r.u16(4);
    info.isDirectory = (info.attributes & kExfatAttributeDirectory) != 0;
    info.isDeleted = inUse == 0;
    info.modified = r.u32(12);
    info.modified10ms = r.u8(21);
    info.modifiedUtcOffset = r.u8(23);
    info.accessed = r.u32(16);
    info.accessedUtcOffset = r.u8(24);
    const std::uint64_t stream = kEntryBytes;
    info.noFatChain = (r.u8(stream + 1) & 0x02) != 0;
    const std::uint32_t nameLength = r.u8(stream + 3);
    info.validDataLength = r.u64(stream + 8);
    info.firstCluster = r.u32(stream + 20);
    info.dataLength = r.u64(stream + 24);
    // The name: nameLength characters from the file-name entries that follow; a length past the set's
    // name entries gives what they hold.
    std::u16string name;
    for (std::uint32_t i = 2; i < count && name.size() < nameLength; ++i) {
        const std::uint64_t at = std::uint64_t{i} * kEntryBytes;
        if ((r.u8(at) & ~kInUse) != kNameEntry) {
            break;
        }
        for (std::uint32_t c = 0; c < kNameCharsPerEntry && name.size() < nameLength; ++c) {
            const auto character = static_cast<char16_t>(r.u16(at + 2 + 2 * c));
            if (character == 0) {
                i = count;  // a name ends at its first NUL, whatever its length says
                break;
            }
            name.push_back(character);
        }
    }
    info.name = platform::utf16ToUtf8(name);
    return r.ok() && !info.name.empty();
}

// Reads the directory's entry at index into out. 1 when its cluster cannot be read.
Status readEntry(ExfatDirectory* directory, ExfatVolume* volume, std::uint64_t index, std::uint8_t* out) {
    const std::uint64_t perCluster = volume->clusterSize / kEntryBytes;
    const std::uint64_t k = index / perCluster;
    if (k >= directory->clusters.size()) {
        return kStatusNotFound;
    }
    if (directory->cachedCluster != k) {
        directory->cluster.resize(volume->clusterSize);
        if (__ExfatReadClusters(volume, directory->clusters[k], 1, directory->cluster.data()) != kStatusOk) {
            directory->cachedCluster = UINT64_MAX;
            return kStatusFailed;
        }
        directory->cachedCluster = k;
    }
    std::memcpy(out, directory->cluster.data() + (index % perCluster) * kEntryBytes, kEntryBytes);
    return kStatusOk;
}

// Reads entry index of a set that began inside the directory. Past the directory's last cluster the
// entry lies in the clusters after that one on the volume: exfat-fuse shrinks a folder to one cluster
// when its last sets are deleted, and a long deleted set may cross that new end. 2 when it lies past
// the heap or cannot be read there.
Status readSetEntry(ExfatDirectory* directory, ExfatVolume* volume, std::uint64_t index, std::uint8_t* out) {
    if (index < directory->entryCount) {
        return readEntry(directory, volume, index, out);
    }
    const std::uint64_t perCluster = volume->clusterSize / kEntryBytes;
    const std::uint64_t cluster =
        directory->clusters.back() + (index / perCluster - directory->clusters.size() + 1);
    if (!__ExfatValidCluster(volume, cluster) ||
        !volume->osHandle->readAt(heapByte(volume, cluster) + (index % perCluster) * kEntryBytes, out,
                                  kEntryBytes)) {
        return kStatusNotFound;
    }
    return kStatusOk;
}

bool isSecondary(std::uint8_t type) {
    return (type & 0x40) != 0;
}

Status openOver(DeviceHandle handle, ExfatVolume* volume, const std::vector<ExfatRun>& runs,
                ExfatDirectory* directory) {
    *directory = ExfatDirectory{};
    directory->volume = handle;
    for (const ExfatRun& run : runs) {
        for (std::uint64_t c = 0; c < run.count; ++c) {
            directory->clusters.push_back(run.firstCluster + c);
        }
    }
    directory->entryCount = directory->clusters.size() * (volume->clusterSize / kEntryBytes);
    return kStatusOk;
}

}  // namespace

std::uint16_t ExfatSetChecksum(const std::uint8_t* entries, std::uint32_t entryCount) {
    std::uint16_t checksum = 0;
    const std::size_t bytes = std::size_t{entryCount} * kEntryBytes;
    for (std::size_t i = 0; i < bytes; ++i) {
        if (i == 2 || i == 3) {
            continue;  // the checksum field itself
        }
        std::uint8_t byte = entries[i];
        if (i % kEntryBytes == 0) {
            byte |= kInUse;  // a deleted set was summed while it was in use
        }
        checksum = static_cast<std::uint16_t>(((checksum & 1) ? 0x8000 : 0) + (checksum >> 1) + byte);
    }
    return checksum;
}

Status EXFAT_OpenRootDirectory(DeviceHandle handle, ExfatDirectory* directory) {
    Trace(exfatLog(), kTraceInfo, "EXFAT_OpenRootDirectory()");
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || directory == nullptr) {
        return kStatusBadHandle;
    }
    std::vector<ExfatRun> runs;
    std::unordered_set<std::uint64_t> visited;  // a chain that loops back ends there
    const std::uint64_t maxClusters =
        std::min<std::uint64_t>(kMaxDirectoryBytes / volume->clusterSize + 1, volume->clusterCount);
    std::uint64_t cluster = volume->rootCluster;
    for (std::uint64_t n = 0;
         n < maxClusters && __ExfatValidCluster(volume, cluster) && visited.insert(cluster).second; ++n) {
        runs.push_back({cluster, 1});
        std::uint32_t next = 0;
        if (__ExfatGetFatEntry(volume, cluster, &next) != kStatusOk || next == kExfatEndOfChain) {
            break;
        }
        cluster = next;
    }
    return openOver(handle, volume, runs, directory);
}

Status EXFAT_OpenDirectory(DeviceHandle handle, const ExfatFileInfo& folder, ExfatDirectory* directory) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || directory == nullptr) {
        return kStatusBadHandle;
    }
    std::vector<ExfatRun> runs;
    if (!folder.isDirectory || folder.dataLength == 0 || folder.dataLength > kMaxDirectoryBytes ||
        EXFAT_GetFileRuns(handle, folder, &runs) != kStatusOk) {
        Trace(exfatLog(), kTraceWarning, "EXFAT_OpenDirectory(): entry %I64d has no directory clusters",
              folder.position);
        *directory = ExfatDirectory{};
        return kStatusFailed;
    }
    return openOver(handle, volume, runs, directory);
}

Status EXFAT_GetNextEntrySet(ExfatDirectory* directory, ExfatFileInfo* info) {
    ExfatVolume* volume = directory != nullptr ? ExfatVolumeOf(directory->volume) : nullptr;
    if (volume == nullptr || info == nullptr) {
        return kStatusBadHandle;
    }
    std::uint8_t set[kMaxSetEntries * kEntryBytes];
    const std::uint64_t perCluster = volume->clusterSize / kEntryBytes;
    while (directory->nextEntry < directory->entryCount) {
        const std::uint64_t index = directory->nextEntry;
        const std::uint64_t k = index / perCluster;
        if (k != directory->enteredCluster) {
            directory->enteredCluster = k;
            const ExfatClusterWalk walk = directory->enterCluster
                                              ? directory->enterCluster(directory->clusters[k])
                                              : ExfatClusterWalk::kRead;
            if (walk == ExfatClusterWalk::kStop) {
                return kStatusNotFound;
            }
            if (walk == ExfatClusterWalk::kSkip) {
                directory->nextEntry = (k + 1) * perCluster;
                continue;
            }
        }
        const Status read = readEntry(directory, volume, index, set);
        if (read != kStatusOk) {
            return read;
        }
        if (set[0] == 0x00) {
            return kStatusNotFound;  // end of directory
        }
        const std::uint32_t count = std::uint32_t{set[1]} + 1;
        if ((set[0] & ~kInUse) != kFileEntry || count < 3 || count > kMaxSetEntries) {
            ++directory->nextEntry;
            continue;
        }
        // The secondaries, as far as they are secondaries and the first is the stream extension. A
        // primary among them may begin the next set, so the walk then moves on by one entry only.
        std::uint32_t shaped = 1;
        for (; shaped < count; ++shaped) {
            std::uint8_t* entry = set + std::size_t{shaped} * kEntryBytes;
            const Status status = readSetEntry(directory, volume, index + shaped, entry);
            if (status == kStatusFailed) {
                return status;
            }
            if (status != kStatusOk || !isSecondary(entry[0]) ||
                (shaped == 1 && (entry[0] & ~kInUse) != kStreamEntry)) {
                break;
            }
        }
        if (shaped < count) {
            ++directory->nextEntry;
            continue;
        }
        if (!decodeSet(set, count, *info)) {
            // Secondaries begin no set: the whole of a set whose checksum fails is passed over.
            Trace(exfatLog(), kTraceWarning, "EXFAT_GetNextEntrySet(): entry %I64d is not a sound entry set",
                  index);
            directory->nextEntry += count;
            continue;
        }
        info->position =
            (heapByte(volume, directory->clusters[k]) + (index % perCluster) * kEntryBytes) / kEntryBytes;
        directory->nextEntry += count;
        return kStatusOk;
    }
    return kStatusNotFound;
}

Status EXFAT_ReadEntrySet(DeviceHandle handle, std::uint64_t position, ExfatFileInfo* info) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || info == nullptr) {
        return kStatusBadHandle;
    }
    const std::uint64_t byte = position * kEntryBytes;
    const std::uint64_t heapStart = volume->clusterHeapOffset * volume->bytesPerSector;
    if (position > UINT64_MAX / kEntryBytes || byte < heapStart) {
        return kStatusNotFound;
    }
    const std::uint64_t cluster = (byte - heapStart) / volume->clusterSize + 2;
    const std::uint64_t within = (byte - heapStart) % volume->clusterSize;
    if (!__ExfatValidCluster(volume, cluster)) {
        return kStatusNotFound;
    }
    std::uint8_t head[kEntryBytes] = {};
    if (!volume->osHandle->readAt(byte, head, sizeof head)) {
        return kStatusFailed;
    }
    const std::uint32_t count = std::uint32_t{head[1]} + 1;
    if (count > kMaxSetEntries) {
        return kStatusNotFound;
    }
    // A set crossing a cluster edge runs on into the directory's next cluster: the next one on the
    // volume (no-FAT-chain and deleted folders), or the one the table names.
    const std::uint64_t clusters =
        (within + std::uint64_t{count} * kEntryBytes + volume->clusterSize - 1) / volume->clusterSize;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(clusters * volume->clusterSize));
    for (const bool chained : {false, true}) {
        std::uint64_t current = cluster;
        bool read = true;
        for (std::uint64_t k = 0; k < clusters && read; ++k) {
            if (k > 0) {
                std::uint32_t next = 0;
                current = !chained ? current + 1
                                   : (__ExfatGetFatEntry(volume, current, &next) == kStatusOk ? next : 0);
            }
            read =
                __ExfatReadClusters(volume, current, 1, bytes.data() + k * volume->clusterSize) == kStatusOk;
        }
        if (read && decodeSet(bytes.data() + within, count, *info)) {
            info->position = position;
            return kStatusOk;
        }
        if (clusters == 1) {
            break;
        }
    }
    return kStatusNotFound;
}

Status EXFAT_GetFileRuns(DeviceHandle handle, const ExfatFileInfo& info, std::vector<ExfatRun>* runs) {
    ExfatVolume* volume = ExfatVolumeOf(handle);
    if (volume == nullptr || runs == nullptr) {
        return kStatusBadHandle;
    }
    runs->clear();
    const std::uint64_t clusters =
        info.dataLength / volume->clusterSize + (info.dataLength % volume->clusterSize != 0);
    if (clusters == 0) {
        return kStatusOk;
    }
    if (clusters > volume->clusterCount || !__ExfatValidCluster(volume, info.firstCluster)) {
        return kStatusFailed;
    }
    if (!info.noFatChain && __ExfatFollowChain(volume, info.firstCluster, clusters, *runs)) {
        return kStatusOk;
    }
    // A deleted file whose chain was cleared: its first cluster, then the free clusters after it (the
    // clusters in use between them belong to files written alongside it). Bounded by the clusters
    // skipped, so a full volume does not cost a walk to its end for every file.
    std::uint32_t isFree = 0;
    if (!info.noFatChain && info.isDeleted &&
        EXFAT_IsClusterFree(handle, info.firstCluster, &isFree) == kStatusOk) {
        runs->clear();
        std::uint64_t skipped = 0;
        std::uint64_t taken = 0;
        for (std::uint64_t cluster = info.firstCluster;
             taken < clusters && skipped <= kMaxSkippedClusters && __ExfatValidCluster(volume, cluster);
             ++cluster) {
            if (taken == 0 || (EXFAT_IsClusterFree(handle, cluster, &isFree) == kStatusOk && isFree != 0)) {
                if (!runs->empty() && runs->back().firstCluster + runs->back().count == cluster) {
                    ++runs->back().count;
                } else {
                    runs->push_back({cluster, 1});
                }
                ++taken;
            } else {
                ++skipped;
            }
        }
        if (taken == clusters) {
            return kStatusOk;
        }
    }
    // No chain (or an existing file's broken one): the clusters are taken as consecutive.
    if (!__ExfatValidCluster(volume, info.firstCluster + clusters - 1)) {
        runs->clear();
        return kStatusFailed;
    }
    *runs = {{info.firstCluster, clusters}};
    return kStatusOk;
}

ExfatDosTime ExfatLocalDosTime(std::uint32_t timestamp, std::uint8_t utcOffset) {
    const ExfatDosTime stored{static_cast<std::uint16_t>(timestamp >> 16),
                              static_cast<std::uint16_t>(timestamp & 0xFFFF)};
    const auto civil = platform::dosDateTime(stored.date, stored.time);
    if ((utcOffset & 0x80) == 0 || !civil) {
        return stored;
    }
    // Signed 7-bit count of quarter hours east of UTC.
    const int quarters =
        (utcOffset & 0x40) != 0 ? static_cast<int>(utcOffset & 0x7F) - 128 : utcOffset & 0x7F;
    std::tm tm{};
    tm.tm_year = civil->year - 1900;
    tm.tm_mon = civil->month - 1;
    tm.tm_mday = civil->day;
    tm.tm_hour = civil->hour;
    tm.tm_min = civil->minute;
    tm.tm_sec = civil->second;
    const std::int64_t utc = static_cast<std::int64_t>(timegm(&tm)) - std::int64_t{quarters} * 15 * 60;
    const auto local = platform::unixToDosLocal(utc);
    return local ? ExfatDosTime{local->date, local->time} : stored;
}
