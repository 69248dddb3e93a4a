#pragma once
// Helpers of the desktop program's tests: the fixture sources attached once per process, the
// settings reset, and answers given to the modal dialogs a command opens.

#include <QString>
#include <QWidget>

#include <functional>
#include <string>

class CMainFrame;
class QTreeWidgetItem;

namespace ui_testing {

// Attaches the test sources once: a copy of deep_disk.img followed by 4 GiB of sparse space as
// physical disk 0, then ui_fat16.img, scan_ntfs.img, search_fat16.img, ntfs.img and scan_fat16.img as volumes.
void AttachSources();
// The drive letter of an attached volume image (by file name).
[[nodiscard]] char LetterOf(const std::string& imageName);

// Defaults for every setting, with the wizard off (the tests open it when they mean to).
void ResetSettings();

// Runs answer on the next modal dialog that opens, of that class when one is named (checked every
// 20 ms for 10 s); answer closes it. Returns at once.
void AnswerNextDialog(std::function<void(QWidget*)> answer, const char* className = nullptr);
// Clicks the button with that text in the dialog.
void ClickButton(QWidget* dialog, const QString& text);

// The tree node of a drive code, or nullptr.
[[nodiscard]] QTreeWidgetItem* DriveNode(CMainFrame& frame, int driveCode);
// The child node of node with that text, or nullptr.
[[nodiscard]] QTreeWidgetItem* ChildNode(QTreeWidgetItem* node, const QString& text);

}  // namespace ui_testing
