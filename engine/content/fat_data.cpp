/*
 * Works out which clusters a FAT entry's data is read from. A joined carved file keeps the pieces
 * the deep scan found. A deleted file found through its directory entry is sent to
 * ChooseDeletedFileRuns with a ClusterSource that reads the FAT: a nonzero entry means in use, and
 * links to the next cluster or an end marker show the file's own chain. Every other entry gets one
 * consecutive run of its size, rounded up to whole clusters.
 */
#include "engine/content/fat_data.h"

#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"

DeletedFileRuns FatFileRuns(const FileEntry& entry) {
    ClusterSource source;
    std::uint64_t clusterCount = 0;
    // Both values must be read and the cluster size must be nonzero, otherwise the volume counts
    // as closed and the cluster count stays 0.
    const bool open = FAT_GetClusterSize(entry.device, &source.clusterSize) == kStatusOk &&
                      FAT_GetClusterCount(entry.device, &clusterCount) == kStatusOk &&
                      source.clusterSize != 0;
    const std::uint64_t clusters =
        open ? entry.size / source.clusterSize + (entry.size % source.clusterSize != 0 ? 1 : 0) : 0;
    if (entry.hasRuns) {
        // A carved file joined across a gap: its pieces, as the deep scan found them.
        DeletedFileRuns joined;
        // When the scan's runs cannot be had, an empty DeletedFileRuns is returned.
        if (const std::vector<UnitRun>* runs = FileUnits(entry).Runs()) {
            for (const UnitRun& run : *runs) {
                joined.runs.push_back({run.first, run.count});
            }
        }
        return joined;
    }
    // Only a deleted file found through its directory entry has lost its chain. Folders and
    // content-carved results keep the consecutive run.
    const bool chainLost =
        entry.source == kSourceFat && entry.isDeleted && !entry.isFolder && !entry.foundByContent;
    if (!open || !chainLost || clusters > kMaxClusterChainSize) {
        DeletedFileRuns consecutive;
        // A zero cluster count, for an empty file or a closed volume, gives no runs at all.
        if (clusters != 0) {
            consecutive.runs = {{entry.firstUnit, clusters}};
        }
        return consecutive;
    }
    source.endCluster = clusterCount + 2;  // clusters are numbered from 2
    // These lambdas capture entry by reference and are used only during the ChooseDeletedFileRuns
    // call below.
    source.inUse = [&](std::uint64_t cluster) {
        std::uint64_t next = 0;
        std::uint32_t isEnd = 0;
        return FAT_GetClusterEntry(entry.device, cluster, &next, &isEnd) == kStatusOk && next != 0;
    };
    source.linksOn = [&](std::uint64_t cluster, bool last) {
        std::uint64_t next = 0;
        std::uint32_t isEnd = 0;
        return FAT_GetClusterEntry(entry.device, cluster, &next, &isEnd) == kStatusOk &&
               (last ? isEnd != 0 : next == cluster + 1 && isEnd == 0);
    };
    // A FAT cluster is read as it is: the file offset plays no part, as FAT has no valid-length
    // zeroing.
    source.read = [&](std::uint64_t cluster, std::uint64_t, std::uint8_t* out) {
        return FAT_ReadClusters(entry.device, cluster, 1, out) == kStatusOk;
    };
    return ChooseDeletedFileRuns(source, entry.firstUnit, entry.size);
}
