// The main window as a user drives it: start-up, the navigation history, shortcuts, context menus,
// the scan commands with their progress dialog, and the settings dialog.
#include "engine/ui/main_frame.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <cstdio>
#include <filesystem>

#include "desktop/help_window.h"
#include "engine/device/settings.h"
#include "engine/ui/commands.h"
#include "engine/ui/controls/splitter_multi_wnd.h"
#include "engine/ui/controls/static_link.h"
#include "engine/ui/dialogs.h"
#include "engine/ui/drive_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/progress_dlg.h"
#include "engine/ui/settings_store.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

using namespace ui_testing;

namespace {

// Fixture for the frame tests; gtest runs SetUp before each TEST_F body, so every frame built here
// sees the state AttachSources and then ResetSettings leave.
class MainFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachSources();
        ResetSettings();
    }
};

// Refreshes the frame's actions before reading one, so the answer reflects the current selection
// and history rather than whatever the last refresh left behind.
bool enabled(CMainFrame& frame, int id) {
    frame.UpdateActions();
    return frame.commands()->action(id)->isEnabled();
}

}  // namespace

// With the setting off, showing the frame requests no wizard and puts the drive list on the right;
// with it on, the wizard comes only after the window is visible.
TEST_F(MainFrameTest, StartUpOpensTheWizardOnlyWhenTheSettingAsks) {
    {
        // The inner scope destroys this first frame before the setting changes and the second
        // frame is built.
        CMainFrame frame;
        frame.show();
        QTest::qWait(50);
        EXPECT_EQ(frame.wizardRequests(), 0);
        EXPECT_EQ(frame.RightViewId(), kViewDriveList);
        EXPECT_EQ(frame.windowTitle(), QStringLiteral("Zantro数据恢复工具"));
    }
    AppSettings().showWizardOnStartUp = true;
    CMainFrame frame;
    // Construction alone requests nothing; the count only moves once the frame is shown and events
    // run.
    EXPECT_EQ(frame.wizardRequests(), 0);
    bool frameWasUp = false;
    // The handler fires for the next CScanWizard dialog only; it records whether the frame was
    // already visible and rejects so the test does not block on a modal dialog.
    AnswerNextDialog(
        [&frameWasUp, &frame](QWidget* wizard) {
            frameWasUp = frame.isVisible();
            static_cast<QDialog*>(wizard)->reject();
        },
        "CScanWizard");
    frame.show();
    QTest::qWait(50);
    EXPECT_EQ(frame.wizardRequests(), 1);  // posted, so it runs once the window is up
    EXPECT_TRUE(frameWasUp);
}

// Selecting disks, volumes, then the disk gives a three-entry history; Back and Forward walk it,
// and a fresh selection truncates it.
TEST_F(MainFrameTest, BackAndForwardFollowTheSelections) {
    CMainFrame frame;
    frame.show();
    CLeftView* tree = frame.tree();
    EXPECT_FALSE(enabled(frame, kCmdBack));
    EXPECT_FALSE(enabled(frame, kCmdForward));
    QTreeWidgetItem* volumes = tree->volumesRoot();
    QTreeWidgetItem* disks = tree->disksRoot();
    QTreeWidgetItem* disk = disks->child(0);
    tree->SelectNode(disks);
    tree->SelectNode(volumes);
    // A never-scanned physical disk asks before its scan; No leaves it unscanned.
    AnswerNextDialog([](QWidget* box) { ClickButton(box, QStringLiteral("否(&N)")); }, "QMessageBox");
    // The declined disk still counts as a selection: history is [disks, volumes, disk] with the
    // disk current.
    tree->SelectNode(disk);
    // Declining the scan creates no file table for the disk's key.
    EXPECT_EQ(frame.fileList().GetFileTable(CLeftView::DriveKey(kFirstDiskCode)), nullptr);

    // Two Back steps from the disk: volumes, then disks, the first entry, where Back turns off and
    // Forward turns on.
    frame.RunCommand(kCmdBack);
    frame.RunCommand(kCmdBack);
    EXPECT_EQ(tree->currentItem(), disks);
    EXPECT_FALSE(enabled(frame, kCmdBack));
    EXPECT_TRUE(enabled(frame, kCmdForward));
    frame.RunCommand(kCmdForward);
    EXPECT_EQ(tree->currentItem(), volumes);
    EXPECT_TRUE(enabled(frame, kCmdBack));

    // A new selection drops the forward part.
    tree->SelectNode(disks);
    // From volumes (entry 2), selecting disks drops the old disk entry: history becomes [disks,
    // volumes, disks], so Forward is off and Back returns to volumes.
    EXPECT_FALSE(enabled(frame, kCmdForward));
    frame.RunCommand(kCmdBack);
    EXPECT_EQ(tree->currentItem(), volumes);

    // Up selects the parent; the roots have none.
    EXPECT_FALSE(enabled(frame, kCmdUp));
}

