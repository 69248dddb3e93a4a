/*
 * Builds the main window and routes all user commands through it. Menus, the toolbar and the
 * popups all take their actions from one CommandTable, whose choices reach RunCommand through a
 * queued connection; each command ends by re-running UpdateActions, the single place where enable
 * and check states are decided. The left tree, four stacked right-pane views and a preview column
 * share the scanned tables in m_fileList and the stored searches, so every rescan or teardown
 * first makes the views forget those tables and then rebuilds the tree nodes. Tree selections feed
 * the navigation history. Closes and device changes are put off while a progress dialog's nested
 * loop is running.
 */
#include "engine/ui/main_frame.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QUrl>

#include "desktop/help_window.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/filters/type_filter_set.h"
#include "engine/inspect/file_viewer.h"
#include "engine/recover/recovery_writer.h"
#include "engine/ui/commands.h"
#include "engine/ui/controls/splitter_multi_wnd.h"
#include "engine/ui/controls/static_link.h"
#include "engine/ui/device_watch.h"
#include "engine/ui/drive_view.h"
#include "engine/ui/file_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/picture_preview_dlg.h"
#include "engine/ui/progress_dlg.h"
#include "engine/ui/scan_wizard.h"
#include "engine/ui/search_dlg.h"
#include "engine/ui/search_view.h"
#include "engine/ui/viewer_dlg.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"

namespace {

// The keyboard lock lights as the kernel keeps them (the status bar's CAP, NUM and SCRL panes).
bool lockLightOn(const char* suffix) {
    // Tries input0 through input63 and returns the state of the first LED file that opens, so the
    // first keyboard exposing that light decides; if none opens, the light counts as off.
    for (int input = 0; input < 64; ++input) {
        QFile file(
            QStringLiteral("/sys/class/leds/input%1::%2/brightness").arg(input).arg(QLatin1String(suffix)));
        if (file.open(QIODevice::ReadOnly)) {
            // Any content other than "0" after trimming counts as lit, so a file holding "1\n"
            // gives true.
            return file.readAll().trimmed() != "0";
        }
    }
    return false;
}

// How soon a close or a device change that had to wait for running work is tried again.
constexpr int kRetryMs = 50;

}  // namespace

// m_fileList is handed m_dialogs, so m_dialogs must be declared before it in the class, because
// members are built in declaration order.
CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent), m_dialogs(this), m_fileList(m_dialogs) {
    setWindowTitle(QString::fromStdString(LoadString(kStrAppTitle)));
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));
    m_helpPath = QCoreApplication::applicationDirPath() + QStringLiteral("/help/index.html");
    m_commands = new CommandTable(this);
    // A chosen command runs from the event loop, after the menu, button or key handler that chose it
    // has returned: a scan or recovery pumps events, and a context menu deletes itself on closing.
    connect(m_commands, &CommandTable::commandTriggered, this, &CMainFrame::RunCommand, Qt::QueuedConnection);
    // The menus and toolbar need m_commands, and the drive nodes filled below need the tree that
    // createViews makes, so this order is required.
    createMenus();
    createToolBar();
    createStatusBar();
    createViews();

    m_tree->PopulateDrives();
    // The history starts empty: the start-up selection is not a step the user can go back to.
    connect(m_tree, &CLeftView::nodeSelected, this, [this](QTreeWidgetItem* node) {
        // Each selection is recorded, and the Back and Forward enable states are refreshed right
        // away instead of waiting for the next idle tick.
        m_history.Offer(node);
        UpdateActions();
    });

    m_deviceWatch = new DeviceWatch(this);
    // Volume arrivals and removals reach OnDeviceChange, which rebuilds the drive nodes.
    connect(m_deviceWatch, &DeviceWatch::volumeChanged, this, &CMainFrame::OnDeviceChange);

    // The enable rules are re-evaluated while the program idles and when a menu opens.
    auto* idle = new QTimer(this);
    connect(idle, &QTimer::timeout, this, [this] {
        UpdateActions();
        updateLockIndicators();
    });
    // At 250 ms the rules and the lock panes refresh four times a second.
    idle->start(250);
    // The Recover rule depends on whether the tree has focus, so a focus move re-evaluates it at
    // once.
    connect(qApp, &QApplication::focusChanged, this, [this] { UpdateActions(); });
    resize(900, 600);
    UpdateActions();
}

