/*
 * Shows a search's results as a flat table. SearchResultsModel maps row r to the r-th id in the
 * result table root's children and reads that entry in place from the drive's own table.
 * CSearchView adds header sorting, type-to-find, selection status text and the context menu on top
 * of the model. Until ShowResults is given a result whose drive table is found, the model has no
 * root, so rows, sorting and the popup do nothing. Sorting reorders the root's children in place
 * and records the sort code on the result table, so later ShowResults calls can tell whether the
 * header arrow still matches.
 */
#include "engine/ui/search_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTreeWidgetItem>
#include <algorithm>

#include "engine/device/settings.h"
#include "engine/inspect/search.h"
#include "engine/model/file_list.h"
#include "engine/model/sort_children.h"
#include "engine/ui/commands.h"
#include "engine/ui/entry_list_support.h"
#include "engine/ui/file_view.h"
#include "engine/ui/left_view.h"

namespace {

// Column headers, handed whole to EntryHeaderData; each table below is indexed by the same column
// number.
const char* const kHeaders[] = {"名称", "于文件夹", "大小", "类型", "修改时期", "状况"};
// Starting widths, given with kWidestTexts to SetColumnWidths.
const int kWidths[] = {170, 250, 70, 110, 110, 100};
// The widest usual text of each column.
const char* const kWidestTexts[] = {"",        "", "1023.9 KB", "已删除的文件 (JPEG)", "00/00/0000  00:00",
                                    "可能较好"};
// What each column shows: data() passes kCells[column] to EntryCellData.
const EntryCell kCells[] = {EntryCell::kName, EntryCell::kFolder,     EntryCell::kSize,
                            EntryCell::kType, EntryCell::kSearchDate, EntryCell::kRating};
// Index of the kRating cell in kCells.
constexpr int kRatingColumn = 5;
// Must equal the length of each table above; columnCount, data and SortByColumn bound column
// indexes by it.
constexpr int kColumns = 6;
// The file list's sort order for each column of this view.
const int kSortOf[] = {kSortName, kSortFolder, kSortSize, kSortType, kSortDate, kSortStatus};

}  // namespace

// A null drive forces a null root, so entryAt, which checks only the root, never reaches a null
// m_drive.
void SearchResultsModel::setResults(FileTable* drive, FileEntry* root) {
    m_drive = drive;
    m_root = drive != nullptr ? root : nullptr;
    rebuild();
}

// An empty reset is enough: rowCount and data read the root's children directly, so an order
// changed in place shows once the view queries them again.
void SearchResultsModel::rebuild() {
    beginResetModel();
    endResetModel();
}

