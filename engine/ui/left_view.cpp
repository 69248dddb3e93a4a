/*
 * Builds and drives the left tree. Top-level items are the untagged roots (volumes first, then
 * disks) followed by the search nodes. Drive, folder and search nodes carry NodeData in custom
 * item roles, which nodeData reads and setNodeData writes. PopulateFolder fills folder nodes
 * lazily, on expand or when they are selected, and scans the drive first when its table is
 * missing. A change of the current item chooses which right-pane view the splitter shows and
 * passes the node to the file view or the search view. A search node and its result table are
 * dropped together, and the search view lets go of the table first.
 */
#include "engine/ui/left_view.h"

#include <QContextMenuEvent>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/inspect/search.h"
#include "engine/model/file_list.h"
#include "engine/ui/commands.h"
#include "engine/ui/controls/splitter_multi_wnd.h"
#include "engine/ui/file_view.h"
#include "engine/ui/progress_dlg.h"
#include "engine/ui/search_view.h"
#include "engine/ui/ui_resources.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"

namespace {

// The roles start at Qt::UserRole, so they never clash with the text or icon of column 0.
enum NodeRole : int {
    kRoleValid = Qt::UserRole,
    kRoleDriveCode,
    kRolePopulated,
    kRoleFolderId,
    kRoleParentId,
};

// Disk numbers 0 to 15 are probed; each disk's code is kFirstDiskCode plus its number.
constexpr int kMaxDisks = 16;

}  // namespace

QString VolumeDisplayName(char letter) {
    const std::string root = std::string(1, letter) + ":\\";
    platform::VolumeInformation info;
    // Example: drive D labelled "Data" shows "Data (D:)"; with no label, or when the query fails,
    // it shows "D:\".
    if (platform::getVolumeInformation(root, &info) && !info.label.empty()) {
        return QStringLiteral("%1 (%2:)").arg(QString::fromStdString(info.label)).arg(QLatin1Char(letter));
    }
    return QString::fromStdString(root);
}

CLeftView::CLeftView(CFileList& fileList, SearchResults& searches, UserDialogs& dialogs, QWidget* parent)
    : QTreeWidget(parent), m_fileList(fileList), m_searches(searches), m_dialogs(dialogs) {
    setHeaderHidden(true);
    setRootIsDecorated(true);
    setItemsExpandable(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setIconSize(QSize(16, 16));
    connect(this, &QTreeWidget::currentItemChanged, this, &CLeftView::onCurrentItemChanged);
    // Expanding a node fills it on demand; a node that is already populated returns early in
    // PopulateFolder.
    connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* node) { PopulateFolder(node); });
}

void CLeftView::setViews(CSplitterMultiWnd* splitter, CFileView* fileView, CSearchView* searchView) {
    m_splitter = splitter;
    m_fileView = fileView;
    m_searchView = searchView;
}

NodeData CLeftView::nodeData(const QTreeWidgetItem* node) {
    NodeData info;
    // Untagged items, such as the two roots, come back with valid false and default fields.
    if (node == nullptr || !node->data(0, kRoleValid).toBool()) {
        return info;
    }
    info.valid = true;
    info.driveCode = node->data(0, kRoleDriveCode).toInt();
    info.populated = node->data(0, kRolePopulated).toBool();
    info.folderId = node->data(0, kRoleFolderId).toULongLong();
    info.parentId = node->data(0, kRoleParentId).toULongLong();
    return info;
}

void CLeftView::setNodeData(QTreeWidgetItem* node, const NodeData& info) {
    node->setData(0, kRoleValid, info.valid);
    node->setData(0, kRoleDriveCode, info.driveCode);
    node->setData(0, kRolePopulated, info.populated);
    // Ids are stored as qulonglong, so 64-bit ids survive the trip through QVariant.
    node->setData(0, kRoleFolderId, QVariant::fromValue<qulonglong>(info.folderId));
    node->setData(0, kRoleParentId, QVariant::fromValue<qulonglong>(info.parentId));
}

// Example: code 'C' (67) gives "C:". A disk's code is turned into a single character in the same
// way.
std::string CLeftView::DriveKey(int driveCode) { return std::string(1, static_cast<char>(driveCode)) + ":"; }

