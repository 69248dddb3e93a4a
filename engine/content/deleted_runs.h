#pragma once
// Where the data of a deleted FAT or exFAT file lies once its cluster chain is gone. The file is taken
// to follow its first cluster; where those consecutive clusters run into clusters in use, a second
// run is built: the first cluster, then the next free clusters in order, skipping those in use, as
// Windows' allocator hands them out to a file growing past files written before it. Which run holds
// the file is told by its content where a filter can check its structure across the run; otherwise
// the skipping run is taken, because clusters in use behind a first cluster that is still free belong
// to files that were there when this one was written (one written after the deletion would have taken
// the first cluster before the later ones), unless they are plainly the file's own chain, linked
// cluster by cluster to its end. A file whose first cluster is in use again was overwritten: its
// consecutive run stands, as nothing tells where the rest went.

#include <cstdint>
#include <functional>
#include <vector>

// count clusters from first.
struct ClusterRun {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
    bool operator==(const ClusterRun&) const = default;
};

enum class RunChoice : std::uint8_t {
    kConsecutive,           // no cluster of the consecutive run is in use, or no other run was built
    kConsecutiveByContent,  // the file's structure holds across the consecutive run, not the other
    kSkippingByContent,     // the file's structure holds across the skipping run
    kSkippingOtherFiles,    // no structure check told; the consecutive run holds other files' clusters
    kConsecutiveOwnChain,   // no structure check told; the clusters in use are the file's own chain
};

// The run chosen passes over clusters in use that the consecutive run would have read.
[[nodiscard]] constexpr bool SkipsUsedClusters(RunChoice choice) {
    return choice == RunChoice::kSkippingByContent || choice == RunChoice::kSkippingOtherFiles;
}

struct DeletedFileRuns {
    std::vector<ClusterRun> runs;  // ceil(size / clusterSize) clusters in file order
    RunChoice choice = RunChoice::kConsecutive;
};

// What the choice asks of a volume.
struct ClusterSource {
    std::uint32_t clusterSize = 0;
    std::uint64_t firstCluster = 2;  // the volume's clusters are [firstCluster, endCluster)
    std::uint64_t endCluster = 0;
    // Whether a cluster is in use now; false also when that cannot be read.
    std::function<bool(std::uint64_t cluster)> inUse;
    // Optional: whether the table links a cluster in use to the next one (or, for the file's last
    // cluster, ends the chain there). Clusters in use that all do, to the file's end, are the file's
    // own chain left in the table with nothing naming it (a tool that freed only part of it, or a lost
    // chain), not another file's.
    std::function<bool(std::uint64_t cluster, bool last)> linksOn;
    // Reads one cluster of the file (clusterSize bytes), offset being where it starts in the file.
    std::function<bool(std::uint64_t cluster, std::uint64_t offset, std::uint8_t* out)> read;
};

// The runs of a deleted file of size bytes whose chain is gone, from firstCluster. The consecutive run
// may reach past the volume's end, as the file's size may; the skipping run never does.
[[nodiscard]] DeletedFileRuns ChooseDeletedFileRuns(const ClusterSource& source, std::uint64_t firstCluster,
                                                    std::uint64_t size);

// How far the skipping run looks past clusters in use: a full volume does not cost a walk to its end.
constexpr std::uint64_t kMaxSkippedClusters = std::uint64_t{1} << 20;

// The clusters of runs in order, at most limit of them.
[[nodiscard]] std::vector<std::uint64_t> ClustersOf(const std::vector<ClusterRun>& runs, std::uint64_t limit);
