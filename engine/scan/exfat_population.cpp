#include "engine/scan/exfat_population.h"

#include <vector>

#include "engine/content/exfat_data.h"
#include "engine/device/trace.h"
#include "engine/exfat/exfat_directory.h"
#include "engine/model/user_interaction.h"

namespace {

// Directory depth at which the walk stops descending (a damaged volume can nest folders without end).
constexpr unsigned kMaxDepth = 512;
// Cluster numbers the open directories of one walk may hold together: a hostile volume can nest many
// folders that each claim the largest directory exFAT allows.
constexpr std::uint64_t kMaxOpenDirectoryClusters = std::uint64_t{1} << 22;
// Directory clusters a walk may list, beyond twice the volume's clusters: a sound volume lists each
// of its directory clusters once, deleted folders add at most what they once held.
constexpr std::uint64_t kDirectoryClusterSlack = std::uint64_t{1} << 16;

Logger* appLog() {
    static Logger* logger = GetLogger("APP");
    return logger;
}

// True when an ancestor of parent (the root excluded) starts at the same cluster: a folder that loops
// back into its own ancestry.
bool loopsToAncestor(FileTable& table, const FileEntry& parent, std::uint64_t firstCluster) {
    const FileEntry* current = &parent;
    for (std::size_t steps = 0; current != nullptr && current->id != kRootId && steps <= table.size();
         ++steps) {
        if (current->firstUnit == firstCluster) {
            return true;
        }
        current = table.Find(current->parentId);
    }
    return false;
}

// Each directory cluster is looked through once per walk, and a cancel is seen at every cluster even
// where no set is found.
void watchClusters(CProgressDlg& progress, ExfatWalkState& state, ExfatDirectory& directory) {
    directory.enterCluster = [&progress, &state](std::uint64_t cluster) {
        progress.PumpOne();
        state.cancelled = state.cancelled || progress.Cancelled();
        if (state.cancelled) {
            return ExfatClusterWalk::kStop;
        }
        return state.walked.testAndMark(cluster) ? ExfatClusterWalk::kSkip : ExfatClusterWalk::kRead;
    };
}

void populate(CProgressDlg& progress, FileTable& table, FileEntry& parent, ExfatDirectory& directory,
              ExfatWalkState& state, std::uint32_t clusterSize, unsigned depth) {
    Trace(appLog(), kTraceInfo, "PopulateExfat(Folder=%I64d)", parent.id);
    watchClusters(progress, state, directory);
    ExfatFileInfo info;
    while (!state.cancelled && EXFAT_GetNextEntrySet(&directory, &info) == kStatusOk) {
        const bool deleted = info.isDeleted || parent.isDeleted;
        if (!deleted && !info.isDirectory) {
            state.progressDone += (info.dataLength + clusterSize - 1) / clusterSize;
            continue;
        }
        const std::uint64_t id = kExfatSetIdTag | info.position;
        // A set met twice (a folder reached through two entries) is listed once.
        if (table.Find(id) != nullptr ||
            (info.isDirectory && parent.id != kRootId && loopsToAncestor(table, parent, info.firstCluster))) {
            continue;
        }
        FileEntry entry;
        entry.id = id;
        entry.parentId = parent.id;
        entry.name = info.name;
        entry.isFolder = info.isDirectory;
        entry.isDeleted = deleted;
        entry.size = info.isDirectory ? 0 : info.dataLength;
        entry.firstUnit = info.firstCluster;
        const ExfatDosTime time = ExfatLocalDosTime(info.modified, info.modifiedUtcOffset);
        entry.dosDate = time.date;
        entry.dosTime = time.time;
        entry.device = parent.device;
        entry.driveLetter = parent.driveLetter;
        entry.source = kSourceExfat;
        FileEntry& added = table.Insert(std::move(entry));
        parent.children.push_back(added.id);

        if ((++state.added & 0xFF) == 0) {
            if (state.progressTotal != 0) {
                progress.SetPos(static_cast<std::uint32_t>(
                    std::min<std::uint64_t>(state.progressDone, state.progressTotal) * 100 /
                    state.progressTotal));
            }
            progress.PumpOne();
            state.cancelled = progress.Cancelled();
        }
        if (added.isFolder) {
            parent.hasSubfolders = true;
            ExfatDirectory child;
            const bool withinBudget = info.dataLength / clusterSize < state.directoryClustersLeft;
            if (!withinBudget && state.directoryClustersLeft != 0) {
                // Said once: from here on no folder is opened.
                Trace(appLog(), kTraceWarning,
                      "PopulateExfat(Folder=%I64d): the walk has listed as many folder clusters as the "
                      "volume allows; no further folder is opened",
                      added.id);
                state.directoryClustersLeft = 0;
            }
            if (depth + 1 < kMaxDepth && withinBudget &&
                EXFAT_OpenDirectory(added.device, info, &child) == kStatusOk &&
                state.openClusters + child.clusters.size() <= kMaxOpenDirectoryClusters) {
                // Only the folder being walked keeps a cluster of entries in memory.
                directory.cluster = {};
                directory.cachedCluster = UINT64_MAX;
                state.directoryClustersLeft -= child.clusters.size();
                state.openClusters += child.clusters.size();
                populate(progress, table, added, child, state, clusterSize, depth + 1);
                state.openClusters -= child.clusters.size();
            }
        } else {
            std::vector<ExfatRun> runs;
            added.rating = EXFAT_GetFileRuns(added.device, info, &runs) == kStatusOk && !runs.empty()
                               ? RateExfatRuns(added.device, runs)
                               : std::uint8_t{kChanceUnrecoverable};
        }
    }
}

}  // namespace

bool ExfatWalkedClusters::testAndMark(std::uint64_t cluster) {
    auto bit = m_chunks[cluster / kChunkClusters][cluster % kChunkClusters];
    const bool marked = bit;
    bit = true;
    return marked;
}

void PopulateExfat(CProgressDlg& progress, FileTable& table, FileEntry& root, ExfatWalkState& state) {
    std::uint32_t clusterSize = 0;
    std::uint64_t clusters = 0;
    ExfatDirectory directory;
    if (EXFAT_GetClusterSize(root.device, &clusterSize) != kStatusOk || clusterSize == 0 ||
        EXFAT_GetClusterCount(root.device, &clusters) != kStatusOk ||
        EXFAT_OpenRootDirectory(root.device, &directory) != kStatusOk) {
        return;
    }
    state.directoryClustersLeft = 2 * clusters + kDirectoryClusterSlack;
    populate(progress, table, root, directory, state, clusterSize, 0);
}