QTreeWidgetItem* CLeftView::findOrAddRoot(const QString& text, bool first) {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        // Only untagged items match, so a tagged node with the same text is never taken for a
        // root.
        if (topLevelItem(i)->text(0) == text && !nodeData(topLevelItem(i)).valid) {
            return topLevelItem(i);
        }
    }
    auto* root = new QTreeWidgetItem(QStringList(text));
    if (first) {
        insertTopLevelItem(0, root);
    } else {
        // Search roots are appended after the disks root, so the disks root goes in front of them.
        int at = topLevelItemCount();
        // Steps back over the trailing search nodes so the new root lands just before them.
        while (at > 0 && IsSearchNode(topLevelItem(at - 1))) {
            --at;
        }
        insertTopLevelItem(at, root);
    }
    return root;
}

QTreeWidgetItem* CLeftView::volumesRoot() const {
    // Depends on the volumes root always being inserted at index 0.
    return topLevelItemCount() > 0 && topLevelItem(0)->text(0) == kVolumesRootText ? topLevelItem(0) : nullptr;
}

QTreeWidgetItem* CLeftView::disksRoot() const {
    for (int i = 0; i < topLevelItemCount(); ++i) {
        if (topLevelItem(i)->text(0) == kDisksRootText && !nodeData(topLevelItem(i)).valid) {
            return topLevelItem(i);
        }
    }
    return nullptr;
}

bool CLeftView::IsSearchNode(const QTreeWidgetItem* node) {
    // A search node is recognised only by being top-level and having a text that starts with
    // "Search".
    return node != nullptr && node->parent() == nullptr && node->text(0).startsWith(QStringLiteral("Search"));
}

void CLeftView::PopulateDrives() {
    const UiResources& resources = UiResources::Get();
    QTreeWidgetItem* volumes = findOrAddRoot(kVolumesRootText, true);
    volumes->setIcon(0, resources.icon(SmallIcon::kVolumes));
    volumes->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    for (const platform::Volume& volume : platform::DriveCatalogue::instance().volumes()) {
        // Volumes that are already listed are kept, so repeated calls add only new drives and
        // leave populated subtrees as they are.
        if (FindDriveNode(static_cast<unsigned char>(volume.letter)) != nullptr) {
            continue;
        }
        auto* node = new QTreeWidgetItem(volumes, QStringList(VolumeDisplayName(volume.letter)));
        node->setIcon(0, resources.icon(SmallIcon::kVolumes));
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        // A volume node starts at its drive's root folder (kRootId), unpopulated, with no parent
        // id.
        setNodeData(node, {true, static_cast<unsigned char>(volume.letter), false, kRootId, 0});
    }
    volumes->setExpanded(true);
    // Making the volumes root current shows the volume list on the right, through
    // onCurrentItemChanged.
    setCurrentItem(volumes);

    QTreeWidgetItem* disks = findOrAddRoot(kDisksRootText, false);
    disks->setIcon(0, resources.icon(SmallIcon::kDisks));
    int shown = 0;
    for (int number = 0; number < kMaxDisks; ++number) {
        // A disk counts as present when it can be opened; the handle is closed again at the end of
        // each pass.
        const DeviceHandle handle = RAW_OpenDevice(static_cast<std::uint8_t>(number));
        if (handle == kInvalidHandle) {
            continue;
        }
        const int code = kFirstDiskCode + number;
        // The labels count only present disks: with disks 0 and 2 present, they are named "硬盘 0"
        // and "硬盘 1", and existing nodes are renamed to match.
        const QString text = QStringLiteral("硬盘 %1").arg(shown++);
        QTreeWidgetItem* node = nullptr;
        // The scan has no break; when the codes are unique, it finds at most one node.
        for (int i = 0; i < disks->childCount(); ++i) {
            if (nodeData(disks->child(i)).driveCode == code) {
                node = disks->child(i);
            }
        }
        if (node != nullptr) {
            node->setText(0, text);
        } else {
            node = new QTreeWidgetItem(disks, QStringList(text));
            node->setIcon(0, resources.icon(SmallIcon::kDisks));
            node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            setNodeData(node, {true, code, false, kRootId, 0});
        }
        (void)RAW_CloseDevice(handle);
    }
    disks->setExpanded(true);
}

