#pragma once
// What the file list and the search results share as lists of found entries: type-to-find (the
// typed word, the wrapping search by name) and the selection in row order. Models give rowCount()
// and entryAt(row).

#include <QApplication>
#include <QElapsedTimer>
#include <QItemSelectionModel>
#include <QString>

#include <algorithm>
#include <vector>

#include "engine/scan/file_entry.h"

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

// Appends the entries of the selected rows, in row order; returns their count.
template <typename Model>
int SelectedEntriesInRowOrder(const QItemSelectionModel& selection, const Model& model, std::vector<FileEntry*>& out) {
    QModelIndexList rows = selection.selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    int count = 0;
    for (const QModelIndex& index : rows) {
        if (FileEntry* entry = model.entryAt(index.row())) {
            out.push_back(entry);
            ++count;
        }
    }
    return count;
}
