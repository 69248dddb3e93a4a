#include "engine/model/sort_children.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "engine/model/entry_text.h"

namespace {

// A text each caller computes (SortEntryIdsByText): the column after the file list's own.
constexpr int kSortText = kSortStatus + 1;

// ASCII case folding as Windows compares names.
constexpr unsigned char foldByte(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// The first eight folded bytes of text from offset, as a number whose order is the text's order.
std::uint64_t foldedPrefix(std::string_view text, std::size_t offset) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t at = offset + i;
        key = (key << 8) | (at < text.size() ? foldByte(static_cast<unsigned char>(text[at])) : 0);
    }
    return key;
}

int compareNoCase(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char ca = foldByte(static_cast<unsigned char>(a[i]));
        const unsigned char cb = foldByte(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

std::string_view extensionOf(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1);
}

// One child with its sort keys computed once, so the comparison sort reads only this array and
// touches the entries themselves only to break ties of long names.
struct SortItem {
    std::uint64_t key1;   // name: folded bytes 0-7; type: folded extension bytes 0-7; size; date
                          // seconds (biased so the order holds); status: the rating's rank
    std::uint64_t key2;   // name: folded bytes 8-15
    FileEntry* entry;
    std::uint32_t length;  // of the name (or extension): past the folded bytes ties need the text
    std::uint8_t group;    // the rank every column sorts by first
    bool hasKey;
    std::string text;  // SortEntryIdsByText only: the caller's text
};

// Strict "a before b" of the ascending order.
bool before(int column, const SortItem& a, const SortItem& b) {
    if (a.group != b.group) {
        return a.group < b.group;
    }
    switch (column) {
        case kSortName:
            if (a.key1 != b.key1) {
                return a.key1 < b.key1;
            }
            if (a.key2 != b.key2) {
                return a.key2 < b.key2;
            }
            if (a.length <= 16 || b.length <= 16) {
                return a.length < b.length;
            }
            return compareNoCase(a.entry->name, b.entry->name) < 0;
        case kSortType:
            // Deleted files: the greater extension first.
            if (a.group != 1) {
                return false;
            }
            if (a.key1 != b.key1) {
                return a.key1 > b.key1;
            }
            if (a.length <= 8 || b.length <= 8) {
                return a.length > b.length;
            }
            return compareNoCase(extensionOf(a.entry->name), extensionOf(b.entry->name)) > 0;
        case kSortSize:
        case kSortStatus:
            return a.key1 < b.key1;
        case kSortDate:
            // Entries without a time (an unreadable MFT record) compare as not less.
            return a.hasKey && b.hasKey && a.key1 < b.key1;
        case kSortText:
            return compareNoCase(a.text, b.text) < 0;
        default:
            return false;
    }
}

SortItem itemFor(int column, FileEntry& entry, bool computeRatings) {
    SortItem item{0, 0, &entry, 0, 0, false, {}};
    switch (column) {
        case kSortName:
            item.group = entry.isFolder ? 0 : 1;
            item.key1 = foldedPrefix(entry.name, 0);
            item.key2 = foldedPrefix(entry.name, 8);
            item.length = static_cast<std::uint32_t>(std::min<std::size_t>(entry.name.size(), 0xFFFFFFFF));
            break;
        case kSortSize:
            item.group = entry.isFolder ? 0 : 1;
            item.key1 = entry.isFolder ? 0 : entry.size;
            break;
        case kSortType:
            // Existing files, deleted files, folders, deleted folders.
            item.group = static_cast<std::uint8_t>(2 * int(entry.isFolder) + int(entry.isDeleted));
            if (item.group == 1) {
                const std::string_view extension = extensionOf(entry.name);
                item.key1 = foldedPrefix(extension, 0);
                item.length = static_cast<std::uint32_t>(std::min<std::size_t>(extension.size(), 0xFFFFFFFF));
            }
            break;
        case kSortDate:
            if (const auto time = ModifiedTime(entry)) {
                item.key1 = static_cast<std::uint64_t>(CivilSeconds(*time)) ^ (std::uint64_t{1} << 63);
                item.hasKey = true;
            }
            break;
        case kSortStatus:
            item.group = entry.isFolder ? 0 : 1;
            if (!entry.isFolder) {
                if (computeRatings && entry.isDeleted && entry.rating == kChanceUnrated && !entry.isCarved() &&
                    entry.source == kSourceNtfs) {
                    (void)RateUnratedEntry(entry);
                }
                // 极好 (4) first, unrated (0) last.
                item.key1 = entry.rating == kChanceUnrated ? 5u : 4u - entry.rating;
            }
            break;
        default:
            break;
    }
    return item;
}

// Sorts items in place; the descending order is the exact reverse of the ascending one.
void sortItems(std::vector<SortItem>& items, int column, bool ascending) {
    if (ascending) {
        std::sort(items.begin(), items.end(),
                  [column](const SortItem& a, const SortItem& b) { return before(column, a, b); });
    } else {
        std::sort(items.begin(), items.end(),
                  [column](const SortItem& a, const SortItem& b) { return before(column, b, a); });
    }
}

void storeOrder(const std::vector<SortItem>& items, std::vector<std::uint64_t>& ids) {
    ids.clear();
    for (const SortItem& item : items) {
        ids.push_back(item.entry->id);
    }
}

}  // namespace

void SortEntryIds(FileTable& table, std::vector<std::uint64_t>& ids, int column, bool ascending,
                  bool computeRatings) {
    std::vector<SortItem> items;
    items.reserve(ids.size());
    for (std::uint64_t id : ids) {
        if (FileEntry* entry = table.Find(id)) {
            items.push_back(itemFor(column, *entry, computeRatings));
        }
    }
    sortItems(items, column, ascending);
    storeOrder(items, ids);
}

void SortEntryIdsByText(FileTable& table, std::vector<std::uint64_t>& ids, bool ascending,
                        const std::function<std::string(const FileEntry&)>& textOf) {
    std::vector<SortItem> items;
    items.reserve(ids.size());
    for (std::uint64_t id : ids) {
        if (FileEntry* entry = table.Find(id)) {
            items.push_back({0, 0, entry, 0, 0, false, textOf(*entry)});
        }
    }
    sortItems(items, kSortText, ascending);
    storeOrder(items, ids);
}

bool SortChildren(FileTable& table, FileEntry& folder, int column, bool ascending, bool computeRatings) {
    const std::uint8_t code = SortCode(column, ascending);
    if (table.LastSort(folder.id) == code) {
        return false;
    }
    SortEntryIds(table, folder.children, column, ascending, computeRatings);
    table.SetLastSort(folder.id, code);
    return true;
}
