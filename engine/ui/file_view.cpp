/*
 * Connects the model and the view of the folder list. FileListModel maps each row to a position in
 * the shown folder's children vector through m_visible, which rebuild() recomputes; it looks
 * entries up in the FileTable on each request. CFileView receives a tree node in ShowFolder and
 * resolves it to a table and a folder through the tree's file list. When auto sort is on it then
 * sorts the folder's children in place, and in every case it rebuilds the rows and reports their
 * count. Header clicks, activation, selection changes, typed keys and context menus become
 * sorting, tree navigation, or signals for the window: status text, commands and popups.
 */
#include "engine/ui/file_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QTreeWidgetItem>
#include <algorithm>

#include "engine/device/settings.h"
#include "engine/inspect/file_viewer.h"
#include "engine/model/file_list.h"
#include "engine/model/sort_children.h"
#include "engine/ui/commands.h"
#include "engine/ui/entry_list_support.h"
#include "engine/ui/left_view.h"

namespace {

// The four arrays are indexed by column and must each hold kColumns entries in the same order.
// kRatingColumn names the column whose width also makes room for the mark icon.
const char* const kHeaders[] = {"名称", "大小", "类型", "修改时期", "状况"};
const int kWidths[] = {170, 70, 110, 110, 100};
// The widest usual text of each column.
const char* const kWidestTexts[] = {"", "1023.9 KB", "已删除的文件 (JPEG)", "00/00/0000  00:00", "可能较好"};
const EntryCell kCells[] = {EntryCell::kName, EntryCell::kSize, EntryCell::kType, EntryCell::kDate,
                            EntryCell::kRating};
constexpr int kRatingColumn = 4;
constexpr int kColumns = 5;

}  // namespace

bool IsDeletedPicture(const FileEntry& entry) {
    return entry.isDeleted && !entry.isFolder && IsPictureName(entry.name);
}

void FileListModel::setFolder(FileTable* table, FileEntry* folder) {
    m_table = table;
    // A folder without a table is dropped, so entryAt never uses a null table with a non-null
    // folder.
    m_folder = table != nullptr ? folder : nullptr;
    rebuild();
}

// The reset brackets tell the attached views that every row may have changed.
void FileListModel::rebuild() {
    beginResetModel();
    m_visible.clear();
    if (m_folder != nullptr) {
        const bool showEmpty = AppSettings().showEmptyFolders;
        m_visible.reserve(m_folder->children.size());
        for (std::size_t i = 0; i < m_folder->children.size(); ++i) {
            const std::uint64_t id = m_folder->children[i];
            // The root's own entry can appear among its children; it is skipped so the root never
            // lists itself.
            if (id == kRootId) {
                continue;
            }
            // Only hiding empty folders needs the entry itself.
            if (!showEmpty) {
                const FileEntry* child = m_table->Find(id);
                if (child == nullptr || (child->isFolder && child->isEmpty)) {
                    continue;
                }
            }
            // Positions are stored, not ids. After the children are reordered in place, the model
            // must be rebuilt, or its rows would point at different entries.
            m_visible.push_back(static_cast<std::uint32_t>(i));
        }
    }
    endResetModel();
}

FileEntry* FileListModel::entryAt(int row) const {
    if (m_folder == nullptr || row < 0 || static_cast<std::size_t>(row) >= m_visible.size() ||
        m_visible[row] >= m_folder->children.size()) {
        return nullptr;
    }
    // A child id that is missing from the table yields nullptr, which data() turns into an empty
    // cell.
    return m_table->Find(m_folder->children[m_visible[row]]);
}

int FileListModel::rowOfEntry(std::uint64_t id) const {
    // When there is no folder, m_visible is empty, because rebuild fills it only for a folder, so
    // m_folder is never read here as null. The scan is linear in the number of visible rows.
    for (std::size_t row = 0; row < m_visible.size(); ++row) {
        if (m_folder->children[m_visible[row]] == id) {
            return static_cast<int>(row);
        }
    }
    return -1;
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(m_visible.size());
}

int FileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    FileEntry* entry = entryAt(index.row());
    if (entry == nullptr || index.column() < 0 || index.column() >= kColumns) {
        return {};
    }
    // kCells maps each column to what it shows; for example, column 2 maps to the type text.
    return EntryCellData(*m_table, *entry, kCells[index.column()], role);
}

QVariant FileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return EntryHeaderData(kHeaders, section, orientation, role);
}

CFileView::CFileView(QWidget* parent) : QTableView(parent), m_model(new FileListModel(this)) {
    setModel(m_model);
    SetUpEntryList(*this);
    // The model is set before this, so the header has its five sections when the widths are
    // applied.
    SetColumnWidths(*this, kWidths, kWidestTexts, kRatingColumn);
    FillWithFirstColumn(*this, kWidths[0]);
    // Header clicks go to SortByColumn, which reorders the folder's children themselves rather
    // than sorting through a proxy model.
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, &CFileView::SortByColumn);
    connect(this, &QAbstractItemView::activated, this, &CFileView::onActivated);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &CFileView::onSelectionChanged);
}