// Shift+L must open the logging dialog; the handler records the dialog's class name.
TEST_F(MainFrameTest, ShiftLOpensTheLoggingDialog) {
    CMainFrame frame;
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QString opened;
    // No class filter is given, so whichever dialog opens next is answered and its class recorded.
    AnswerNextDialog([&opened](QWidget* dialog) {
        opened = dialog->metaObject()->className();
        static_cast<QDialog*>(dialog)->reject();
    });
    QTest::keyClick(&frame, Qt::Key_L, Qt::ShiftModifier);
    // The shortcut's command runs from the event loop.
    EXPECT_TRUE(QTest::qWaitFor([&opened] { return !opened.isEmpty(); }));
    EXPECT_EQ(opened, QStringLiteral("CLoggingDlg"));
}

namespace {
// Counts how many times the frame tried to hand a URL to the system opener.
int g_browserOpens = 0;
// Installed as the URL opener, it counts each call and reports failure, as on a machine with no
// browser.
bool noBrowser(const QString&) {
    ++g_browserOpens;
    return false;
}
}  // namespace

// F1 must open a non-modal HelpWindow child showing help/index.html from beside the executable,
// reuse it on a second F1, and never call the URL opener.
TEST_F(MainFrameTest, F1ShowsTheHelpInTheProgramsOwnWindow) {
    // A machine without a web browser: help must not need one.
    g_browserOpens = 0;
    SetUrlOpener(noBrowser);
    CMainFrame frame;
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    QTest::keyClick(&frame, Qt::Key_F1);
    // The window is created from the event loop, so the test polls for it for up to 5000 ms.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame.findChild<HelpWindow*>() != nullptr; }, 5000));
    HelpWindow* help = frame.findChild<HelpWindow*>();
    EXPECT_TRUE(help->isVisible());
    EXPECT_FALSE(help->isModal());
    EXPECT_EQ(help->browser()->source(), QUrl::fromLocalFile(QCoreApplication::applicationDirPath() +
                                                             QStringLiteral("/help/index.html")));
    EXPECT_TRUE(help->browser()->toPlainText().contains(QStringLiteral("恢复文件")));
    // The contents tree is expected to hold two top-level entries.
    EXPECT_EQ(help->contents()->topLevelItemCount(), 2);
    // F1 again brings the same window forward rather than a second one.
    frame.activateWindow();
    QTest::keyClick(&frame, Qt::Key_F1);
    QTest::qWait(50);
    // Exactly one HelpWindow child after two presses shows the first window was reused.
    EXPECT_EQ(frame.findChildren<HelpWindow*>().size(), 1);
    EXPECT_EQ(g_browserOpens, 0);
    SetUrlOpener(nullptr);
}

// The first dialog starts with logging off and the path box disabled; turning logging on enables
// the box, and accepting stores the new path.
TEST_F(MainFrameTest, LoggingDialogSwitchesTheTraceFileOn) {
    CMainFrame frame;
    {
        CLoggingDlg dialog(&frame);
        EXPECT_TRUE(dialog.m_disableRadio->isChecked());
        EXPECT_FALSE(dialog.m_pathEdit->isEnabled());
        EXPECT_TRUE(dialog.m_pathEdit->text().endsWith(QStringLiteral("quellmend.log")));
        dialog.m_enableRadio->setChecked(true);
        EXPECT_TRUE(dialog.m_pathEdit->isEnabled());
        dialog.m_pathEdit->setText(QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")) +
                                   QStringLiteral("/x.log"));
        // The scope ends here, so the first dialog is destroyed before the second one reads the
        // stored state.
        dialog.accept();
    }
    // Opened a second time, it shows the file in use with logging on.
    CLoggingDlg again(&frame);
    EXPECT_TRUE(again.m_enableRadio->isChecked());
    EXPECT_TRUE(again.m_pathEdit->text().endsWith(QStringLiteral("/x.log")));
}

// Builds every context menu index from 0 to kPopupCount - 1 and checks that any properties item in
// it is disabled.
TEST_F(MainFrameTest, PropertiesItemsAreAlwaysDisabled) {
    CMainFrame frame;
    for (int index = 0; index < kPopupCount; ++index) {
        SCOPED_TRACE(index);
        // The caller owns the returned menu, so each one is deleted at the end of its iteration.
        QMenu* menu = frame.commands()->popup(index, &frame);
        for (QAction* item : menu->actions()) {
            if (item->text() == QStringLiteral("属性...")) {
                EXPECT_FALSE(item->isEnabled());
            }
        }
        delete menu;
    }
}