// Out-of-range rows and a missing root give null, and so does an id the drive table cannot Find.
FileEntry* SearchResultsModel::entryAt(int row) const {
    if (m_root == nullptr || row < 0 || static_cast<std::size_t>(row) >= m_root->children.size()) {
        return nullptr;
    }
    return m_drive->Find(m_root->children[static_cast<std::size_t>(row)]);
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    // A valid parent means a child level, and this table is flat.
    return parent.isValid() || m_root == nullptr ? 0 : static_cast<int>(m_root->children.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

// Bad rows or columns give an empty QVariant, which the view draws as nothing.
QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    FileEntry* entry = entryAt(index.row());
    if (entry == nullptr || index.column() < 0 || index.column() >= kColumns) {
        return {};
    }
    return EntryCellData(*m_drive, *entry, kCells[index.column()], role);
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return EntryHeaderData(kHeaders, section, orientation, role);
}

CSearchView::CSearchView(CFileList& fileList, QWidget* parent)
    : QTableView(parent), m_fileList(fileList), m_model(new SearchResultsModel(this)) {
    setModel(m_model);
    SetUpEntryList(*this);
    SetColumnWidths(*this, kWidths, kWidestTexts, kRatingColumn);
    FillWithFirstColumn(*this, kWidths[0]);
    // Header clicks go to SortByColumn, which sorts the root's children itself.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CSearchView::SortByColumn);
    connect(this, &QAbstractItemView::activated, this, &CSearchView::onActivated);
    // selectionModel() exists only after setModel, so this connection must follow it.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CSearchView::onSelectionChanged);
}

void CSearchView::ShowResults(SearchResult* results, QTreeWidgetItem* node) {
    // A result whose drive key names no loaded table is shown as empty: a null drive leaves the
    // results table and the root null and the drive code 0.
    FileTable* drive = results != nullptr ? m_fileList.GetFileTable(results->driveKey) : nullptr;
    m_resultsTable = drive != nullptr ? results->table.get() : nullptr;
    m_driveCode = drive != nullptr ? static_cast<unsigned char>(results->driveKey[0]) : 0;
    // A valid tree node's own drive code replaces the key's first byte; GoToContainingFolder
    // matches volume nodes against it.
    if (node != nullptr && CLeftView::nodeData(node).valid) {
        m_driveCode = CLeftView::nodeData(node).driveCode;
    }
    m_model->setResults(drive, m_resultsTable != nullptr ? m_resultsTable->Find(kRootId) : nullptr);
    // The arrow shows only while the results are in this view's current order.
    const bool sorted = m_resultsTable != nullptr && m_resultsTable->LastSort(kRootId) ==
                                                         SortCode(kSortOf[m_sort.column], m_sort.ascending);
    // Otherwise the arrow is hidden rather than left claiming an order the new results may not be
    // in.
    if (sorted) {
        m_sort.ShowArrow(*horizontalHeader());
    } else {
        horizontalHeader()->setSortIndicatorShown(false);
    }
    // With at least one row, the first becomes current; an empty list leaves the current index as
    // it is.
    if (m_model->rowCount() > 0) {
        MakeCurrentRow(*this, 0);
    }
    if (m_resultsTable != nullptr) {
        emit statusText(QStringLiteral("找到 %1 个文件").arg(m_model->rowCount()));
    }
}

int CSearchView::GetSelectedEntries(std::vector<FileEntry*>& out) const {
    return SelectedEntriesInRowOrder(*selectionModel(), *m_model, out);
}

void CSearchView::SortByColumn(int column) {
    if (column < 0 || column >= kColumns) {
        return;
    }
    // The column and direction change and the arrow moves even when no results are shown.
    m_sort.Click(column);
    m_sort.ShowArrow(*horizontalHeader());
    FileEntry* root = m_model->root();
    if (root == nullptr) {
        return;
    }
    // The result table remembers the last sort of its root, as a folder of a drive's table does.
    const std::uint8_t code = SortCode(kSortOf[column], m_sort.ascending);
    // The table already holds this order, for example results sorted by this column earlier and
    // shown again, so no sort is run.
    if (m_resultsTable->LastSort(kRootId) == code) {
        return;
    }
    // The wait cursor is pushed here and popped at the end; the early returns above come before
    // it, so none of them skips the pop.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    SortSearchResults(*m_model->drive(), root->children, kSortOf[column], m_sort.ascending,
                      AppSettings().showRecoveryChanses);
    // Recorded before the rebuild so that a later ShowResults of the same results shows the arrow
    // again.
    m_resultsTable->SetLastSort(kRootId, code);
    m_model->rebuild();
    ShowFromTop(*this);
    emit statusText(QStringLiteral("找到 %1 个文件").arg(m_model->rowCount()));
    QApplication::restoreOverrideCursor();
}

