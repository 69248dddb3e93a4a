#pragma once
// The main window of the recovery program: menus, toolbar, status bar, the two-pane splitter of
// views and the command handlers. It owns the one CFileList (every scan's results), the search
// results and the navigation history; the views read the model, the commands call the engine.

#include <QMainWindow>
#include <QPointer>
#include <memory>
#include <vector>

#include "engine/inspect/search.h"
#include "engine/model/file_list.h"
#include "engine/ui/dialogs.h"
#include "engine/ui/entry_list_support.h"
#include "engine/ui/navigation_history.h"

class CDriveView;
class CFileView;
class CHDView;
class CLeftView;
class CPicturePreviewDlg;
class CRecoverySummaryDlg;
class CSearchView;
class CSplitterMultiWnd;
class CommandTable;
class DeviceWatch;
class FileEntry;
class QLabel;
class QToolBar;
class QTreeWidgetItem;

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;

    // Runs a command's handler, as its menu item, button or shortcut would.
    void RunCommand(int id);
    // The enable rules: sets every action's state from the current view and selection.
    void UpdateActions();

    // Attaches a disk or volume image and rebuilds the drive nodes; false with a message for the
    // user in error.
    bool AttachImage(const QString& path, QString* error);
    // A volume arrived or left: rebuilds the drive nodes (and on arrival the two drive lists).
    void OnDeviceChange(bool arrival);
    // The run lists the host's own block devices (nothing was attached on the command line), so an
    // arriving device is looked for there.
    void setHostDevices(bool host) { m_hostDevices = host; }

    // The scan hand-off shared by the scan commands and the wizard: drops the drive's results and
    // search nodes, scans with the progress dialog, re-populates and selects the drive node.
    void ScanDrive(QTreeWidgetItem* driveNode, bool deep, std::uint64_t firstUnit, std::uint64_t lastUnit,
                   bool expand);

    // The entries the recover and view commands act on.
    [[nodiscard]] std::vector<FileEntry*> SelectedEntries() const;
    // What the enable rules read of the right view's selection (empty for the drive lists).
    [[nodiscard]] SelectionSummary selectionSummary() const;
    [[nodiscard]] int RightViewId() const;

    [[nodiscard]] CommandTable* commands() const { return m_commands; }
    [[nodiscard]] CLeftView* tree() const { return m_tree; }
    [[nodiscard]] CFileView* fileView() const { return m_fileView; }
    [[nodiscard]] CSearchView* searchView() const { return m_searchView; }
    [[nodiscard]] CDriveView* driveView() const { return m_driveView; }
    [[nodiscard]] CHDView* diskView() const { return m_diskView; }
    [[nodiscard]] CSplitterMultiWnd* splitter() const { return m_splitter; }
    [[nodiscard]] QToolBar* toolBar() const { return m_toolBar; }
    [[nodiscard]] CFileList& fileList() { return m_fileList; }
    [[nodiscard]] SearchResults& searches() { return m_searches; }
    [[nodiscard]] QtUserDialogs& dialogs() { return m_dialogs; }
    // How often the scan wizard was opened (start-up shows it when the setting asks).
    [[nodiscard]] int wizardRequests() const { return m_wizardRequests; }
    // The open picture preview, or nullptr.
    [[nodiscard]] CPicturePreviewDlg* picturePreview() const;
    // The summary of the last recovery while it is open, or nullptr.
    [[nodiscard]] CRecoverySummaryDlg* recoverySummary() const { return m_summary.data(); }
    // The help page opened by 使用帮助, beside the program.
    [[nodiscard]] QString helpPath() const { return m_helpPath; }

protected:
    void showEvent(QShowEvent* event) override;
    // Closing while a scan, search or recovery runs cancels it and closes when it has ended.
    void closeEvent(QCloseEvent* event) override;

private:
    void createMenus();
    void createToolBar();
    void createStatusBar();
    void createViews();
    void showPopup(int index, const QPoint& globalPos);
    [[nodiscard]] bool treeHasFocus() const;
    // The entry of the selected tree node (a drive's root or a folder), or nullptr.
    [[nodiscard]] FileEntry* selectedNodeEntry();
    void updateLockIndicators();

    void onRefresh();
    void onPhysicalScan();
    void onWizard();
    void onSettings();
    void onBack();
    void onForward();
    void onUp();
    void onRecover();
    // Recovers with the progress dialog, then shows the run's summary.
    void recoverWithProgress(const std::vector<FileEntry*>& selection, const std::vector<std::uint64_t>* onlyUnits);
    void onViewBinary();
    void onPreview();
    void onOpenImage();
    void onNextPane();
    void onSelectAll();

    QtUserDialogs m_dialogs;
    CFileList m_fileList;
    SearchResults m_searches;
    NavigationHistory<QTreeWidgetItem*> m_history;
    CommandTable* m_commands = nullptr;
    CSplitterMultiWnd* m_splitter = nullptr;
    CLeftView* m_tree = nullptr;
    CFileView* m_fileView = nullptr;
    CSearchView* m_searchView = nullptr;
    CDriveView* m_driveView = nullptr;
    CHDView* m_diskView = nullptr;
    QToolBar* m_toolBar = nullptr;
    QLabel* m_lockLabels[3] = {};
    DeviceWatch* m_deviceWatch = nullptr;
    QPointer<CPicturePreviewDlg> m_preview;
    QPointer<CRecoverySummaryDlg> m_summary;
    QString m_helpPath;
    bool m_shown = false;
    bool m_hostDevices = false;
    int m_wizardRequests = 0;
};