// The toolbar must hold exactly these seven actions, the same objects as the command table's
// (compared as pointers), each with an icon.
TEST_F(MainFrameTest, ToolbarHoldsTheSevenCommandsInOrder) {
    CMainFrame frame;
    const QList<QAction*> buttons = frame.toolBar()->actions();
    ASSERT_EQ(buttons.size(), 7);
    const int order[] = {kCmdBack, kCmdForward, kCmdUp, kCmdPreview, kCmdRecover, kCmdSearch, kCmdWizard};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(buttons[i], frame.commands()->action(order[i]));
        EXPECT_FALSE(buttons[i]->icon().isNull());
    }
    EXPECT_EQ(frame.commands()->action(kCmdRecover)->toolTip(), QStringLiteral("恢复选定的文件"));
    EXPECT_EQ(frame.commands()->action(kCmdPreview)->statusTip(), QStringLiteral("预览选定的图片"));
    EXPECT_EQ(frame.commands()->action(kCmdPreview)->toolTip(), QStringLiteral("图片预览"));
}

// The progress handler reads the message and presses Cancel; the scan stops, but what it had found
// stays as the disk's file table and is shown in the file list.
TEST_F(MainFrameTest, CancelStopsADiskScanAndKeepsWhatWasFound) {
    CMainFrame frame;
    frame.show();
    QTreeWidgetItem* disk = frame.tree()->disksRoot()->child(0);
    // Selecting a never-scanned disk asks, then scans its 4 GiB; the window answers while the scan
    // runs, so Cancel is pressed from the event loop.
    AnswerNextDialog([](QWidget* box) { ClickButton(box, QStringLiteral("是(&Y)")); }, "QMessageBox");
    QString message;
    AnswerNextDialog(
        [&message](QWidget* dialog) {
            auto* progress = static_cast<ProgressDialog*>(dialog);
            message = progress->message();
            progress->cancelButton()->click();
        },
        "ProgressDialog");
    // Both queued handlers, the question and then the progress dialog, have run by the time
    // SelectNode returns, so the message is already captured.
    frame.tree()->SelectNode(disk);
    EXPECT_EQ(message, QStringLiteral("正在查找已删除的文件。请耐心等候。"));
    // The cancelled scan's table is kept and shown.
    EXPECT_NE(frame.fileList().GetFileTable(CLeftView::DriveKey(kFirstDiskCode)), nullptr);
    EXPECT_EQ(frame.tree()->currentItem(), disk);
    EXPECT_EQ(frame.RightViewId(), kViewFileList);
}

// The option check boxes are inverted relative to the stored fields: checking hide empty folders
// stores showEmptyFolders false, and unchecking no auto sort stores useAutoSort true.
TEST_F(MainFrameTest, SettingsSurviveARestart) {
    {
        CMainFrame frame;
        COptionsDlg options(&frame);
        EXPECT_FALSE(options.m_hideEmptyFoldersCheck->isChecked());
        EXPECT_TRUE(options.m_noAutoSortCheck->isChecked());
        options.m_hideEmptyFoldersCheck->setChecked(true);
        options.m_noAutoSortCheck->setChecked(false);
        options.m_sameDriveWarnCheck->setChecked(false);
        options.accept();
    }
    // A fresh Settings read back from the store, not the in-memory AppSettings, proves the values
    // were written out.
    Settings reloaded;
    LoadSettings(reloaded);
    EXPECT_FALSE(reloaded.showEmptyFolders);
    EXPECT_TRUE(reloaded.useAutoSort);
    EXPECT_FALSE(reloaded.sameDriveWarn);
    // Untouched by the dialog, this field keeps the value it had before.
    EXPECT_TRUE(reloaded.showRecoveryChanses);
}

// A FAT12 image adds one volume and no disk; a device change notice adds no duplicate node, and
// the drive view matches the volume count.
TEST_F(MainFrameTest, OpeningAnImageAddsItsDrivesOnce) {
    CMainFrame frame;
    CLeftView* tree = frame.tree();
    const int volumes = tree->volumesRoot()->childCount();
    const int disks = tree->disksRoot()->childCount();
    QString error;
    ASSERT_TRUE(frame.AttachImage(QString::fromStdString(testing_support::fixturePath("fat12.img")), &error))
        << error.toStdString();
    EXPECT_EQ(tree->volumesRoot()->childCount(), volumes + 1);  // a bare volume: a letter, no disk
    EXPECT_EQ(tree->disksRoot()->childCount(), disks);
    frame.OnDeviceChange(true);  // announced again: still one node per letter
    EXPECT_EQ(tree->volumesRoot()->childCount(), volumes + 1);
    EXPECT_EQ(frame.driveView()->topLevelItemCount(), volumes + 1);

    // A file that is neither names itself and the reason.
    testing_support::TempDir dir;
    const std::string empty = dir.file("empty.img");
    // Creates a zero-byte file, so opening it fails with the empty-image message.
    std::FILE* file = std::fopen(empty.c_str(), "wb");
    std::fclose(file);
    EXPECT_FALSE(frame.AttachImage(QString::fromStdString(empty), &error));
    // The expected error names the path twice, once after the open failure and once in quotes with
    // the reason.
    EXPECT_EQ(error.toStdString(),
              "无法打开磁盘映像 " + empty + "\n“" + empty +
                  "”中没有可读取的数据：映像文件是空的，或者设备已被移除 (No such device or address)");
    EXPECT_EQ(tree->volumesRoot()->childCount(), volumes + 1);
}