void CFileView::Clear() {
    m_model->setFolder(nullptr, nullptr);
}

void CFileView::ShowFolder(QTreeWidgetItem* node) {
    FileTable* table = nullptr;
    FileEntry* folder = nullptr;
    const NodeData info = CLeftView::nodeData(node);
    // An untagged node, such as a root of the drive lists, or a missing table leaves both pointers
    // null, which empties the list.
    if (info.valid && m_tree != nullptr) {
        table = m_tree->fileList().GetFileTable(CLeftView::DriveKey(info.driveCode));
        if (table != nullptr) {
            folder = table->Find(info.folderId);
        }
    }
    m_model->setFolder(table, folder);
    // With auto sort on, each shown folder is sorted by the last chosen column; with it off, the
    // children keep their stored order and the sort arrow is hidden.
    if (AppSettings().useAutoSort) {
        m_sort.ShowArrow(*horizontalHeader());
        sortFolder();
    } else {
        horizontalHeader()->setSortIndicatorShown(false);
    }
    // setFolder has already rebuilt once, but sortFolder may have reordered the children since, so
    // the positions are computed again here.
    rebuildRows();
}

void CFileView::rebuildRows() {
    m_model->rebuild();
    ShowFromTop(*this);
    // Example: a folder with 12 visible children shows "12 个文件和文件夹".
    emit statusText(QStringLiteral("%1 个文件和文件夹").arg(m_model->rowCount()));
}

void CFileView::sortFolder() {
    if (m_model->folder() == nullptr) {
        return;
    }
    (void)SortChildren(*m_model->table(), *m_model->folder(), m_sort.column, m_sort.ascending,
                       AppSettings().showRecoveryChanses);
}

void CFileView::SortByColumn(int column) {
    m_sort.Click(column);
    m_sort.ShowArrow(*horizontalHeader());
    // The wait cursor covers both the sort and the rebuild; each setOverrideCursor here is paired
    // with a restore.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    sortFolder();
    rebuildRows();
    QApplication::restoreOverrideCursor();
}

void CFileView::SelectEntry(std::uint64_t id) {
    const int row = m_model->rowOfEntry(id);
    if (row < 0) {
        return;
    }
    // Focus is set first so that keys go to the list after the jump.
    setFocus();
    MakeCurrentRow(*this, row);
}

int CFileView::GetSelectedEntries(std::vector<FileEntry*>& out) const {
    return SelectedEntriesInRowOrder(*selectionModel(), *m_model, out);
}

int CFileView::FindRow(const QString& text, int start) const {
    return FindRowByName(*m_model, text, start);
}

void CFileView::keyboardSearch(const QString& search) {
    // Overrides Qt's own type-to-find, so typed keys use TypedWord's timing and a name-prefix
    // search over the entries.
    const int row = RowForTypedKeys(m_typed, *m_model, search, currentIndex());
    if (row >= 0) {
        MakeCurrentRow(*this, row);
    }
}

void CFileView::onActivated(const QModelIndex& index) {
    FileEntry* entry = m_model->entryAt(index.row());
    if (entry == nullptr) {
        return;
    }
    // Folders open in the tree, which then shows them here. Deleted pictures ask for a preview,
    // and other files do nothing.
    if (entry->isFolder) {
        if (m_tree != nullptr) {
            m_tree->OpenFolderChild(entry->id);
        }
    } else if (IsDeletedPicture(*entry)) {
        emit commandRequested(kCmdPreview);
    }
}

SelectionSummary CFileView::selectionSummary() const {
    return SummarizeSelection(*selectionModel(), *m_model);
}

void CFileView::onSelectionChanged() {
    const SelectionSummary selected = selectionSummary();
    // With one or no rows selected, the folder's count is shown; with two or more, the selection's
    // count, so 3 selected rows give "已选定 3 个对象".
    emit statusText(selected.rows < 2 ? QStringLiteral("%1 个文件和文件夹").arg(m_model->rowCount())
                                      : QStringLiteral("已选定 %1 个对象").arg(selected.rows));
    if (selected.only != nullptr && IsDeletedPicture(*selected.only)) {
        emit pictureSelected();
    }
}

void CFileView::contextMenuEvent(QContextMenuEvent* event) {
    // There is no menu for an empty list that has no folder.
    if (m_model->folder() == nullptr) {
        return;
    }
    const int relevant = selectionSummary().foldersOrDeleted;
    // Example: two selected rows that are both folders give foldersOrDeleted 2 and so the
    // many-popup; a selection of only undeleted files gives the none-popup.
    emit popupRequested(relevant == 1   ? kPopupFileOne
                        : relevant == 0 ? kPopupFileNone
                                        : kPopupFileMany,
                        event->globalPos());
}
