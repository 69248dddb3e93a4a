/*
 * Keeps a process-wide list of the volumes owned by living tables, each paired with its table's
 * run map, so VolumeOf and FileUnits reach a volume or a joined file's runs from an entry alone.
 * AdoptVolume registers a table's volume; dropVolume, run on replacement, move assignment and
 * destruction, removes it before closing it. MarkEmpty and DeletedSize walk folder trees through
 * children ids, with visited sets so damaged trees end.
 */
#include "engine/model/file_table.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

// The volumes of the living tables, with the runs each table keeps, which VolumeOf and FileUnits
// search: a program holds a handful of scanned drives, so a list serves.
struct InstalledVolume {
    TableVolume* volume;
    const std::unordered_map<std::uint64_t, std::vector<UnitRun>>* runs;
};

// Built on the first call, so registering does not depend on the order of static initialisation.
std::vector<InstalledVolume>& installedVolumes() {
    static std::vector<InstalledVolume> volumes;
    return volumes;
}

}  // namespace

TableVolume* VolumeOf(const FileEntry& entry) {
    for (const InstalledVolume& installed : installedVolumes()) {
        if (installed.volume->Holds(entry)) {
            return installed.volume;
        }
    }
    return nullptr;
}

FileUnits::FileUnits(const FileEntry& entry) : m_first(entry.firstUnit), m_joined(entry.hasRuns) {
    if (!m_joined) {
        return;
    }
    // The volume holding the entry tells which table's run map to search; when no living table
    // holds it, m_runs stays nullptr and At answers false.
    for (const InstalledVolume& installed : installedVolumes()) {
        if (installed.volume->Holds(entry)) {
            const auto found = installed.runs->find(entry.id);
            m_runs = found != installed.runs->end() ? &found->second : nullptr;
            return;
        }
    }
}

bool FileUnits::At(std::uint64_t index, std::uint64_t& unit) const {
    if (!m_joined) {
        unit = m_first + index;
        return true;
    }
    if (m_runs == nullptr) {
        return false;
    }
    // Walks the runs in file order, subtracting each run's length: with runs {100, 3} and {200,
    // 2}, index 4 is unit 201 and index 5 lies past the end.
    for (const UnitRun& run : *m_runs) {
        if (index < run.count) {
            unit = run.first + index;
            return true;
        }
        index -= run.count;
    }
    return false;
}

FileTable::FileTable() : m_runs(std::make_unique<RunMap>()) {}

FileTable::~FileTable() {
    dropVolume();
}

// The volume and run map move as pointers, so the registered addresses stay valid; the source's
// m_volume becomes null, so its destructor unregisters nothing.
FileTable::FileTable(FileTable&& other) noexcept
    : m_entries(std::move(other.m_entries)),
      m_lastSort(std::move(other.m_lastSort)),
      m_runs(std::move(other.m_runs)),
      m_volume(std::move(other.m_volume)) {}

FileTable& FileTable::operator=(FileTable&& other) noexcept {
    if (this != &other) {
        // This table's own volume is unregistered and closed before the other's is taken.
        dropVolume();
        m_entries = std::move(other.m_entries);
        m_lastSort = std::move(other.m_lastSort);
        m_runs = std::move(other.m_runs);
        m_volume = std::move(other.m_volume);
    }
    return *this;
}

void FileTable::AdoptVolume(std::unique_ptr<TableVolume> volume) {
    dropVolume();
    if (!m_runs) {
        m_runs = std::make_unique<RunMap>();  // a table moved from and used again
    }
    m_volume = std::move(volume);
    if (m_volume) {
        installedVolumes().push_back({m_volume.get(), m_runs.get()});
    }
}

void FileTable::dropVolume() {
    if (m_volume) {
        auto& volumes = installedVolumes();
        TableVolume* const dropped = m_volume.get();
        volumes.erase(std::remove_if(volumes.begin(), volumes.end(),
                                     [dropped](const InstalledVolume& installed) {
                                         return installed.volume == dropped;
                                     }),
                      volumes.end());
        m_volume.reset();
    }
}

