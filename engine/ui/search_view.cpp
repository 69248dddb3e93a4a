#include "engine/ui/search_view.h"

#include <QHeaderView>

#include "engine/scan/file_list.h"
#include "engine/scan/search.h"
#include "engine/ui/file_view.h"

CSearchView::CSearchView(CFileList& fileList, QWidget* parent)
    : QTableView(parent), m_fileList(fileList), m_model(new FileListModel(this)) {
    setModel(m_model);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setShowGrid(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    verticalHeader()->hide();
}

void CSearchView::ShowResults(SearchResult* results, QTreeWidgetItem*) {
    // The result table's root lists ids of the drive's own table.
    FileTable* drive = results != nullptr ? m_fileList.GetFileTable(results->driveKey) : nullptr;
    m_model->setFolder(drive, drive != nullptr ? results->table->Find(kRootId) : nullptr);
}

int CSearchView::GetSelectedEntries(std::vector<FileEntry*>& out) const {
    QModelIndexList rows = selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    int count = 0;
    for (const QModelIndex& index : rows) {
        if (FileEntry* entry = m_model->entryAt(index.row())) {
            out.push_back(entry);
            ++count;
        }
    }
    return count;
}