void CLeftView::PopulateFolder(QTreeWidgetItem* node) {
    NodeData info = nodeData(node);
    if (!info.valid || info.populated || IsSearchNode(node)) {
        return;
    }
    const std::string key = DriveKey(info.driveCode);
    if (m_fileList.GetFileTable(key) == nullptr) {
        // A disk needs confirmation before its physical scan, while a volume scans without asking.
        // If the question is declined, the node stays unpopulated, so the next expand asks again.
        if (info.driveCode >= kFirstDiskCode && !m_dialogs.AskYesNo(LoadString(kStrPhysicalScanConfirm))) {
            return;
        }
        (void)RunScanWithProgress(m_fileList, key, false, 0, 0, this);
    }
    FileTable* table = m_fileList.GetFileTable(key);
    // A failed or cancelled scan leaves no table, and the node stays unpopulated.
    if (table == nullptr) {
        return;
    }
    info.populated = true;
    setNodeData(node, info);
    const FileEntry* folder = table->Find(info.folderId);
    int inserted = 0;
    if (folder != nullptr) {
        const UiResources& resources = UiResources::Get();
        const bool showEmpty = AppSettings().showEmptyFolders;
        for (std::uint64_t childId : folder->children) {
            const FileEntry* child = table->Find(childId);
            // Only folders enter the tree. The root's own entry is skipped, and so are empty
            // folders while they are hidden, the same rule the file list uses.
            if (child == nullptr || !child->isFolder || child->id == kRootId || (!showEmpty && child->isEmpty)) {
                continue;
            }
            auto* sub = new QTreeWidgetItem(node, QStringList(QString::fromStdString(child->name)));
            sub->setIcon(0, resources.icon(child->isDeleted ? SmallIcon::kDeletedFolder : SmallIcon::kFolder));
            // hasSubfolders sets the expand arrow without reading grandchildren, so the tree is
            // filled one level at a time.
            sub->setChildIndicatorPolicy(child->hasSubfolders ? QTreeWidgetItem::ShowIndicator
                                                              : QTreeWidgetItem::DontShowIndicator);
            setNodeData(sub, {true, info.driveCode, false, child->id, info.folderId});
            ++inserted;
        }
    }
    // A node with no folder children loses its expand arrow.
    node->setChildIndicatorPolicy(inserted > 0 ? QTreeWidgetItem::DontShowIndicatorWhenChildless
                                               : QTreeWidgetItem::DontShowIndicator);
}

void CLeftView::RemoveChildren(QTreeWidgetItem* node) {
    if (node == nullptr) {
        return;
    }
    // takeChildren detaches the items before they are deleted. The node then becomes unpopulated
    // and gets its arrow back, so the next expand fills it again.
    for (QTreeWidgetItem* child : node->takeChildren()) {
        delete child;
    }
    NodeData info = nodeData(node);
    if (info.valid) {
        info.populated = false;
        setNodeData(node, info);
        node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
}

QTreeWidgetItem* CLeftView::DriveNodeOf(QTreeWidgetItem* node) const {
    // Climbs until the node's parent is a top-level item, which stops at the drive node under a
    // root. A drive node returns itself, and a top-level item returns nullptr.
    while (node != nullptr && node->parent() != nullptr && node->parent()->parent() != nullptr) {
        node = node->parent();
    }
    return node != nullptr && node->parent() != nullptr ? node : nullptr;
}

QTreeWidgetItem* CLeftView::FindDriveNode(int driveCode) const {
    // Only the second level is searched, because drive nodes sit there.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = topLevelItem(i);
        for (int j = 0; j < root->childCount(); ++j) {
            const NodeData info = nodeData(root->child(j));
            if (info.valid && info.driveCode == driveCode) {
                return root->child(j);
            }
        }
    }
    return nullptr;
}

void CLeftView::RemoveSearchNodes(int driveCode) {
    // Walks backwards, so removing an item does not shift the indexes that are still to be
    // visited.
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem* node = topLevelItem(i);
        if (IsSearchNode(node) && nodeData(node).driveCode == driveCode) {
            // The results view lets go of the table before Drop removes its search.
            forgetShownResults(node);
            m_searches.Drop(node->text(0).toStdString());
            delete takeTopLevelItem(i);
        }
    }
}

QTreeWidgetItem* CLeftView::AddSearchNode(const QString& name, int driveCode) {
    auto* node = new QTreeWidgetItem(QStringList(name));
    node->setIcon(0, UiResources::Get().icon(SmallIcon::kSearchResults));
    // Folder id 0: no entry stands behind the node, so the tree-focused recover rule finds nothing.
    setNodeData(node, {true, driveCode, true, 0, 0});
    addTopLevelItem(node);
    return node;
}