// A disk inside a container opens like a raw image; a container missing a file of its set says which.
TEST_F(MainFrameTest, OpeningAContainerAddsItsDiskAndVolumes) {
    // The E01 container holds one disk with FAT32 and NTFS partitions, adding one disk node and
    // two volume nodes.
    CMainFrame frame;
    CLeftView* tree = frame.tree();
    const int volumes = tree->volumesRoot()->childCount();
    const int disks = tree->disksRoot()->childCount();
    QString error;
    ASSERT_TRUE(frame.AttachImage(QString::fromStdString(testing_support::fixturePath("containers/case.E01")),
                                  &error))
        << error.toStdString();
    EXPECT_EQ(tree->disksRoot()->childCount(), disks + 1);
    EXPECT_EQ(tree->volumesRoot()->childCount(), volumes + 2);  // its FAT32 and NTFS partitions

    testing_support::TempDir dir;
    // The overlay is copied alone into an empty folder, so its backing file is absent and the
    // error must name it; the failed open adds no disk node.
    const std::string overlay = dir.file("overlay.qcow2");
    std::filesystem::copy_file(testing_support::fixturePath("containers/overlay.qcow2"), overlay);
    EXPECT_FALSE(frame.AttachImage(QString::fromStdString(overlay), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("missing backing file"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("base.qcow2"))) << error.toStdString();
    EXPECT_EQ(tree->disksRoot()->childCount(), disks + 1);
}

// Expanding an unscanned disk shows the long-scan question; answering No leaves the node
// unpopulated and creates no file table.
TEST_F(MainFrameTest, ExpandingANeverScannedDiskAsksFirst) {
    CMainFrame frame;
    QTreeWidgetItem* disk = frame.tree()->disksRoot()->child(0);
    QString question;
    AnswerNextDialog(
        [&question](QWidget* box) {
            question = static_cast<QMessageBox*>(box)->text();
            ClickButton(box, QStringLiteral("否(&N)"));
        },
        "QMessageBox");
    disk->setExpanded(true);
    EXPECT_EQ(question, QStringLiteral("磁盘扫描可能要花很长时间才能完成。您是否真要继续？"));
    EXPECT_FALSE(CLeftView::nodeData(disk).populated);  // declined: it asks again next time
    EXPECT_EQ(frame.fileList().GetFileTable(CLeftView::DriveKey(kFirstDiskCode)), nullptr);
}

// Search is enabled on a volume but disabled on a physical disk and on any folder under it.
TEST_F(MainFrameTest, SearchIsOffOnPhysicalDisksAndTheirFolders) {
    CMainFrame frame;
    frame.show();
    QTreeWidgetItem* volume = frame.tree()->volumesRoot()->child(0);
    frame.tree()->SelectNode(volume);
    EXPECT_TRUE(enabled(frame, kCmdSearch));
    // The disk scanned long enough to find the lost files at its start, then cancelled.
    QTreeWidgetItem* disk = frame.tree()->disksRoot()->child(0);
    AnswerNextDialog([](QWidget* box) { ClickButton(box, QStringLiteral("是(&Y)")); }, "QMessageBox");
    AnswerNextDialog(
        [](QWidget* dialog) {
            QPushButton* cancel = static_cast<ProgressDialog*>(dialog)->cancelButton();
            // Cancel is pressed 800 ms later, with the button as the timer's context, so the scan
            // runs long enough to add folders under the disk.
            QTimer::singleShot(800, cancel, &QPushButton::click);
        },
        "ProgressDialog");
    frame.tree()->SelectNode(disk);
    EXPECT_FALSE(enabled(frame, kCmdSearch));
    // Without this check, child(0) would return null when the scan added nothing.
    ASSERT_GT(disk->childCount(), 0);
    frame.tree()->SelectNode(disk->child(0));
    EXPECT_FALSE(enabled(frame, kCmdSearch));
}
