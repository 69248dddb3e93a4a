#pragma once
// FileTable: the entries of one scanned drive, keyed by id. The table owns its entries; references
// stay valid while entries are added (node-based map), so populations may hold a parent while they
// insert its children. Entries are never removed one by one.

#include <cstdint>
#include <unordered_map>

#include "engine/scan/file_entry.h"

class FileTable {
public:
    // The entry of that id, created as a default entry when absent.
    [[nodiscard]] FileEntry& Lookup(std::uint64_t id);
    // The entry of that id, or nullptr; never creates.
    [[nodiscard]] FileEntry* Find(std::uint64_t id);
    [[nodiscard]] const FileEntry* Find(std::uint64_t id) const;
    // Adds (or replaces) an entry under its own id.
    FileEntry& Insert(FileEntry entry);

    [[nodiscard]] std::size_t size() const { return m_entries.size(); }
    [[nodiscard]] bool empty() const { return m_entries.empty(); }

    // Iteration over all entries, in no particular order.
    [[nodiscard]] auto begin() { return m_entries.begin(); }
    [[nodiscard]] auto end() { return m_entries.end(); }
    [[nodiscard]] auto begin() const { return m_entries.begin(); }
    [[nodiscard]] auto end() const { return m_entries.end(); }

private:
    std::unordered_map<std::uint64_t, FileEntry> m_entries;
};

// The empty-folder pass: sets isEmpty on the entry and every folder below it; true when the subtree
// holds a deleted file. Bounded by the table's size, so a damaged tree with a cycle cannot recurse
// forever.
bool MarkEmpty(FileEntry& entry, FileTable& table);

// What recovering the entry would write: 0 for an entry that is not deleted, the size of a deleted
// file, and for a deleted folder the sum over its children.
[[nodiscard]] std::uint64_t DeletedSize(const FileEntry& entry, const FileTable& table);