void CLeftView::forgetShownResults(QTreeWidgetItem* node) {
    // The results view reads the table about to be dropped: it lets go first, while it is still the
    // visible view (selection changes on the way ask it for its selection).
    const SearchResult* results = m_searches.Find(node->text(0).toStdString());
    // Acts only when the view shows this very table; another search's results stay on screen.
    if (m_searchView != nullptr && results != nullptr && m_searchView->resultsTable() == results->table.get()) {
        m_searchView->ShowResults(nullptr, nullptr);
    }
}

void CLeftView::SelectNode(QTreeWidgetItem* node) {
    if (node == nullptr) {
        return;
    }
    setCurrentItem(node);
    scrollToItem(node);
}

void CLeftView::OpenDriveChild(int driveCode) {
    // The current item is taken to be the root whose drive list was activated, so the matching
    // drive is looked for among its children.
    QTreeWidgetItem* root = currentItem();
    if (root == nullptr) {
        return;
    }
    for (int i = 0; i < root->childCount(); ++i) {
        if (nodeData(root->child(i)).driveCode == driveCode) {
            SelectNode(root->child(i));
            return;
        }
    }
}

void CLeftView::OpenFolderChild(std::uint64_t entryId) {
    QTreeWidgetItem* node = currentItem();
    if (node == nullptr) {
        return;
    }
    // Fills the node first, so the child to open exists even when the node was never expanded.
    PopulateFolder(node);
    for (int i = 0; i < node->childCount(); ++i) {
        if (nodeData(node->child(i)).folderId == entryId) {
            SelectNode(node->child(i));
            if (m_fileView != nullptr) {
                // Focus goes back to the file list, so typing continues there after the tree's
                // selection has changed.
                m_fileView->setFocus();
            }
            return;
        }
    }
}

void CLeftView::CloseSearch() {
    QTreeWidgetItem* node = currentItem();
    if (!IsSearchNode(node)) {
        return;
    }
    // Updates are off while the current item moves and the node goes, so the state in between is
    // not painted.
    setUpdatesEnabled(false);
    forgetShownResults(node);
    m_searches.Drop(node->text(0).toStdString());
    // The current item moves to the first root before the node is deleted, so the change is
    // handled while the node still exists.
    setCurrentItem(topLevelItem(0));
    delete takeTopLevelItem(indexOfTopLevelItem(node));
    setUpdatesEnabled(true);
}

void CLeftView::onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (current == nullptr || current == previous) {
        return;
    }
    emit nodeSelected(current);
    // Show the new selection before a scan or a question can hold the event loop.
    if (!current->isSelected()) {
        clearSelection();
        current->setSelected(true);
    }
    if (m_splitter == nullptr) {
        return;
    }
    const NodeData info = nodeData(current);
    if (!info.valid) {
        // An untagged root chooses a list: the disks root shows the disk list, and any other shows
        // the volume list.
        m_splitter->ShowView(0, 1, current->text(0) == kDisksRootText ? kViewDiskList : kViewDriveList);
        return;
    }
    if (IsSearchNode(current)) {
        m_splitter->ShowView(0, 1, kViewSearchResults);
        if (m_searchView != nullptr) {
            m_searchView->ShowResults(m_searches.Find(current->text(0).toStdString()), current);
        }
        return;
    }
    // A drive or folder node shows the file list, fills itself (possibly after a scan) and then
    // shows its children there.
    m_splitter->ShowView(0, 1, kViewFileList);
    PopulateFolder(current);
    if (m_fileView != nullptr) {
        m_fileView->ShowFolder(current);
    }
}

void CLeftView::contextMenuEvent(QContextMenuEvent* event) {
    QTreeWidgetItem* node = itemAt(event->pos());
    if (node == nullptr) {
        return;
    }
    // A right click also makes the node current, so the menu's commands act on that node.
    setCurrentItem(node);
    const NodeData info = nodeData(node);
    if (!info.valid) {
        return;
    }
    int popup = kPopupFolder;
    if (IsSearchNode(node)) {
        popup = kPopupSearchNode;
    } else if (info.folderId == kRootId) {
        // Example: a node at a drive's root folder gets the disk or volume popup according to its
        // code, while deeper folders get the folder popup.
        popup = info.driveCode >= kFirstDiskCode ? kPopupDisk : kPopupVolume;
    }
    emit popupRequested(popup, event->globalPos());
}
