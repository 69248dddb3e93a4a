/*
 * Finds and reads an exFAT entry's data. ReadExfatFileData fills an ExfatFileData with the cluster
 * size, data length, clamped valid data length and the runs in file order, replacing the runs of a
 * deleted file whose chain is gone with those ChooseDeletedFileRuns picks. ForEachExfatCluster
 * walks those runs, cutting them at the data length, and ReadExfatFileCluster reads each cluster
 * with zeros past the valid data length. ReadExfatFile and ExfatClusterList are both built on this
 * walk. RateExfatRuns judges runs by the allocation bitmap alone.
 */
#include "engine/content/exfat_data.h"

#include <algorithm>
#include <cstring>

#include "engine/content/deleted_runs.h"
#include "engine/exfat/exfat_directory.h"

namespace {

// A deleted file whose set says its clusters are chained, but whose chain is no longer in the table
// (exfat-fuse frees the links with the clusters; Windows leaves them).
bool chainLost(DeviceHandle device, const ExfatFileInfo& info, std::uint32_t clusterSize) {
    // A null volume makes the whole test false, so the runs from EXFAT_GetFileRuns are kept as
    // they are.
    ExfatVolume* volume = ExfatVolumeOf(device);
    std::vector<ExfatRun> chain;
    // The file's cluster count, rounded up: 10000 bytes in 4096-byte clusters is 3. An empty file
    // has nothing to follow and is never taken as lost.
    const std::uint64_t clusters =
        info.dataLength / clusterSize + (info.dataLength % clusterSize != 0 ? 1 : 0);
    return volume != nullptr && info.isDeleted && !info.noFatChain && clusters != 0 &&
           !__ExfatFollowChain(volume, info.firstCluster, clusters, chain);
}

// The runs of such a file: consecutive from its first cluster, or skipping the clusters the bitmap
// marks in use (see ChooseDeletedFileRuns).
void chooseRuns(DeviceHandle device, ExfatFileData& data, std::uint64_t firstCluster) {
    // Without the cluster count the bound of the volume is unknown, and data.runs keeps what
    // EXFAT_GetFileRuns gave.
    std::uint64_t clusterCount = 0;
    if (EXFAT_GetClusterCount(device, &clusterCount) != kStatusOk) {
        return;
    }
    ClusterSource source;
    source.clusterSize = data.clusterSize;
    // exFAT numbers its clusters from 2, which is the default firstCluster, so the volume's
    // clusters are [2, clusterCount + 2).
    source.endCluster = clusterCount + 2;
    // A cluster whose bitmap bit cannot be read counts as free, as ClusterSource asks.
    source.inUse = [&](std::uint64_t cluster) {
        std::uint32_t isFree = 0;
        return EXFAT_IsClusterFree(device, cluster, &isFree) == kStatusOk && isFree == 0;
    };
    // The structure check reads through ReadExfatFileCluster, so clusters past the valid data
    // length come back as zeros, just as the recovery would write them.
    source.read = [&](std::uint64_t cluster, std::uint64_t offset, std::uint8_t* out) {
        return ReadExfatFileCluster(device, data, cluster, offset, out);
    };
    const DeletedFileRuns chosen = ChooseDeletedFileRuns(source, firstCluster, data.dataLength);
    // The chosen runs replace the followed ones entirely, in file order.
    data.runs.clear();
    for (const ClusterRun& run : chosen.runs) {
        data.runs.push_back({run.first, run.count});
    }
    data.choice = chosen.choice;
}

}  // namespace

ExfatDataStatus ReadExfatFileData(const FileEntry& entry, ExfatFileData& data) {
    // Reset first, so a failing call leaves no runs or lengths from an earlier entry.
    data = ExfatFileData{};
    if (EXFAT_GetClusterSize(entry.device, &data.clusterSize) != kStatusOk || data.clusterSize == 0) {
        return ExfatDataStatus::kNoEntry;
    }
    ExfatFileInfo info;
    if (entry.isExfatSet()) {
        // The set's id carries a tag bit that is cleared before the set is read again. A first
        // cluster or length that no longer matches the scan means the set was reused, which gives
        // kNoEntry.
        if (EXFAT_ReadEntrySet(entry.device, entry.id & ~kExfatSetIdTag, &info) != kStatusOk ||
            info.firstCluster != entry.firstUnit || info.dataLength != entry.size) {
            return ExfatDataStatus::kNoEntry;
        }
    } else {
        // A deep-scan result has no set: its clusters are taken as consecutive with no FAT chain,
        // and all of its bytes count as valid.
        info.noFatChain = true;
        info.firstCluster = entry.firstUnit;
        info.dataLength = entry.size;
        info.validDataLength = entry.size;
    }
    data.dataLength = info.dataLength;
    // A valid length above the data length is clamped, so the zero fill never reaches past the
    // file.
    data.validDataLength = std::min(info.validDataLength, info.dataLength);
    if (!entry.isExfatSet() && entry.hasRuns) {
        // A carved file joined across a gap: its pieces, as the deep scan found them.
        const std::vector<UnitRun>* runs = FileUnits(entry).Runs();
        if (runs == nullptr) {
            return ExfatDataStatus::kNoData;
        }
        for (const UnitRun& run : *runs) {
            data.runs.push_back({run.first, run.count});
        }
        return ExfatDataStatus::kOk;
    }
    if (EXFAT_GetFileRuns(entry.device, info, &data.runs) != kStatusOk) {
        return ExfatDataStatus::kNoData;
    }
    // The lost-chain test runs only when EXFAT_GetFileRuns gave some runs.
    if (!data.runs.empty() && chainLost(entry.device, info, data.clusterSize)) {
        chooseRuns(entry.device, data, info.firstCluster);
    }
    return ExfatDataStatus::kOk;
}

