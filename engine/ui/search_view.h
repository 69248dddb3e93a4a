#pragma once
// The search-results list of the right pane (view 2): the files a search found, one row each.

#include <QTableView>

#include <vector>

class CFileList;
class FileEntry;
class FileListModel;
class QTreeWidgetItem;
struct SearchResult;

class CSearchView : public QTableView {
    Q_OBJECT
public:
    explicit CSearchView(CFileList& fileList, QWidget* parent = nullptr);

    // The tree's show-results message: the stored results of a search node (or none).
    void ShowResults(SearchResult* results, QTreeWidgetItem* node);
    int GetSelectedEntries(std::vector<FileEntry*>& out) const;

private:
    CFileList& m_fileList;
    FileListModel* m_model;
};
