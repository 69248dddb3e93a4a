#pragma once
// The file list of the right pane: the children of the folder selected in the tree, one row each,
// with name, size, type, date and recovery chance. A virtual list: the model reads FileEntry
// records in place and only the visible cells are ever computed.

#include <QAbstractTableModel>
#include <QTableView>

#include <cstdint>
#include <vector>

#include "engine/ui/entry_list_support.h"

class CLeftView;
class FileEntry;
class FileTable;
class QTreeWidgetItem;

// Rows over one folder's children, minus the hidden ones (the root's own entry; empty folders while
// ShowEmptyFolders is off). Holds the positions of the visible children, not copies of entries.
class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows a folder of a table (both may be null: an empty list).
    void setFolder(FileTable* table, FileEntry* folder);
    // Recounts the visible children after the folder's child order changed.
    void rebuild();

    [[nodiscard]] FileEntry* entryAt(int row) const;
    [[nodiscard]] int rowOfEntry(std::uint64_t id) const;
    [[nodiscard]] FileTable* table() const { return m_table; }
    [[nodiscard]] FileEntry* folder() const { return m_folder; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    FileTable* m_table = nullptr;
    FileEntry* m_folder = nullptr;
    std::vector<std::uint32_t> m_visible;  // positions in the folder's children
};

class CFileView : public QTableView {
    Q_OBJECT
public:
    explicit CFileView(QWidget* parent = nullptr);

    void setTree(CLeftView* tree) { m_tree = tree; }
    [[nodiscard]] FileListModel* model() const { return m_model; }

    // The tree's show-folder message: displays the folder of a drive or folder node.
    void ShowFolder(QTreeWidgetItem* node);
    // The go-to-containing-folder message: selects the row of that entry.
    void SelectEntry(std::uint64_t id);
    // Appends the entries of the selected rows, in row order; returns their count.
    int GetSelectedEntries(std::vector<FileEntry*>& out) const;
    [[nodiscard]] SelectionSummary selectionSummary() const;
    // A header click: sorts by column c (the same column again reverses).
    void SortByColumn(int column);

    [[nodiscard]] int sortColumn() const { return m_sort.column; }
    [[nodiscard]] bool sortAscending() const { return m_sort.ascending; }
    // The row whose name begins with text (case-insensitive), from start, wrapping; -1 when none.
    [[nodiscard]] int FindRow(const QString& text, int start) const;
    // Drops the shown folder (its table is about to go).
    void Clear();

signals:
    void statusText(const QString& text);
    void commandRequested(int id);
    void popupRequested(int popupIndex, const QPoint& globalPos);
    // The selection moved to a deleted picture (the preview follows it when open).
    void pictureSelected();

protected:
    void keyboardSearch(const QString& search) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void sortFolder();
    void rebuildRows();
    void onActivated(const QModelIndex& index);
    void onSelectionChanged();

    FileListModel* m_model;
    CLeftView* m_tree = nullptr;
    HeaderSort m_sort;
    TypedWord m_typed;
};

// Whether an entry is a deleted file whose name has a picture extension.
[[nodiscard]] bool IsDeletedPicture(const FileEntry& entry);