bool ForEachExfatCluster(const ExfatFileData& data,
                         const std::function<bool(std::uint64_t, std::uint64_t, std::uint32_t)>& visit) {
    std::uint64_t offset = 0;
    for (const ExfatRun& run : data.runs) {
        // The walk stops at dataLength, so runs that reach past the file's end are cut. A run of
        // count 0 gives nothing.
        for (std::uint64_t c = 0; c < run.count && offset < data.dataLength; ++c) {
            // The last cluster gets only the remainder: with 4096-byte clusters and 10000 bytes,
            // visit sees 4096, 4096 and then 1808 bytes.
            const auto bytes = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(data.clusterSize, data.dataLength - offset));
            if (!visit(run.firstCluster + c, offset, bytes)) {
                return false;
            }
            offset += bytes;
        }
    }
    return true;
}

bool ReadExfatFileCluster(DeviceHandle volume, const ExfatFileData& data, std::uint64_t cluster,
                          std::uint64_t offset, std::uint8_t* buffer) {
    // A cluster that starts at or past the valid data length is not read from the volume at all.
    if (offset >= data.validDataLength) {
        std::memset(buffer, 0, data.clusterSize);
        return true;
    }
    if (EXFAT_ReadClusters(volume, cluster, 1, buffer) != kStatusOk) {
        return false;
    }
    // Zero the part of the cluster that lies past the valid length: with valid length 5000 and
    // offset 4096, bytes 904 to 4095 are cleared.
    const std::uint64_t valid = data.validDataLength - offset;
    if (valid < data.clusterSize) {
        std::memset(buffer + valid, 0, static_cast<std::size_t>(data.clusterSize - valid));
    }
    return true;
}

bool ReadExfatFile(const FileEntry& entry, const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    ExfatFileData data;
    if (ReadExfatFileData(entry, data) != ExfatDataStatus::kOk) {
        return false;
    }
    // One buffer of a whole cluster serves every cluster, and sink sees only the bytes that belong
    // to the file.
    std::vector<std::uint8_t> buffer(data.clusterSize);
    return ForEachExfatCluster(data, [&](std::uint64_t cluster, std::uint64_t offset, std::uint32_t bytes) {
        return ReadExfatFileCluster(entry.device, data, cluster, offset, buffer.data()) &&
               sink(std::span<const std::uint8_t>(buffer.data(), bytes));
    });
}

ExfatDataStatus ExfatClusterList(const FileEntry& entry, std::uint64_t maxClusters,
                                 std::vector<std::pair<std::uint64_t, bool>>& clusters,
                                 std::uint32_t& clusterSize, RunChoice* choice) {
    clusters.clear();
    ExfatFileData data;
    const ExfatDataStatus status = ReadExfatFileData(entry, data);
    if (status != ExfatDataStatus::kOk) {
        return status;
    }
    if (choice != nullptr) {
        *choice = data.choice;
    }
    clusterSize = data.clusterSize;
    const bool listed = ForEachExfatCluster(data, [&](std::uint64_t cluster, std::uint64_t, std::uint32_t) {
        std::uint32_t isFree = 0;
        // The free flag is true only when the bitmap was read and marks the cluster free; a failed
        // query shows it as in use.
        clusters.emplace_back(
            cluster, EXFAT_IsClusterFree(entry.device, cluster, &isFree) == kStatusOk && isFree != 0);
        // The cluster is added before the check, so a file with more than maxClusters clusters
        // ends the walk and gives kNoData.
        return clusters.size() <= maxClusters;
    });
    return listed ? ExfatDataStatus::kOk : ExfatDataStatus::kNoData;
}

std::uint8_t RateExfatRuns(DeviceHandle volume, const std::vector<ExfatRun>& runs) {
    std::uint64_t clusters = 0;
    std::uint64_t free = 0;
    for (const ExfatRun& run : runs) {
        for (std::uint64_t c = 0; c < run.count; ++c) {
            std::uint32_t isFree = 0;
            ++clusters;
            const Status status = EXFAT_IsClusterFree(volume, run.firstCluster + c, &isFree);
            // Any cluster lacking a bitmap makes the whole rating unrated at once. Other failed
            // queries count the cluster as not free.
            if (status == kStatusNotFound) {
                return kChanceUnrated;  // no bitmap: the chance is unknown, not nil
            }
            if (status == kStatusOk && isFree != 0) {
                ++free;
            }
        }
    }
    // Empty runs also end here, since then free and clusters are both 0.
    if (free == 0) {
        return kChanceUnrecoverable;
    }
    return free == clusters ? kChancePossiblyGood : kChancePoor;
}
