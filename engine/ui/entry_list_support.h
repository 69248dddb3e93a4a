#pragma once
// What the file list and the search results share as lists of found entries: the view's look, the
// cells and headers, the sort by header, type-to-find (the typed word, the wrapping search by name)
// and the selection in row order. Models give rowCount() and entryAt(row).

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QItemSelectionRange>
#include <QString>
#include <QTableView>
#include <QVariant>
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "engine/model/file_entry.h"

class FileTable;

// The row whose entry's name begins with text (case-insensitive), testing rows from start (0 when
// past the end) and wrapping from the last row to row 0 until start comes round again; -1 when none.
template <typename Model>
[[nodiscard]] int FindRowByName(const Model& model, const QString& text, int start) {
    const int rows = model.rowCount();
    if (rows == 0 || text.isEmpty()) {
        return -1;
    }
    if (start < 0 || start >= rows) {
        start = 0;
    }
    int row = start;
    do {
        const FileEntry* entry = model.entryAt(row);
        if (entry != nullptr && QString::fromStdString(entry->name).startsWith(text, Qt::CaseInsensitive)) {
            return row;
        }
        row = (row + 1) % rows;
    } while (row != start);
    return -1;
}

// The look and behaviour both lists share: whole rows selected, several at a time, no grid, no
// editing, 16-pixel icons, rows one line high, a clickable left-aligned header.
void SetUpEntryList(QTableView& view);

// Gives each column its width, or more where the column's widest usual text (widestTexts, "" for none)
// needs it in the view's font: with a larger font than the widths were made for, a column grows so
// that its texts are not cut. The marked column also holds a small icon before its text.
void SetColumnWidths(QTableView& view, std::span<const int> widths, std::span<const char* const> widestTexts,
                     int markedColumn = -1);

// Keeps the first column (the name) as wide as the view leaves over beside the others, and never
// narrower than minimumWidth: when the window grows, the names get the room.
void FillWithFirstColumn(QTableView& view, int minimumWidth);

// The recovery-chance cell of an entry: its text (DisplayRole) and its coloured mark (DecorationRole),
// both empty where the entry has no rating text or the settings hide the chances.
[[nodiscard]] QVariant RatingCell(FileEntry& entry, int role);

// What a column of the lists shows of an entry. kSearchDate is the search results' date, which needs
// an MFT record's data stream as well.
enum class EntryCell { kName, kFolder, kSize, kType, kDate, kSearchDate, kRating };

// A cell of an entry of table: the texts (DisplayRole), the name's icon and the recovery chance's
// mark (DecorationRole); nothing for other roles.
[[nodiscard]] QVariant EntryCellData(const FileTable& table, FileEntry& entry, EntryCell cell, int role);

// The text of a section of the horizontal header; nothing otherwise.
[[nodiscard]] QVariant EntryHeaderData(std::span<const char* const> headers, int section,
                                       Qt::Orientation orientation, int role);

// A list's sort by its header: a click on the column sorted by reverses the order, a click on another
// column sorts by it ascending.
struct HeaderSort {
    int column = 0;
    bool ascending = true;

    void Click(int clicked) {
        ascending = clicked == column ? !ascending : true;
        column = clicked;
    }
    // The arrow on the sorted column's header.
    void ShowArrow(QHeaderView& header) const {
        header.setSortIndicatorShown(true);
        header.setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    }
};

// After the rows changed: the list scrolls to its top and row 0 becomes current (not selected).
void ShowFromTop(QTableView& view);

// Selects only that row, makes it current and scrolls to it.
void MakeCurrentRow(QTableView& view, int row);

// Keys typed faster than the keyboard interval make one word.
class TypedWord {
public:
    // The word with search added; continuing tells whether it goes on from the previous keys.
    QString Add(const QString& search, bool& continuing) {
        continuing = m_timer.isValid() && m_timer.elapsed() <= QApplication::keyboardInputInterval();
        m_typed = continuing ? m_typed + search : search;
        m_timer.start();
        return m_typed;
    }

private:
    QString m_typed;
    QElapsedTimer m_timer;
};

// The row that keys typed into a list lead to, or -1: a new word looks from the row after the
// current one, a continued word from the current row.
template <typename Model>
[[nodiscard]] int RowForTypedKeys(TypedWord& typed, const Model& model, const QString& search,
                                  const QModelIndex& current) {
    if (search.isEmpty()) {
        return -1;
    }
    bool continuing = false;
    const QString word = typed.Add(search, continuing);
    const int row = current.isValid() ? current.row() : 0;
    return FindRowByName(model, word, continuing ? row : row + 1);
}

// The selected rows as sorted spans [first, last] that never overlap, read from the selection's
// ranges (whole rows: the range holding column 0 stands for its rows), not from an index per cell.
[[nodiscard]] inline std::vector<std::pair<int, int>> SelectedRowSpans(const QItemSelectionModel& selection) {
    std::vector<std::pair<int, int>> spans;
    for (const QItemSelectionRange& range : selection.selection()) {
        if (range.left() == 0) {
            spans.emplace_back(range.top(), range.bottom());
        }
    }
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<int, int>> merged;
    for (const auto& span : spans) {
        if (!merged.empty() && span.first <= merged.back().second + 1) {
            merged.back().second = std::max(merged.back().second, span.second);
        } else {
            merged.push_back(span);
        }
    }
    return merged;
}

// Appends the entries of the selected rows, in row order; returns their count.
template <typename Model>
int SelectedEntriesInRowOrder(const QItemSelectionModel& selection, const Model& model,
                              std::vector<FileEntry*>& out) {
    int count = 0;
    for (const auto& [first, last] : SelectedRowSpans(selection)) {
        for (int row = first; row <= last; ++row) {
            if (FileEntry* entry = model.entryAt(row)) {
                out.push_back(entry);
                ++count;
            }
        }
    }
    return count;
}

// What the enable rules, the status bar and the context menus need of a selection. A million
// selected rows cost no more than a few: rows are counted per span and entries are looked at only
// until the answers are known.
struct SelectionSummary {
    int rows = 0;
    int foldersOrDeleted = 0;   // 0, 1, or 2 for two and more (what the context menus tell apart)
    FileEntry* only = nullptr;  // the entry when exactly one row is selected
};

template <typename Model>
[[nodiscard]] SelectionSummary SummarizeSelection(const QItemSelectionModel& selection, const Model& model) {
    SelectionSummary summary;
    const auto spans = SelectedRowSpans(selection);
    for (const auto& [first, last] : spans) {
        summary.rows += last - first + 1;
        for (int row = first; row <= last && summary.foldersOrDeleted < 2; ++row) {
            const FileEntry* entry = model.entryAt(row);
            if (entry != nullptr && (entry->isFolder || entry->isDeleted)) {
                ++summary.foldersOrDeleted;
            }
        }
    }
    if (summary.rows == 1) {
        summary.only = model.entryAt(spans.front().first);
    }
    return summary;
}
