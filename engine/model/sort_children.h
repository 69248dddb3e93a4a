#pragma once
// The file list's sort: reorders a folder's list of child ids in the model itself, so the tree lists
// sub-folders in the same order. Each folder remembers its last sort; the same sort again does
// nothing. Keys are computed once per child (an NTFS time or rating reads the disk), so sorting a
// million entries costs one key pass and the comparison sort.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/model/file_table.h"

enum SortColumn : int { kSortName = 0, kSortSize = 1, kSortType = 2, kSortDate = 3, kSortStatus = 4 };

// Ascending orders (descending is the exact reverse):
// name — folders first, then names without regard to case; size — folders first (equal among
// themselves), files by size; type — existing files, deleted files (by extension, the greater
// extension first), folders, deleted folders; date — earlier first; status — folders first, then
// files by rating, 极好 first and unrated last (ratings computed first when computeRatings).
// False when the folder's last sort was the same column and direction (nothing done).
bool SortChildren(FileTable& table, FileEntry& folder, int column, bool ascending, bool computeRatings);

// The same orders over a list of ids of table's entries (a search's results); ids without an entry
// are dropped.
void SortEntryIds(FileTable& table, std::vector<std::uint64_t>& ids, int column, bool ascending,
                  bool computeRatings);
// The same over a text the caller gives each entry, compared without regard to case: for columns of
// other lists (the search results' folder).
void SortEntryIdsByText(FileTable& table, std::vector<std::uint64_t>& ids, bool ascending,
                        const std::function<std::string(const FileEntry&)>& textOf);

// The code a table records as a folder's last sort.
[[nodiscard]] constexpr std::uint8_t SortCode(int column, bool ascending) {
    return static_cast<std::uint8_t>((column << 1) | (ascending ? 1 : 0));
}
