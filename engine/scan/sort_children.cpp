/*
 * Orders a folder's children, or any list of entry ids, by one list column. SortEntryIds builds a
 * SortItem for each id with that column's key, sorts the items with before and writes the ids back
 * in the new order. Ids the table cannot find are dropped from the list. SortChildren records the
 * column and direction per folder through the table's last-sort code, and skips the work when
 * neither has changed.
 */
#include "engine/scan/sort_children.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/scan/entry_text.h"
#include "engine/scan/rating.h"
#include "engine/scan/search.h"

namespace {

// hasKey tells a real zero key from no key; only the date and status columns set it.
struct SortItem {
    FileEntry* entry;
    std::int64_t key;  // date seconds or rating; unused by the other columns
    bool hasKey;
    std::string folder;  // the folder path, for kSortFolder only
};

// Each byte is compared after tolower. When one string is a prefix of the other, the shorter one
// sorts first, so "ab" comes before "abc".
int compareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// The text after the last dot: a name without a dot gives an empty view, and "a.tar.gz" gives
// "gz". The view points into name, so name must outlive it.
std::string_view extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
}

// Strict "a before b" of the ascending order.
bool before(int column, const SortItem& a, const SortItem& b) {
    const FileEntry& x = *a.entry;
    const FileEntry& y = *b.entry;
    switch (column) {
        case kSortName:
            if (x.isFolder != y.isFolder) {
                return x.isFolder;
            }
            return compareNoCase(x.name, y.name) < 0;
        case kSortSize:
            if (x.isFolder || y.isFolder) {
                return x.isFolder && !y.isFolder;
            }
            return x.size < y.size;
        case kSortType: {
            // Type key: live files 0, deleted files 1, live folders 2, deleted folders 3.
            const int keyX = 2 * int(x.isFolder) + int(x.isDeleted);
            const int keyY = 2 * int(y.isFolder) + int(y.isDeleted);
            if (keyX != keyY) {
                return keyX < keyY;
            }
            // Equal keys with a deleted file here mean both entries are deleted files; they are
            // ordered by extension, descending. Other pairs with equal keys compare equal.
            if (!x.isFolder && x.isDeleted) {
                return compareNoCase(extensionOf(x.name), extensionOf(y.name)) > 0;
            }
            return false;
        }
        case kSortDate:
            // Entries without a time (an unreadable MFT record) compare as not less.
            return a.hasKey && b.hasKey && a.key < b.key;
        case kSortStatus:
            if (x.isFolder || y.isFolder) {
                return x.isFolder && !y.isFolder;
            }
            // 4 (极好) first, unrated (0) last.
            return a.key > b.key;
        case kSortFolder:
            return compareNoCase(a.folder, b.folder) < 0;
        default:
            return false;
    }
}

}  // namespace

// A descending sort runs the same predicate with its arguments swapped, which reverses every rule,
// folders-first included. std::sort is not stable, so equal entries may come out in any order.
void SortEntryIds(FileTable& table, std::vector<std::uint64_t>& ids, int column, bool ascending, bool computeRatings) {
    std::vector<SortItem> items;
    items.reserve(ids.size());
    for (std::uint64_t id : ids) {
        FileEntry* entry = table.Find(id);
        if (entry == nullptr) {
            continue;
        }
        SortItem item{entry, 0, false, {}};
        if (column == kSortDate) {
            if (const auto time = ModifiedTime(*entry)) {
                item.key = CivilSeconds(*time);
                item.hasKey = true;
            }
        } else if (column == kSortStatus && !entry->isFolder) {
            // Ratings are computed here only when asked, and only for deleted, unrated, non-carved
            // NTFS entries.
            if (computeRatings && entry->isDeleted && entry->rating == kChanceUnrated && !entry->isCarved() &&
                entry->source == kSourceNtfs) {
                (void)RateNtfsEntry(*entry);
            }
            item.key = entry->rating;
            item.hasKey = true;
        } else if (column == kSortFolder) {
            item.folder = FolderPathText(table, *entry);
        }
        items.push_back(std::move(item));
    }
    if (ascending) {
        std::sort(items.begin(), items.end(), [column](const SortItem& a, const SortItem& b) { return before(column, a, b); });
    } else {
        std::sort(items.begin(), items.end(), [column](const SortItem& a, const SortItem& b) { return before(column, b, a); });
    }
    ids.clear();
    for (const SortItem& item : items) {
        ids.push_back(item.entry->id);
    }
}

bool SortChildren(FileTable& table, FileEntry& folder, int column, bool ascending, bool computeRatings) {
    const std::uint8_t code = SortCode(column, ascending);
    // SortCode takes both the column and the direction, so a repeated request for the same order
    // returns false without touching the children.
    if (table.LastSort(folder.id) == code) {
        return false;
    }
    SortEntryIds(table, folder.children, column, ascending, computeRatings);
    table.SetLastSort(folder.id, code);
    return true;
}