bool CSearchView::GoToContainingFolder() {
    std::vector<FileEntry*> selection;
    // Works on exactly one selected row, and only when setViews has given a tree.
    if (GetSelectedEntries(selection) != 1 || m_tree == nullptr) {
        return false;
    }
    const FileEntry* entry = selection[0];
    FileTable& drive = *m_model->drive();
    // The folders from the root down to the entry's own. They are followed by id, not by name: two
    // deleted folders of the same name may sit side by side.
    std::vector<std::uint64_t> chain;
    // Walks parent ids upward, so the chain is deepest first. The loop stops at the root, at an id
    // the table lacks, or after as many steps as the table has entries, which bounds a parent
    // chain that loops back on itself.
    for (const FileEntry* folder = drive.Find(entry->parentId);
         folder != nullptr && folder->id != kRootId && chain.size() < drive.size();
         folder = drive.Find(folder->parentId)) {
        chain.push_back(folder->id);
    }
    QTreeWidgetItem* node = nullptr;
    // Starts from the volume node whose drive code matches this view's; with none, node stays null
    // and the call returns false.
    if (QTreeWidgetItem* volumes = m_tree->volumesRoot()) {
        for (int i = 0; i < volumes->childCount() && node == nullptr; ++i) {
            if (CLeftView::nodeData(volumes->child(i)).driveCode == m_driveCode) {
                node = volumes->child(i);
            }
        }
    }
    // Reverse order descends from the volume. Each node is populated before its children are
    // searched, and a missing id ends the walk with a null node. For example, an entry in folder b
    // inside folder a has chain {b, a}: a is looked for under the volume, then b under a.
    for (auto id = chain.rbegin(); id != chain.rend() && node != nullptr; ++id) {
        m_tree->PopulateFolder(node);
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < node->childCount() && next == nullptr; ++i) {
            if (CLeftView::nodeData(node->child(i)).folderId == *id) {
                next = node->child(i);
            }
        }
        if (next != nullptr) {
            next->setExpanded(true);
        }
        node = next;
    }
    if (node == nullptr) {
        return false;
    }
    const std::uint64_t id = entry->id;
    m_tree->SelectNode(node);
    if (m_fileView != nullptr) {
        // The file view picks the entry's row by id, the same key the folder walk uses.
        m_fileView->SelectEntry(id);
    }
    return true;
}

int CSearchView::FindRow(const QString& text, int start) const {
    return FindRowByName(*m_model, text, start);
}

void CSearchView::keyboardSearch(const QString& search) {
    // Typed keys build up in m_typed across calls; -1 means no match, and the current row stays.
    const int row = RowForTypedKeys(m_typed, *m_model, search, currentIndex());
    if (row >= 0) {
        MakeCurrentRow(*this, row);
    }
}

void CSearchView::onActivated(const QModelIndex& index) {
    const FileEntry* entry = m_model->entryAt(index.row());
    // Activating a deleted picture asks for the preview command; other rows do nothing.
    if (entry != nullptr && IsDeletedPicture(*entry)) {
        emit commandRequested(kCmdPreview);
    }
}

SelectionSummary CSearchView::selectionSummary() const {
    return SummarizeSelection(*selectionModel(), *m_model);
}

void CSearchView::onSelectionChanged() {
    const SelectionSummary selected = selectionSummary();
    // With fewer than two rows selected the total count shows; otherwise the selected count shows,
    // for example 3 selected of 40 found shows 3.
    emit statusText(selected.rows < 2 ? QStringLiteral("找到 %1 个文件").arg(m_model->rowCount())
                                      : QStringLiteral("选定 %1 个文件").arg(selected.rows));
    if (selected.only != nullptr && IsDeletedPicture(*selected.only)) {
        emit pictureSelected();
    }
}

void CSearchView::contextMenuEvent(QContextMenuEvent* event) {
    if (m_model->root() == nullptr) {
        return;
    }
    // The popup is chosen by how many selected rows are folders or deleted entries: one, none, or
    // more than one.
    const int relevant = selectionSummary().foldersOrDeleted;
    emit popupRequested(relevant == 1   ? kPopupSearchOne
                        : relevant == 0 ? kPopupSearchNone
                                        : kPopupSearchMany,
                        event->globalPos());
}
