#pragma once
// FileTable: the entries of one scanned drive, keyed by id. The table owns its entries; references
// stay valid while entries are added (node-based map), so populations may hold a parent while they
// insert its children. Entries are never removed one by one.
//
// A scanned drive's table also owns the volume its entries are read from, as the TableVolume its scan
// installed: it is closed when the table is dropped (rescan, ClearAll), so a program that rescans all
// day keeps a steady number of slots and descriptors.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "engine/model/file_entry.h"
#include "engine/model/table_volume.h"

class FileTable {
public:
    FileTable();
    ~FileTable();
    FileTable(FileTable&& other) noexcept;
    FileTable& operator=(FileTable&& other) noexcept;
    FileTable(const FileTable&) = delete;
    FileTable& operator=(const FileTable&) = delete;

    // Takes the volume or disk the scan opened for this table; it is closed with the table, and
    // VolumeOf finds it by its entries meanwhile.
    void AdoptVolume(std::unique_ptr<TableVolume> volume);
    [[nodiscard]] TableVolume* Volume() const { return m_volume.get(); }

    // The entry of that id, created as a default entry when absent.
    [[nodiscard]] FileEntry& Lookup(std::uint64_t id);
    // The entry of that id, or nullptr; never creates.
    [[nodiscard]] FileEntry* Find(std::uint64_t id);
    [[nodiscard]] const FileEntry* Find(std::uint64_t id) const;
    // Adds (or replaces) an entry under its own id.
    FileEntry& Insert(FileEntry entry);

    [[nodiscard]] std::size_t size() const { return m_entries.size(); }

    // Gives a carved file the runs of its pieces, in file order, and sets its hasRuns. Kept beside the
    // entries, so that only the few joined files pay for them.
    void SetRuns(FileEntry& entry, std::vector<UnitRun> runs);
    // The runs SetRuns gave the entry of that id, or nullptr.
    [[nodiscard]] const std::vector<UnitRun>* Runs(std::uint64_t id) const;

    // The last sort of a folder's children (column and direction, as the file list codes them), or
    // kNoSort; each table keeps its own, so a new scan's folders start unsorted.
    static constexpr std::uint8_t kNoSort = 0xFF;
    [[nodiscard]] std::uint8_t LastSort(std::uint64_t folderId) const {
        const auto found = m_lastSort.find(folderId);
        return found != m_lastSort.end() ? found->second : kNoSort;
    }
    void SetLastSort(std::uint64_t folderId, std::uint8_t code) { m_lastSort[folderId] = code; }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }

    // Iteration over all entries, in no particular order.
    [[nodiscard]] auto begin() { return m_entries.begin(); }
    [[nodiscard]] auto end() { return m_entries.end(); }
    [[nodiscard]] auto begin() const { return m_entries.begin(); }
    [[nodiscard]] auto end() const { return m_entries.end(); }

private:
    void dropVolume();

    std::unordered_map<std::uint64_t, FileEntry> m_entries;
    std::unordered_map<std::uint64_t, std::uint8_t> m_lastSort;
    // The runs of joined carved files, by entry id. On the heap, so that the list VolumeOf and
    // FileUnits search keeps pointing at it when the table is moved.
    using RunMap = std::unordered_map<std::uint64_t, std::vector<UnitRun>>;
    std::unique_ptr<RunMap> m_runs;
    std::unique_ptr<TableVolume> m_volume;
};

// The volume an entry's data is read from (by its source and device handle), while the table that
// owns that volume lives; nullptr otherwise.
[[nodiscard]] TableVolume* VolumeOf(const FileEntry& entry);

// The empty-folder pass: sets isEmpty on the entry and every folder below it; true when the subtree
// holds a deleted file. Bounded by the table's size, so a damaged tree with a cycle cannot recurse
// forever.
bool MarkEmpty(FileEntry& entry, FileTable& table);

// What recovering the entry would write: 0 for an entry that is not deleted, the size of a deleted
// file, and for a deleted folder the sum over its children.
[[nodiscard]] std::uint64_t DeletedSize(const FileEntry& entry, const FileTable& table);
