#pragma once
// The drive and folder tree of the left pane: the roots "硬盘分区" (volumes) and "物理驱动器" (physical
// disks), the folders a scan found under each drive, and one root per search ("Search(N)").
// Selecting a node decides what the right pane shows; a volume that was never scanned is scanned
// when it is first selected or expanded. Node data lives in the items' data roles.

#include <QTreeWidget>
#include <cstdint>
#include <string>

class CFileList;
class CFileView;
class CSearchView;
class CSplitterMultiWnd;
class FileEntry;
class SearchResults;
class UserDialogs;

// Right-pane view ids, and the preview pane's column beside them.
enum ViewId : int {
    kViewTree = 0,
    kViewFileList = 1,
    kViewSearchResults = 2,
    kViewDriveList = 3,
    kViewDiskList = 4,
    kViewPreviewPane = 5,
};

// Codes at or above this are physical disks ("{" + N).
constexpr int kFirstDiskCode = 123;

struct NodeData {
    bool valid = false;  // the two fixed roots carry none
    int driveCode = 0;
    bool populated = false;
    std::uint64_t folderId = 0;
    std::uint64_t parentId = 0;
};

class CLeftView : public QTreeWidget {
    Q_OBJECT
public:
    CLeftView(CFileList& fileList, SearchResults& searches, UserDialogs& dialogs, QWidget* parent = nullptr);

    // The right-pane views the selection switches between.
    void setViews(CSplitterMultiWnd* splitter, CFileView* fileView, CSearchView* searchView);
    [[nodiscard]] CFileList& fileList() const { return m_fileList; }

    // (Re)builds the volume and physical-disk nodes; nodes of volumes that are gone stay.
    void PopulateDrives();
    // Inserts the sub-folder nodes of a volume, disk or folder node, scanning a never-scanned drive.
    void PopulateFolder(QTreeWidgetItem* node);
    void RemoveChildren(QTreeWidgetItem* node);

    [[nodiscard]] static NodeData nodeData(const QTreeWidgetItem* node);
    static void setNodeData(QTreeWidgetItem* node, const NodeData& info);
    [[nodiscard]] static std::string DriveKey(int driveCode);

    [[nodiscard]] QTreeWidgetItem* volumesRoot() const;
    [[nodiscard]] QTreeWidgetItem* disksRoot() const;
    [[nodiscard]] static bool IsSearchNode(const QTreeWidgetItem* node);
    // The drive node (child of a root) that holds node, or nullptr.
    [[nodiscard]] QTreeWidgetItem* DriveNodeOf(QTreeWidgetItem* node) const;
    // The drive node with that code among the children of every root, or nullptr.
    [[nodiscard]] QTreeWidgetItem* FindDriveNode(int driveCode) const;
    // Deletes the search-results roots of a drive with their stored results.
    void RemoveSearchNodes(int driveCode);
    // Adds a "Search(N)" root for a finished search of a drive.
    QTreeWidgetItem* AddSearchNode(const QString& name, int driveCode);

    // Selects a node through the normal selection path and scrolls it into view.
    void SelectNode(QTreeWidgetItem* node);
    // The open-child message of the right-pane lists: a drive code from the drive or disk list.
    void OpenDriveChild(int driveCode);
    // The open-child message of the file list: the sub-folder node of that entry.
    void OpenFolderChild(std::uint64_t entryId);
    // "关闭" on a search-results node.
    void CloseSearch();

signals:
    // Every selection change, for the navigation history.
    void nodeSelected(QTreeWidgetItem* node);
    // A context menu of the resource at a global position.
    void popupRequested(int popupIndex, const QPoint& globalPos);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    QTreeWidgetItem* findOrAddRoot(const QString& text, bool first);
    void forgetShownResults(QTreeWidgetItem* node);

    CFileList& m_fileList;
    SearchResults& m_searches;
    UserDialogs& m_dialogs;
    CSplitterMultiWnd* m_splitter = nullptr;
    CFileView* m_fileView = nullptr;
    CSearchView* m_searchView = nullptr;
};

// The texts of the two fixed roots.
inline const QString kVolumesRootText = QStringLiteral("硬盘分区");
inline const QString kDisksRootText = QStringLiteral("物理驱动器");

// A volume's display name: "LABEL (E:)" when it has a label, else its drive string "E:\".
[[nodiscard]] QString VolumeDisplayName(char letter);
