#include "engine/content/deleted_runs.h"

#include <algorithm>

#include "engine/content/structure_check.h"

namespace {

void append(std::vector<ClusterRun>& runs, std::uint64_t cluster) {
    if (!runs.empty() && runs.back().first + runs.back().count == cluster) {
        ++runs.back().count;
    } else {
        runs.push_back({cluster, 1});
    }
}

// Whether the file's structure holds across runs (see RunHoldsWholeFile); false when a cluster cannot
// be read or the file is too large to check.
bool holdsWholeFile(const ClusterSource& source, const std::vector<ClusterRun>& runs, std::uint64_t size) {
    if (size > kMaxCheckedBytes) {
        return false;
    }
    const std::uint64_t count = (size + source.clusterSize - 1) / source.clusterSize;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count * source.clusterSize));
    std::uint64_t offset = 0;
    for (std::uint64_t cluster : ClustersOf(runs, count)) {
        if (!source.read(cluster, offset, bytes.data() + offset)) {
            return false;
        }
        offset += source.clusterSize;
    }
    return offset == bytes.size() && RunHoldsWholeFile(bytes, source.clusterSize, size);
}

// Whether every cluster in use in [first + 1, end) links on to the next, up to the file's last
// cluster (fileEnd - 1), whose chain ends there: the file's own chain, left in the table.
bool ownChain(const ClusterSource& source, std::uint64_t first, std::uint64_t end, std::uint64_t fileEnd) {
    if (!source.linksOn || end != fileEnd) {
        return false;
    }
    for (std::uint64_t cluster = first + 1; cluster < end; ++cluster) {
        if (source.inUse(cluster) && !source.linksOn(cluster, cluster + 1 == end)) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::uint64_t> ClustersOf(const std::vector<ClusterRun>& runs, std::uint64_t limit) {
    std::vector<std::uint64_t> clusters;
    for (const ClusterRun& run : runs) {
        for (std::uint64_t i = 0; i < run.count && clusters.size() < limit; ++i) {
            clusters.push_back(run.first + i);
        }
    }
    return clusters;
}

DeletedFileRuns ChooseDeletedFileRuns(const ClusterSource& source, std::uint64_t firstCluster,
                                      std::uint64_t size) {
    DeletedFileRuns result;
    const std::uint32_t clusterSize = source.clusterSize;
    if (clusterSize == 0 || size == 0) {
        return result;
    }
    const std::uint64_t count = size / clusterSize + (size % clusterSize != 0 ? 1 : 0);
    result.runs = {{firstCluster, count}};
    if (firstCluster < source.firstCluster || firstCluster >= source.endCluster ||
        source.inUse(firstCluster)) {
        return result;
    }
    // Only the consecutive clusters the volume holds are asked about (count may come from a hostile size).
    const std::uint64_t end = firstCluster + std::min(count, source.endCluster - firstCluster);
    bool meetsUsed = false;
    for (std::uint64_t cluster = firstCluster + 1; cluster < end && !meetsUsed; ++cluster) {
        meetsUsed = source.inUse(cluster);
    }
    if (!meetsUsed) {
        return result;
    }

    std::vector<ClusterRun> skipping = {{firstCluster, 1}};
    std::uint64_t taken = 1;
    std::uint64_t skipped = 0;
    for (std::uint64_t cluster = firstCluster + 1;
         taken < count && cluster < source.endCluster && skipped <= kMaxSkippedClusters; ++cluster) {
        if (source.inUse(cluster)) {
            ++skipped;
        } else {
            append(skipping, cluster);
            ++taken;
        }
    }
    if (taken < count) {
        return result;  // not enough free clusters behind the first: the consecutive run stands
    }
    // The skipping run is the likelier one: it is checked first, and the consecutive run only when the
    // skipping one does not hold.
    if (holdsWholeFile(source, skipping, size)) {
        result.runs = std::move(skipping);
        result.choice = RunChoice::kSkippingByContent;
    } else if (holdsWholeFile(source, result.runs, size)) {
        result.choice = RunChoice::kConsecutiveByContent;
    } else if (ownChain(source, firstCluster, end, firstCluster + count)) {
        result.choice = RunChoice::kConsecutiveOwnChain;
    } else {
        result.runs = std::move(skipping);
        result.choice = RunChoice::kSkippingOtherFiles;
    }
    return result;
}
