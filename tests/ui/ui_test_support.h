#pragma once
// Helpers of the desktop program's tests: the fixture sources attached once per process, the
// settings reset, a shown main frame, and answers given to the modal dialogs a command opens.

#include <gtest/gtest.h>

#include <QPoint>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "engine/ui/main_frame.h"

class QMainWindow;
class QMenu;
class QTreeWidgetItem;

namespace ui_testing {

// Attaches the test sources once: a copy of deep_disk.img followed by 4 GiB of sparse space as
// physical disk 0, then ui_fat16.img, scan_ntfs.img, search_fat16.img, ntfs.img, scan_fat16.img,
// exfat.img, deep_fat32.img and fatruns_fat.img as volumes.
void AttachSources();
// The drive letter of an attached volume image (by file name).
[[nodiscard]] char LetterOf(const std::string& imageName);

// Defaults for every setting, with the wizard off (the tests open it when they mean to).
void ResetSettings();

// Runs answer on the next modal dialog that opens, of that class when one is named (checked every
// 20 ms for 10 s); answer closes it. Returns at once.
void AnswerNextDialog(std::function<void(QWidget*)> answer, const char* className = nullptr);
// Answers the next folder chooser with that folder.
void AnswerFolderChooser(const std::string& folder);
// Clicks the button with that text in the dialog.
void ClickButton(QWidget* dialog, const QString& text);

// A right-click on target at pos, delivered through its window as the window system delivers it:
// the press makes the context-menu event. Returns the menu that opened, or nullptr.
[[nodiscard]] QMenu* RightClick(QWidget* target, QPoint pos);
// A left click on the item of menu with that text, through the menu's own window, delivered from a
// running event loop as the program's own loop delivers it. False when the menu has no such enabled
// item, or when the menu was destroyed before the click's handling returned (the menu's own code
// then writes into freed memory).
[[nodiscard]] bool ClickMenuItem(QMenu* menu, const QString& text);

// Chooses item of the main window's menu named menu as a person does: a click on the menu bar opens
// the menu, a click on the item runs it (see ClickMenuItem). False when either is missing or disabled.
[[nodiscard]] bool ChooseMenuItem(QMainWindow& window, const QString& menu, const QString& item);

// A test on a shown main frame over the attached sources, with every setting at its default.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        AttachSources();
        ResetSettings();
        m_frame = std::make_unique<CMainFrame>();
        m_frame->show();
    }
    void TearDown() override { m_frame.reset(); }

    std::unique_ptr<CMainFrame> m_frame;
};

// A frame test whose window is active, as the one a person clicks in: keys reach shortcuts and focus
// moves.
class ActiveFrameTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        activate();
    }
    // Makes the frame the active window again: the offscreen platform has no window manager to hand
    // activation back after a dialog.
    void activate();
};

// The tree node of a drive code, or nullptr.
[[nodiscard]] QTreeWidgetItem* DriveNode(CMainFrame& frame, int driveCode);
// The child node of node with that text, or nullptr.
[[nodiscard]] QTreeWidgetItem* ChildNode(QTreeWidgetItem* node, const QString& text);

}  // namespace ui_testing
