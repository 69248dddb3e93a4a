#pragma once
// Walking a scan's tree the way the views do: from the root through each folder's children, in
// order, each entry once even when a damaged tree links it twice.

#include <functional>
#include <string>

#include "engine/model/file_table.h"

// Visits every entry below the root depth-first in children order with its path ("/Docs/a.txt";
// folders without a trailing slash). Each entry is visited once even in a damaged tree.
void forEachEntry(FileTable& table, const std::function<void(const std::string& path, FileEntry& entry)>& visit);

// The entry at a path inside the tree ("/" or "\" separators; "/" alone is the root), or nullptr.
[[nodiscard]] FileEntry* findEntryByPath(FileTable& table, const std::string& path);