CMainFrame::~CMainFrame() {
    // Closing the window moves the focus: the enable rules must not run on a half-destroyed frame.
    disconnect(qApp, nullptr, this, nullptr);
    // The views point into the tables: they forget them before the tables go.
    m_fileView->Clear();
    // Passing two nulls detaches the results view, so no stored result is read after
    // m_fileList.ClearAll deletes the tables.
    m_searchView->ShowResults(nullptr, nullptr);
    m_fileList.ClearAll();
}

void CMainFrame::createMenus() {
    // Each menu entry is the command table's action for that id, so enabling it in UpdateActions
    // applies wherever that action is shown.
    auto add = [this](QMenu* menu, int id) { menu->addAction(m_commands->action(id)); };
    QMenu* file = menuBar()->addMenu(QStringLiteral("文件"));
    add(file, kCmdViewBinary);
    add(file, kCmdPreview);
    add(file, kCmdRecover);
    file->addSeparator();
    add(file, kCmdSearch);
    add(file, kCmdOpenImage);
    file->addSeparator();
    add(file, kCmdExit);
    QMenu* view = menuBar()->addMenu(QStringLiteral("查看"));
    add(view, kCmdToggleToolbar);
    add(view, kCmdToggleStatusBar);
    // The two toggles start checked because the toolbar and status bar start visible;
    // UpdateActions keeps the checks matched to visibility afterwards.
    m_commands->action(kCmdToggleToolbar)->setCheckable(true);
    m_commands->action(kCmdToggleToolbar)->setChecked(true);
    m_commands->action(kCmdToggleStatusBar)->setCheckable(true);
    m_commands->action(kCmdToggleStatusBar)->setChecked(true);
    QMenu* action = menuBar()->addMenu(QStringLiteral("操作"));
    add(action, kCmdRefresh);
    action->addSeparator();
    add(action, kCmdBack);
    add(action, kCmdForward);
    add(action, kCmdUp);
    add(action, kCmdGoToFolder);
    QMenu* tools = menuBar()->addMenu(QStringLiteral("工具"));
    add(tools, kCmdWizard);
    add(tools, kCmdSettings);
    QMenu* help = menuBar()->addMenu(QStringLiteral("帮助"));
    add(help, kCmdHelp);
    QMenu* about = menuBar()->addMenu(QStringLiteral("关于(&G)"));
    add(about, kCmdAbout);
    // Each menu re-evaluates the rules as it opens, so it never shows a state that is up to one
    // idle tick old.
    for (QMenu* menu : {file, view, action, tools, help, about}) {
        connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateActions);
    }
}

void CMainFrame::createToolBar() {
    m_toolBar = new QToolBar(QStringLiteral("工具栏"), this);
    m_toolBar->setObjectName(QStringLiteral("toolbar"));
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolBar->setMovable(true);  // the band's gripper
    m_toolBar->setStyleSheet(QStringLiteral("QToolButton { min-width: 50px; max-width: 150px; }"));
    // The toolbar carries only these seven commands.
    for (int id : {kCmdBack, kCmdForward, kCmdUp, kCmdPreview, kCmdRecover, kCmdSearch, kCmdWizard}) {
        m_toolBar->addAction(m_commands->action(id));
    }
    addToolBar(Qt::TopToolBarArea, m_toolBar);
}

void CMainFrame::createStatusBar() {
    const char* const texts[] = {"CAP", "NUM", "SCRL"};
    // The three panes line up by index with the light names in updateLockIndicators.
    for (int i = 0; i < 3; ++i) {
        m_lockLabels[i] = new QLabel(this);
        // The minimum width is the text's width plus 8 pixels, so a pane keeps its size when its
        // text is cleared.
        m_lockLabels[i]->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1String(texts[i])) + 8);
        m_lockLabels[i]->setAlignment(Qt::AlignCenter);
        statusBar()->addPermanentWidget(m_lockLabels[i]);
    }
    updateLockIndicators();
}

void CMainFrame::updateLockIndicators() {
    const char* const texts[] = {"CAP", "NUM", "SCRL"};
    const char* const lights[] = {"capslock", "numlock", "scrolllock"};
    for (int i = 0; i < 3; ++i) {
        // An off light shows an empty text rather than hiding the label.
        m_lockLabels[i]->setText(lockLightOn(lights[i]) ? QLatin1String(texts[i]) : QString());
    }
}