FileEntry& FileTable::Lookup(std::uint64_t id) {
    // A created entry is default-constructed: its id field stays 0 until the caller sets it.
    auto [it, inserted] = m_entries.try_emplace(id);
    return it->second;
}

FileEntry* FileTable::Find(std::uint64_t id) {
    auto it = m_entries.find(id);
    return it != m_entries.end() ? &it->second : nullptr;
}

const FileEntry* FileTable::Find(std::uint64_t id) const {
    auto it = m_entries.find(id);
    return it != m_entries.end() ? &it->second : nullptr;
}

void FileTable::SetRuns(FileEntry& entry, std::vector<UnitRun> runs) {
    if (!m_runs) {
        m_runs = std::make_unique<RunMap>();  // a table moved from and used again
    }
    (*m_runs)[entry.id] = std::move(runs);
    entry.hasRuns = true;
}

const std::vector<UnitRun>* FileTable::Runs(std::uint64_t id) const {
    if (!m_runs) {
        return nullptr;
    }
    const auto found = m_runs->find(id);
    return found != m_runs->end() ? &found->second : nullptr;
}

FileEntry& FileTable::Insert(FileEntry entry) {
    const std::uint64_t id = entry.id;
    // operator[] followed by move-assignment replaces any entry already under that id.
    FileEntry& slot = m_entries[id];
    slot = std::move(entry);
    return slot;
}

// Depth-first with an explicit stack: trees from hostile disks can be very deep or, through damaged
// links, contain cycles; each folder is entered at most once.
bool MarkEmpty(FileEntry& root, FileTable& table) {
    struct Frame {
        FileEntry* entry;
        std::size_t next;
    };
    std::unordered_set<std::uint64_t> visited;
    std::vector<Frame> stack;
    // True when the entry is a deleted file; a folder is pushed and answers when it is popped.
    auto enter = [&](FileEntry& entry) -> bool {
        // Any entry that is not a deleted file, existing files included, is handled as a folder.
        if (entry.isDeleted && !entry.isFolder) {
            entry.isEmpty = false;
            return true;
        }
        // A second visit, through a cycle or a shared child, answers with the entry's current
        // flag; a folder still on the stack may not have its final flag yet.
        if (!visited.insert(entry.id).second) {
            return !entry.isEmpty;
        }
        entry.isEmpty = true;
        stack.push_back({&entry, 0});
        return false;
    };
    bool rootHolds = enter(root);
    if (rootHolds) {
        return true;
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        FileEntry& entry = *frame.entry;
        if (frame.next >= entry.children.size()) {
            const bool holds = !entry.isEmpty;
            stack.pop_back();
            if (!stack.empty() && holds) {
                stack.back().entry->isEmpty = false;
            }
            continue;
        }
        // next is advanced before enter runs, because enter's push_back may move the stack and
        // leave frame dangling.
        const std::uint64_t childId = entry.children[frame.next++];
        FileEntry* child = table.Find(childId);
        // Links back to the root and ids missing from the table are skipped.
        if (childId == kRootId || child == nullptr) {
            continue;
        }
        if (enter(*child)) {
            entry.isEmpty = false;
        }
    }
    return !root.isEmpty;
}

std::uint64_t DeletedSize(const FileEntry& entry, const FileTable& table) {
    if (!entry.isDeleted) {
        return 0;
    }
    if (!entry.isFolder) {
        return entry.size;
    }
    std::uint64_t total = 0;
    std::unordered_set<std::uint64_t> visited{entry.id};
    std::vector<const FileEntry*> pending{&entry};
    while (!pending.empty()) {
        const FileEntry* folder = pending.back();
        pending.pop_back();
        for (std::uint64_t childId : folder->children) {
            const FileEntry* child = table.Find(childId);
            // Only deleted children count, and an existing folder's subtree is not entered;
            // visited stops an entry listed twice being added twice. Deleted files of 10 and 20
            // bytes beside an existing one of 5 give 30.
            if (childId == kRootId || child == nullptr || !child->isDeleted ||
                !visited.insert(childId).second) {
                continue;
            }
            if (child->isFolder) {
                pending.push_back(child);
            } else {
                total += child->size;
            }
        }
    }
    return total;
}
