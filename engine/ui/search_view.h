#pragma once
// The search-results list of the right pane (view 2): the files a search found, one row each, with
// name, folder, size, type, date and recovery chance. A virtual list like the file list: the rows
// are the ids the result table's root lists, read in place from the drive's own table.

#include <QAbstractTableModel>
#include <QTableView>
#include <cstdint>
#include <vector>

#include "engine/ui/entry_list_support.h"

class CFileList;
class CFileView;
class CLeftView;
class FileEntry;
class FileTable;
class QTreeWidgetItem;
struct SearchResult;

class SearchResultsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The drive's table and the result table's root (both null: an empty list).
    void setResults(FileTable* drive, FileEntry* root);
    // Re-reads the row count after the root's order changed.
    void rebuild();

    [[nodiscard]] FileEntry* entryAt(int row) const;
    [[nodiscard]] FileTable* drive() const { return m_drive; }
    [[nodiscard]] FileEntry* root() const { return m_root; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    FileTable* m_drive = nullptr;
    FileEntry* m_root = nullptr;
};

class CSearchView : public QTableView {
    Q_OBJECT
public:
    explicit CSearchView(CFileList& fileList, QWidget* parent = nullptr);

    void setViews(CLeftView* tree, CFileView* fileView) {
        m_tree = tree;
        m_fileView = fileView;
    }
    [[nodiscard]] SearchResultsModel* model() const { return m_model; }

    // The tree's show-results message: the stored results of a search node (or none).
    void ShowResults(SearchResult* results, QTreeWidgetItem* node);
    // Appends the entries of the selected rows, in row order; returns their count.
    int GetSelectedEntries(std::vector<FileEntry*>& out) const;
    [[nodiscard]] SelectionSummary selectionSummary() const;
    // A header click: sorts by column c (the same column again reverses).
    void SortByColumn(int column);
    // Command 184: selects the folder node of the selected result in the tree and its row in the file
    // list. False (nothing changed) when the folder has no node.
    bool GoToContainingFolder();
    // The row whose name begins with text (case-insensitive), from start, wrapping; -1 when none.
    [[nodiscard]] int FindRow(const QString& text, int start) const;

    [[nodiscard]] int sortColumn() const { return m_sort.column; }
    [[nodiscard]] bool sortAscending() const { return m_sort.ascending; }
    [[nodiscard]] int driveCode() const { return m_driveCode; }
    // The result table shown, or nullptr.
    [[nodiscard]] const FileTable* resultsTable() const { return m_resultsTable; }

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
    void onActivated(const QModelIndex& index);
    void onSelectionChanged();

    CFileList& m_fileList;
    SearchResultsModel* m_model;
    CLeftView* m_tree = nullptr;
    CFileView* m_fileView = nullptr;
    FileTable* m_resultsTable = nullptr;
    int m_driveCode = 0;
    HeaderSort m_sort;
    TypedWord m_typed;
};