void CMainFrame::createViews() {
    m_splitter = new CSplitterMultiWnd(2, this);
    m_tree = new CLeftView(m_fileList, m_searches, m_dialogs, m_splitter);
    m_fileView = new CFileView(m_splitter);
    m_searchView = new CSearchView(m_fileList, m_splitter);
    m_driveView = new CDriveView(m_splitter);
    m_diskView = new CHDView(m_splitter);
    // Column 0 holds the tree alone; column 1 stacks the four right views under their view ids,
    // and RightViewId reads which one of them is visible.
    m_splitter->AddView(0, 0, kViewTree, m_tree);
    m_splitter->AddView(0, 1, kViewFileList, m_fileView);
    m_splitter->AddView(0, 1, kViewSearchResults, m_searchView);
    m_splitter->AddView(0, 1, kViewDriveList, m_driveView);
    m_splitter->AddView(0, 1, kViewDiskList, m_diskView);
    m_splitter->ShowView(0, 0, kViewTree);
    m_splitter->ShowView(0, 1, kViewFileList);
    setCentralWidget(m_splitter);
    // The same column setting is applied again on the first show.
    m_splitter->SetColumnInfo(0, 200, 10);

    // The views get pointers to each other so that activating a drive, disk or file entry can move
    // the tree selection.
    m_tree->setViews(m_splitter, m_fileView, m_searchView);
    m_fileView->setTree(m_tree);
    m_driveView->setTree(m_tree);
    m_diskView->setTree(m_tree);
    connect(m_tree, &CLeftView::popupRequested, this, &CMainFrame::showPopup);
    connect(m_fileView, &CFileView::popupRequested, this, &CMainFrame::showPopup);
    connect(m_diskView, &CHDView::popupRequested, this, &CMainFrame::showPopup);
    // Commands from the views are queued for the same reason as the command table's.
    connect(m_fileView, &CFileView::commandRequested, this, &CMainFrame::RunCommand, Qt::QueuedConnection);
    connect(m_fileView, &CFileView::statusText, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    m_searchView->setViews(m_tree, m_fileView);
    connect(m_searchView, &CSearchView::popupRequested, this, &CMainFrame::showPopup);
    connect(m_searchView, &CSearchView::commandRequested, this, &CMainFrame::RunCommand,
            Qt::QueuedConnection);
    connect(m_searchView, &CSearchView::statusText, this,
            [this](const QString& text) { statusBar()->showMessage(text); });
    // An open preview follows the selection to the next picture, in the file list and the results.
    const auto followPicture = [this] {
        if (m_preview != nullptr) {
            RunCommand(kCmdPreview);
        }
    };
    connect(m_fileView, &CFileView::pictureSelected, this, followPicture);
    connect(m_searchView, &CSearchView::pictureSelected, this, followPicture);
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Only the first show does this work; later shows, such as after a restore, skip it.
    if (m_shown) {
        return;
    }
    m_shown = true;
    m_splitter->SetColumnInfo(0, 200, 10);
    if (AppSettings().showWizardOnStartUp) {
        // Posted, so the wizard opens once the window is up.
        QMetaObject::invokeMethod(
            this, [this] { RunCommand(kCmdWizard); }, Qt::QueuedConnection);
    }
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    // With no progress dialog running, the window closes at once.
    if (ProgressDialog::running() == 0) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Work is running in a nested event loop below us, over the tables and nodes this window owns:
    // cancel it and close once it has returned.
    ProgressDialog::cancelAll();
    event->ignore();
    // The close is retried every 50 ms, cancelling again each time, until the nested loops have
    // unwound.
    QTimer::singleShot(kRetryMs, this, &CMainFrame::close);
}

void CMainFrame::showPopup(int index, const QPoint& globalPos) {
    // The popup's actions get current enable states before the menu appears.
    UpdateActions();
    m_commands->popup(index, this)->popup(globalPos);
}

int CMainFrame::RightViewId() const {
    return m_splitter->VisibleViewId(1);
}

// Only the file list and the search results have entry selections; the drive and disk lists yield
// an empty vector.
std::vector<FileEntry*> CMainFrame::SelectedEntries() const {
    std::vector<FileEntry*> selection;
    if (RightViewId() == kViewFileList) {
        m_fileView->GetSelectedEntries(selection);
    } else if (RightViewId() == kViewSearchResults) {
        m_searchView->GetSelectedEntries(selection);
    }
    return selection;
}

SelectionSummary CMainFrame::selectionSummary() const {
    if (RightViewId() == kViewFileList) {
        return m_fileView->selectionSummary();
    }
    if (RightViewId() == kViewSearchResults) {
        return m_searchView->selectionSummary();
    }
    return {};
}

bool CMainFrame::treeHasFocus() const {
    const QWidget* focus = QApplication::focusWidget();
    // The focus counts as the tree's when it is on the tree itself or on any widget inside it.
    return focus != nullptr && (focus == m_tree || m_tree->isAncestorOf(focus));
}

// Returns the entry of the tree's current folder node: null when the node carries no data, its
// drive has no table, or the table has no entry with that folder id.
FileEntry* CMainFrame::selectedNodeEntry() {
    const NodeData info = CLeftView::nodeData(m_tree->currentItem());
    FileTable* table = info.valid ? m_fileList.GetFileTable(CLeftView::DriveKey(info.driveCode)) : nullptr;
    return table != nullptr ? table->Find(info.folderId) : nullptr;
}

void CMainFrame::UpdateActions() {
    const int right = RightViewId();
    const bool listShown = right == kViewFileList || right == kViewSearchResults;
    // Summarised, not listed: the idle timer runs this four times a second, also over a million
    // selected rows.
    const SelectionSummary selection = selectionSummary();
    QTreeWidgetItem* node = m_tree->currentItem();
    const NodeData info = CLeftView::nodeData(node);

    // With the tree focused in a list view, Recover needs the current node's entry to be a folder
    // or deleted; otherwise it needs at least one folder or deleted entry among the selected rows;
    // with no list shown it stays off.
    bool recoverable = false;
    if (listShown && treeHasFocus()) {
        const FileEntry* entry = selectedNodeEntry();
        recoverable = entry != nullptr && (entry->isFolder || entry->isDeleted);
    } else if (listShown) {
        recoverable = selection.foldersOrDeleted > 0;
    }
    const FileEntry* only = listShown ? selection.only : nullptr;
    // Viewing and previewing need exactly one selected entry that is a deleted file and not a
    // folder.
    const bool oneDeletedFile = only != nullptr && !only->isFolder && only->isDeleted;

    auto set = [this](int id, bool enabled) { m_commands->action(id)->setEnabled(enabled); };
    set(kCmdRecover, recoverable);
    set(kCmdViewBinary, oneDeletedFile);
    set(kCmdPreview, oneDeletedFile && IsPictureName(only->name));
    set(kCmdSearch, right == kViewFileList && (!info.valid || info.driveCode < kFirstDiskCode));
    set(kCmdGoToFolder, right == kViewSearchResults && selection.rows == 1);
    set(kCmdRefresh, right == kViewFileList);
    set(kCmdPhysicalScan, right == kViewFileList);
    set(kCmdBack, m_history.CanGoBack());
    set(kCmdForward, m_history.CanGoForward());
    set(kCmdUp, node != nullptr && node->parent() != nullptr);
    set(kCmdWizard, true);
    set(kCmdProperties, false);
    // The checks follow actual visibility, however the bar was shown or hidden.
    m_commands->action(kCmdToggleToolbar)->setChecked(m_toolBar->isVisible());
    m_commands->action(kCmdToggleStatusBar)->setChecked(statusBar()->isVisible());
}

// Every path ends in UpdateActions, so a command's effects show in the enable states at once.
void CMainFrame::RunCommand(int id) {
    switch (id) {
        case kCmdRefresh:
            onRefresh();
            break;
        case kCmdPhysicalScan:
            onPhysicalScan();
            break;
        case kCmdWizard:
            onWizard();
            break;
        case kCmdSettings:
            onSettings();
            break;
        case kCmdBack:
            onBack();
            break;
        case kCmdForward:
            onForward();
            break;
        case kCmdUp:
            onUp();
            break;
        case kCmdRecover:
            onRecover();
            break;
        case kCmdViewBinary:
            onViewBinary();
            break;
        case kCmdPreview:
            onPreview();
            break;
        case kCmdOpenImage:
            onOpenImage();
            break;
        case kCmdExit:
            close();
            break;
        case kCmdToggleToolbar:
            m_toolBar->setVisible(!m_toolBar->isVisible());
            break;
        case kCmdToggleStatusBar:
            statusBar()->setVisible(!statusBar()->isVisible());
            break;
        case kCmdHelp:
            ShowHelpWindow(this);
            break;
        case kCmdAbout: {
            CAboutDlg about(this);
            about.exec();
            break;
        }
        case kCmdLogging: {
            CLoggingDlg logging(this);
            logging.exec();
            break;
        }
        case kCmdSelectAll:
            onSelectAll();
            break;
        case kCmdSearch:
        case kCmdGoToFolder:
            // Run only where the enable rule allows (a search needs a volume's folder, 184 one result).
            UpdateActions();
            if (m_commands->action(id)->isEnabled()) {
                if (id == kCmdSearch) {
                    (void)RunSearchCommand(*m_tree, m_fileList, m_searches, this);
                } else {
                    (void)m_searchView->GoToContainingFolder();
                }
            }
            break;
        case kCmdCloseSearch:
            // The closed node may be in the history: its handle must not be used again.
            m_history.Clear();
            m_tree->CloseSearch();
            break;
        case kCmdNextPane:
        case kCmdPrevPane:
            // With two panes, next and previous both switch focus to the other pane.
            onNextPane();
            break;
        default:
            break;
    }
    UpdateActions();
}

// Rebuilds a drive: the tree selection leaves the drive's nodes, the views drop the old tables,
// the drive's folder and search nodes go, the scan runs in its progress dialog, and the folder
// nodes are rebuilt from the new table with the drive selected.
void CMainFrame::ScanDrive(QTreeWidgetItem* driveNode, bool deep, std::uint64_t firstUnit,
                           std::uint64_t lastUnit, bool expand) {
    const NodeData info = CLeftView::nodeData(driveNode);
    if (!info.valid) {
        return;
    }
    // Painting is off for the whole rebuild and turned back on at the end.
    m_tree->setUpdatesEnabled(false);
    // Moving the selection to the first root makes sure no node under the drive is current when
    // those nodes are deleted.
    m_tree->SelectNode(m_tree->topLevelItem(0));
    // The views forget the tables the scan is about to replace.
    m_fileView->Clear();
    m_searchView->ShowResults(nullptr, nullptr);
    m_tree->RemoveChildren(driveNode);
    m_tree->RemoveSearchNodes(info.driveCode);
    (void)RunScanWithProgress(m_fileList, CLeftView::DriveKey(info.driveCode), deep, firstUnit, lastUnit,
                              this);
    // The history may hold handles of the deleted nodes, so it is emptied.
    m_history.Clear();
    m_tree->PopulateFolder(driveNode);
    m_tree->SelectNode(driveNode->parent());
    m_tree->SelectNode(driveNode);
    if (expand) {
        driveNode->setExpanded(true);
    }
    m_tree->setUpdatesEnabled(true);
}

void CMainFrame::onRefresh() {
    QTreeWidgetItem* node = m_tree->currentItem();
    if (RightViewId() != kViewFileList || !CLeftView::nodeData(node).valid) {
        return;
    }
    // DriveNodeOf climbs from any node to its drive; a refresh is a quick scan with no range and
    // leaves the node collapsed.
    ScanDrive(m_tree->DriveNodeOf(node), false, 0, 0, false);
}

void CMainFrame::onPhysicalScan() {
    QTreeWidgetItem* node = m_tree->currentItem();
    if (RightViewId() != kViewFileList || node == nullptr) {
        return;
    }
    if (!m_dialogs.AskYesNo(LoadString(kStrPhysicalScanConfirm))) {
        return;
    }
    // A physical scan turns on every type filter in the shared filter set, and they stay on after
    // the scan.
    TheTypeFilterSet().SetAllEnabled(true);
    ScanDrive(m_tree->DriveNodeOf(node), true, 0, 0, false);
}

void CMainFrame::onWizard() {
    ++m_wizardRequests;
    CScanWizard wizard(this);
    if (wizard.exec() != QDialog::Accepted) {
        return;
    }
    // The page-4 type choices are in the filter set already; a quick scan reads no range.
    const WizardChoices& choices = wizard.choices();
    // The drive string's first character is the drive code, so "E" finds the node with code 69; an
    // empty string or an unknown drive does nothing.
    QTreeWidgetItem* node =
        choices.drive.empty() ? nullptr : m_tree->FindDriveNode(static_cast<unsigned char>(choices.drive[0]));
    if (node == nullptr) {
        return;
    }
    const bool quick = choices.scanKind == kScanQuick;
    // A quick scan runs with deep off and range 0 to 0; every other kind scans deep over the
    // wizard's chosen range, and the drive is expanded.
    ScanDrive(node, !quick, quick ? 0 : choices.rangeStart, quick ? 0 : choices.rangeEnd, true);
}

void CMainFrame::onSettings() {
    // After accepted settings, the volume holding the former selection has its folder nodes
    // rebuilt; PopulateFolder scans again only if that drive was never scanned.
    QTreeWidgetItem* previous = m_tree->currentItem();
    COptionsDlg options(this);
    if (options.exec() != QDialog::Accepted || !CLeftView::nodeData(previous).valid) {
        return;
    }
    QTreeWidgetItem* firstRoot = m_tree->topLevelItem(0);
    m_tree->SelectNode(firstRoot);
    QTreeWidgetItem* volume = previous;
    // The walk stops at the node whose parent is the volumes root; from a disk node it climbs past
    // the disks root to null.
    while (volume != nullptr && volume->parent() != firstRoot) {
        volume = volume->parent();
    }
    if (volume == nullptr) {
        return;  // a physical disk's node has no volume above it
    }
    m_tree->setUpdatesEnabled(false);
    m_fileView->Clear();
    m_tree->RemoveChildren(volume);
    m_history.Clear();
    m_tree->PopulateFolder(volume);
    m_tree->SelectNode(volume);
    m_tree->setUpdatesEnabled(true);
}

void CMainFrame::onBack() {
    // Back returns null when there is no earlier step, and then nothing happens.
    if (QTreeWidgetItem* node = m_history.Back()) {
        m_tree->SelectNode(node);
        // The focus moves to the shown right view so the keyboard goes on working there.
        m_splitter->GetView(RightViewId())->setFocus();
    }
}

void CMainFrame::onForward() {
    if (QTreeWidgetItem* node = m_history.Forward()) {
        m_tree->SelectNode(node);
        m_splitter->GetView(RightViewId())->setFocus();
    }
}

void CMainFrame::onUp() {
    QTreeWidgetItem* node = m_tree->currentItem();
    if (node != nullptr && node->parent() != nullptr) {
        m_tree->SelectNode(node->parent());
    }
}

void CMainFrame::onRecover() {
    std::vector<FileEntry*> selection;
    // With the tree focused, the current folder node itself is recovered; otherwise the right
    // view's selected rows are.
    if (treeHasFocus()) {
        if (FileEntry* entry = selectedNodeEntry()) {
            selection.push_back(entry);
        }
    } else {
        selection = SelectedEntries();
    }
    if (selection.empty()) {
        return;
    }
    // A null unit list means every unit of each entry is recovered.
    recoverWithProgress(selection, nullptr);
}

void CMainFrame::recoverWithProgress(const std::vector<FileEntry*>& selection,
                                     const std::vector<std::uint64_t>* onlyUnits) {
    RecoveryOutcome outcome;
    {
        ProgressDialog progress(QString::fromStdString(LoadString(kStrRecoveringFiles)), this);
        outcome = RecoverSelected(m_fileList, selection, onlyUnits, m_dialogs, progress);
    }
    if (!outcome.started) {
        return;  // no destination was chosen
    }
    // Only one summary is kept open; a new recovery closes the previous one.
    if (m_summary != nullptr) {
        m_summary->close();
    }
    QStringList failures;
    for (const std::string& failure : outcome.failures) {
        failures << QString::fromStdString(failure);
    }
    // The summary is modeless, so the main window stays usable while it is open.
    m_summary = new CRecoverySummaryDlg(QString::fromStdString(RecoverySummaryText(outcome)),
                                       QString::fromStdString(outcome.destination), failures, this);
    m_summary->show();
}

CPicturePreviewDlg* CMainFrame::picturePreview() const {
    return m_preview.data();
}

void CMainFrame::onViewBinary() {
    const std::vector<FileEntry*> selection = SelectedEntries();
    if (selection.size() != 1) {
        return;
    }
    FileViewer viewer;
    // The viewer opens the one selected entry; the dialog's result decides whether all units or
    // only the chosen ones are recovered.
    if (!viewer.Open(*selection[0], m_dialogs)) {
        return;  // empty, damaged or without data: the viewer has said so
    }
    CViewerDlg dialog(viewer, this);
    const int result = dialog.exec();
    if (result == CViewerDlg::kRecoverAll) {
        recoverWithProgress(selection, nullptr);
    } else if (result == CViewerDlg::kRecoverSelected) {
        // Only the numbers of the units chosen in the viewer are passed on, as the recovery's unit
        // list.
        std::vector<UnitRecord> units;
        dialog.GetSelectedUnits(units);
        std::vector<std::uint64_t> numbers;
        for (const UnitRecord& unit : units) {
            numbers.push_back(unit.number);
        }
        recoverWithProgress(selection, &numbers);
    }
}

void CMainFrame::onPreview() {
    const std::vector<FileEntry*> selection = SelectedEntries();
    if (selection.size() != 1 || !IsPictureName(selection[0]->name)) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    if (!ReadPicture(*selection[0], bytes, m_dialogs)) {
        return;  // too large, compressed or unreadable: the reader has said so
    }
    // The preview dialog is created on first use and reused after that; later pictures replace its
    // content.
    if (m_preview == nullptr) {
        m_preview = new CPicturePreviewDlg(this);
        m_preview->show();
    }
    m_preview->ShowPicture(QString::fromStdString(selection[0]->name), bytes,
                           PictureTypeOf(selection[0]->name));
}

bool CMainFrame::AttachImage(const QString& path, QString* error) {
    auto& catalogue = platform::DriveCatalogue::instance();
    const std::string file = path.toStdString();
    // A bare FAT or NTFS volume gets a letter of its own; anything else is a disk (its partitions get
    // letters, and a disk without any can still be scanned sector by sector).
    if (!catalogue.attachVolume(file) && !catalogue.attachDisk(file)) {
        *error =
            QStringLiteral("无法打开磁盘映像 %1\n%2").arg(path, QString::fromStdString(LastErrorText(file)));
        return false;
    }
    // Arrival is reported so the drive and disk lists refill along with the tree.
    OnDeviceChange(true);
    return true;
}

void CMainFrame::OnDeviceChange(bool arrival) {
    // While a progress dialog runs, the call is retried every 50 ms with the same arrival flag.
    if (ProgressDialog::running() > 0) {
        // A scan or recovery holds nodes of the tree: the drive nodes are rebuilt once it is over.
        QTimer::singleShot(kRetryMs, this, [this, arrival] { OnDeviceChange(arrival); });
        return;
    }
    // Host devices are attached again only on arrival and only when m_hostDevices is set.
    if (arrival && m_hostDevices) {
        platform::DriveCatalogue::instance().attachHostDevices();
        ReportUnreadableDevices(m_dialogs);
    }
    // The drive nodes are rebuilt for every change, but the right-pane lists refill only on
    // arrival.
    m_tree->PopulateDrives();
    if (arrival) {
        m_driveView->Refill();
        m_diskView->Refill();
    }
}

void CMainFrame::onOpenImage() {
    // Containers are recognised by their content; the filters only help the user find them.
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("打开磁盘映像"), QString(),
        QStringLiteral(
            "磁盘映像 (*.img *.bin *.dd *.raw *.iso *.E01 *.e01 *.vhd *.vhdx *.vmdk *.qcow2 *.qcow);;"
            "E01 取证映像 (*.E01 *.e01);;VHD/VHDX 虚拟磁盘 (*.vhd *.vhdx);;VMDK 虚拟磁盘 (*.vmdk);;"
            "qcow2 虚拟磁盘 (*.qcow2 *.qcow);;所有文件 (*)"));
    // An empty path means the file dialog was cancelled.
    if (path.isEmpty()) {
        return;
    }
    QString error;
    if (!AttachImage(path, &error)) {
        m_dialogs.MessageBox(error.toStdString(), MessageIcon::kExclamation);
    }
}

void CMainFrame::onNextPane() {
    QWidget* right = m_splitter->GetView(RightViewId());
    // Focus goes to the right view from the tree, and back to the tree from anywhere else or when
    // no right view is available.
    if (m_tree->hasFocus() && right != nullptr) {
        right->setFocus();
    } else {
        m_tree->setFocus();
    }
}

// Select All acts only in the two list views; the drive and disk lists ignore it.
void CMainFrame::onSelectAll() {
    if (RightViewId() == kViewFileList) {
        m_fileView->selectAll();
    } else if (RightViewId() == kViewSearchResults) {
        m_searchView->selectAll();
    }
}
