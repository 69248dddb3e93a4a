// The choice of a deleted file's clusters once its chain is gone, on a volume held in memory: a real
// JPEG (ImageMagick) and random bytes laid out as a deleted file around clusters in use, in each of
// the ways the choice must tell apart.

#include "engine/content/deleted_runs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/support/test_support.h"

namespace {

// A small cluster size makes the JPEG span many clusters; the test asserts more than 20.
constexpr std::uint32_t kClusterSize = 512;
// This is the first cluster number past the volume. Data clusters are numbered from 2, as the
// constructor fills them.
constexpr std::uint64_t kEndCluster = 200;

// Clusters [2, kEndCluster) of kClusterSize bytes, each free or in use; unwritten ones hold noise.
class MemoryVolume {
public:
    // A fixed-seed xorshift fills every cluster with pseudo-random bytes. Clusters that place
    // never writes therefore hold noise, not zeros, and every MemoryVolume gets the same bytes.
    MemoryVolume() {
        std::uint64_t state = 0x9E3779B97F4A7C15ULL;
        for (std::uint64_t c = 2; c < kEndCluster; ++c) {
            auto& bytes = m_clusters[c];
            bytes.resize(kClusterSize);
            for (auto& byte : bytes) {
                state ^= state << 13;
                state ^= state >> 7;
                state ^= state << 17;
                byte = static_cast<std::uint8_t>(state);
            }
        }
    }
    // Writes bytes [from, from + clusters × size) of file into consecutive clusters from cluster.
    void place(const std::vector<std::uint8_t>& file, std::uint64_t from, std::uint64_t cluster,
               std::uint64_t clusters) {
        for (std::uint64_t i = 0; i < clusters; ++i) {
            auto& bytes = m_clusters[cluster + i];
            // Zeroing first leaves the last cluster's tail, past the file's end, as zeros instead
            // of noise.
            std::fill(bytes.begin(), bytes.end(), 0);
            const std::uint64_t at = from + i * kClusterSize;
            if (at < file.size()) {
                std::memcpy(bytes.data(), file.data() + at,
                            std::min<std::size_t>(kClusterSize, file.size() - at));
            }
        }
    }
    // These clusters get no links, so linksOn is false for them; only chain makes linksOn true.
    void use(std::uint64_t first, std::uint64_t count) {
        for (std::uint64_t c = first; c < first + count; ++c) {
            m_used[c] = true;
        }
    }
    // Marks clusters in use as one chain, each linked to the next and the last ending it.
    void chain(std::uint64_t first, std::uint64_t count) {
        use(first, count);
        for (std::uint64_t c = first; c < first + count; ++c) {
            // Each cluster links to the next one, and the last gets kEnd. For example, chain(16,
            // 3) gives 16→17, 17→18, 18→kEnd.
            m_links[c] = c + 1 < first + count ? c + 1 : kEnd;
        }
    }
    [[nodiscard]] ClusterSource source() {
        ClusterSource source;
        source.clusterSize = kClusterSize;
        source.endCluster = kEndCluster;
        // A cluster counts as in use only if use or chain marked it.
        source.inUse = [this](std::uint64_t c) { return m_used.contains(c); };
        // True only when c's link is exactly c + 1, or kEnd when last is asked. After chain(16,
        // 3), linksOn(18, true) is true and linksOn(18, false) is false.
        source.linksOn = [this](std::uint64_t c, bool last) {
            const auto link = m_links.find(c);
            return link != m_links.end() && link->second == (last ? kEnd : c + 1);
        };
        // The lambdas capture this, so the source must not outlive the volume. The second argument
        // is ignored, and reads fail only for clusters the map lacks.
        source.read = [this](std::uint64_t c, std::uint64_t, std::uint8_t* out) {
            const auto found = m_clusters.find(c);
            if (found == m_clusters.end()) {
                return false;
            }
            std::memcpy(out, found->second.data(), kClusterSize);
            return true;
        };
        return source;
    }

private:
    std::map<std::uint64_t, std::vector<std::uint8_t>> m_clusters;
    std::map<std::uint64_t, bool> m_used;
    // UINT64_MAX can never be a cluster here, so it marks a chain's end.
    static constexpr std::uint64_t kEnd = UINT64_MAX;
    std::map<std::uint64_t, std::uint64_t> m_links;
};

// A fixed-seed linear congruential generator; it is called with the JPEG's size so both files span
// the same cluster count.
std::vector<std::uint8_t> noise(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 12345;
    for (auto& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return bytes;
}

struct Layout {
    const char* name;
    bool jpeg;  // the file is the JPEG, else random bytes no filter knows
    // Writes the file into the volume and marks clusters in use; the file starts at cluster 10.
    void (*build)(MemoryVolume& volume, const std::vector<std::uint8_t>& file, std::uint64_t clusters);
    // The choice ChooseDeletedFileRuns must report for this layout.
    RunChoice choice;
    // A function, because the run lengths depend on the file's cluster count, which is only known
    // once the file is read.
    std::vector<ClusterRun> (*expected)(std::uint64_t clusters);
};

TEST(DeletedRunsTest, ChoosesTheRunTheContentOrTheClustersInUseTell) {
    const auto jpeg = testing_support::readFileBytes(testing_support::fixturePath("filters/photo.jpg"));
    ASSERT_GT(jpeg.size(), 20u * kClusterSize);
    const std::vector<Layout> layouts = {
        {"written around a live file: the JPEG holds across the skipping run", true,
         [](MemoryVolume& v, const std::vector<std::uint8_t>& f, std::uint64_t n) {
             // Clusters 10–15 hold the file's first 6 clusters and 16–18 are in use. The rest of
             // the file continues from 19, so the expected runs are {10,6} and {19,n−6}.
             v.place(f, 0, 10, 6);
             v.use(16, 3);
             v.place(f, 6 * kClusterSize, 19, n - 6);
         },
         RunChoice::kSkippingByContent,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, 6}, {19, n - 6}};
         }},
        {"clusters in use that hold the file's own bytes: the JPEG holds across the consecutive run", true,
         [](MemoryVolume& v, const std::vector<std::uint8_t>& f, std::uint64_t n) {
             // The file lies unbroken from cluster 10, and 16–18 are marked in use yet hold its
             // bytes. The JPEG's content across them is what must keep the consecutive run.
             v.place(f, 0, 10, n);
             v.use(16, 3);
         },
         RunChoice::kConsecutiveByContent,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, n}};
         }},
        {"no filter knows the bytes: the clusters in use are skipped", false,
         [](MemoryVolume& v, const std::vector<std::uint8_t>& f, std::uint64_t n) {
             // The same layout as the first case, but with noise, so the file's content cannot
             // decide between the runs.
             v.place(f, 0, 10, 6);
             v.use(16, 3);
             v.place(f, 6 * kClusterSize, 19, n - 6);
         },
         RunChoice::kSkippingOtherFiles,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, 6}, {19, n - 6}};
         }},
        {"the clusters in use are the file's own chain, linked to its end: the consecutive run", false,
         [](MemoryVolume& v, const std::vector<std::uint8_t>& f, std::uint64_t n) {
             v.place(f, 0, 10, n);
             // The chain runs from 16 to 16 + (n−6) − 1 = n + 9, which equals 10 + n − 1, the
             // file's last cluster.
             v.chain(16, n - 6);
         },
         RunChoice::kConsecutiveOwnChain,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, n}};
         }},
        {"a chain in use that ends before the file does is another file's: skipped", false,
         [](MemoryVolume& v, const std::vector<std::uint8_t>& f, std::uint64_t n) {
             v.place(f, 0, 10, 6);
             // This chain ends at 18, well before the file's last cluster, so it is treated as
             // another file's.
             v.chain(16, 3);
             v.place(f, 6 * kClusterSize, 19, n - 6);
         },
         RunChoice::kSkippingOtherFiles,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, 6}, {19, n - 6}};
         }},
        {"the first cluster is in use again: overwritten, the consecutive run stands", true,
         [](MemoryVolume& v, const std::vector<std::uint8_t>&, std::uint64_t) {
             // No bytes are placed, so every cluster holds noise, and cluster 10 itself is in use.
             v.use(10, 2);
             v.use(16, 3);
         },
         RunChoice::kConsecutive,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, n}};
         }},
        {"nothing in use: the consecutive run", true,
         [](MemoryVolume& v, const std::vector<std::uint8_t>& f, std::uint64_t n) { v.place(f, 0, 10, n); },
         RunChoice::kConsecutive,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, n}};
         }},
        {"too few free clusters before the volume's end: the consecutive run", false,
         [](MemoryVolume& v, const std::vector<std::uint8_t>&, std::uint64_t) {
             // Only clusters 10 and 11 stay free before cluster 200, far fewer than the file
             // needs.
             v.use(12, kEndCluster - 12);
         },
         RunChoice::kConsecutive,
         [](std::uint64_t n) {
             return std::vector<ClusterRun>{{10, n}};
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<std::uint8_t> file = layout.jpeg ? jpeg : noise(jpeg.size());
        // Rounds up: for example, 5000 bytes gives (5000 + 511) / 512 = 10 clusters.
        const std::uint64_t clusters = (file.size() + kClusterSize - 1) / kClusterSize;
        MemoryVolume volume;
        layout.build(volume, file, clusters);
        // The deleted file is taken to start at cluster 10, with its exact byte size.
        const DeletedFileRuns chosen = ChooseDeletedFileRuns(volume.source(), 10, file.size());
        EXPECT_EQ(chosen.choice, layout.choice);
        EXPECT_EQ(chosen.runs, layout.expected(clusters));
    }
}

// A size from a hostile entry asks for more clusters than the volume has: the choice ends at the
// volume's end, and the run stays the consecutive one the other readers refuse.
TEST(DeletedRunsTest, AHugeSizeEndsAtTheVolumesEnd) {
    MemoryVolume volume;
    volume.use(20, 5);
    // 2^50 bytes / 512 = 2^41 clusters, far past cluster 200.
    const std::uint64_t size = std::uint64_t{1} << 50;
    const DeletedFileRuns chosen = ChooseDeletedFileRuns(volume.source(), 10, size);
    EXPECT_EQ(chosen.choice, RunChoice::kConsecutive);
    EXPECT_EQ(chosen.runs, (std::vector<ClusterRun>{{10, size / kClusterSize}}));
    // A size of zero yields no runs at all.
    EXPECT_TRUE(ChooseDeletedFileRuns(volume.source(), 10, 0).runs.empty());
    // Cluster numbers are taken run by run, up to the limit: 10 and 11, then 19 and 20, and 21 is
    // left out.
    EXPECT_EQ(ClustersOf({{10, 2}, {19, 3}}, 4), (std::vector<std::uint64_t>{10, 11, 19, 20}));
}

}  // namespace
