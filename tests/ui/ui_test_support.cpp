/*
 * Sets up the fixture disk and volume images and the default settings that the desktop tests
 * share, and drives Qt widgets with synthetic input the way a person would. Modal dialogs are
 * answered by a polling timer, context menus are opened through the top-level window, and menu
 * items are clicked from inside a running event loop while the menu's destruction is watched.
 * AttachSources keeps process-wide static state and must run before LetterOf, which only reads the
 * catalogue it fills. The tree lookups find nodes by drive code or by column-0 text.
 */
#include "tests/ui/ui_test_support.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <QWindow>
#include <filesystem>

#include "engine/device/settings.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/settings_store.h"
#include "platform/drive_catalogue.h"
#include "tests/support/test_support.h"

namespace ui_testing {

// ASSERT_TRUE here ends only this helper, not the caller's SetUp, so a test can still run on an
// inactive frame after the failure is recorded.
void ActiveFrameTest::activate() {
    m_frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_frame.get()));
}

void AttachSources() {
    static bool attached = false;
    if (attached) {
        return;
    }
    // The flag is set before any attaching, so if an assertion below fails partway, later calls
    // return at once and do not retry.
    attached = true;
    auto& catalogue = platform::DriveCatalogue::instance();
    // Kept for the whole run: the process's temporary folder goes with the run.
    static testing_support::TempDir dir;
    const std::string big = dir.file("big_disk.img");
    std::filesystem::copy_file(testing_support::fixturePath("deep_disk.img"), big);
    // std::uintmax_t{4} << 30 is 4,294,967,296 bytes, and the wide type keeps the shift from
    // overflowing int. Bytes past the copied image read as zeros.
    std::filesystem::resize_file(big, std::uintmax_t{4} << 30);
    ASSERT_TRUE(catalogue.attachDisk(big));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("ui_fat16.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("scan_ntfs.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("search_fat16.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("ntfs.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("scan_fat16.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("exfat.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("deep_fat32.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("fatruns_fat.img")));
}

// Only the file name is compared, not the folder, and the first matching volume wins. With no
// match it records a failure and returns 0.
char LetterOf(const std::string& imageName) {
    for (const platform::Volume& volume : platform::DriveCatalogue::instance().volumes()) {
        if (std::filesystem::path(volume.sourcePath).filename() == imageName) {
            return volume.letter;
        }
    }
    ADD_FAILURE() << "no volume for " << imageName;
    return 0;
}

void ResetSettings() {
    Settings settings;
    settings.showWizardOnStartUp = false;
    // Both the in-memory copy and the stored copy are overwritten, so code that reads either one
    // sees the defaults.
    AppSettings() = settings;
    SaveSettings(settings);
}

void AnswerNextDialog(std::function<void(QWidget*)> answer, const char* className) {
    // The timer has no parent. It deletes itself through deleteLater once it stops, and it never
    // stops while a matching dialog has not shown within the tries allowed.
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer, className] {
        QWidget* dialog = QApplication::activeModalWidget();
        // A modal of another class counts as no dialog, so polling goes on until the named class
        // appears.
        if (dialog != nullptr && className != nullptr && !dialog->inherits(className)) {
            dialog = nullptr;
        }
        // The count grows only on ticks with no dialog. At 20 ms a tick, 500 tries give about 10
        // s, after which the answer is dropped without running.
        if (dialog != nullptr || ++*tries > 500) {
            timer->stop();
            timer->deleteLater();
            if (dialog != nullptr) {
                answer(dialog);
            }
        }
    });
    timer->start(20);
}

void AnswerFolderChooser(const std::string& folder) {
    AnswerNextDialog(
        [folder](QWidget* dialog) {
            // With no file named or selected, the chooser returns the folder it shows; a selection
            // made before the folder's listing has loaded may resolve against its parent instead.
            auto* chooser = static_cast<QFileDialog*>(dialog);
            chooser->setDirectory(QString::fromStdString(folder));
            if (auto* name = chooser->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
                name->clear();
            }
            static_cast<QDialog*>(chooser)->accept();
        },
        "QFileDialog");
}

void ClickButton(QWidget* dialog, const QString& text) {
    // The first button whose text matches exactly is clicked. Mnemonic ampersands are part of the
    // text.
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

QMenu* RightClick(QWidget* target, QPoint pos) {
    QWidget* top = target->window();
    // The press goes to the top-level window in window coordinates, so the window system's path
    // (press, then context-menu event) picks the target widget.
    const QPoint inWindow = target->mapTo(top, pos);
    QTest::mousePress(top->windowHandle(), Qt::RightButton, {}, inWindow);
    QTest::mouseRelease(top->windowHandle(), Qt::RightButton, {}, inWindow);
    QMenu* menu = nullptr;
    (void)QTest::qWaitFor([&menu] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr && menu->isVisible();
    });
    return menu;
}

bool ClickMenuItem(QMenu* menu, const QString& text) {
    QAction* item = nullptr;
    // The loop does not break, so of several enabled actions with the same text, the last one is
    // used.
    for (QAction* action : menu->actions()) {
        if (action->text() == text && action->isEnabled()) {
            item = action;
        }
    }
    if (item == nullptr) {
        // Every action is reported, with its enabled state, so the failure shows what the menu
        // actually held.
        for (QAction* action : menu->actions()) {
            ADD_FAILURE() << "menu item " << action->text().toStdString()
                          << (action->isEnabled() ? "" : " (disabled)");
        }
        return false;
    }
    // clicking stays true only until the release has been handled. A destroyed signal inside that
    // span marks the menu as deleted under its own click.
    bool clicking = true;
    bool destroyedWhileClicking = false;
    const QMetaObject::Connection watch =
        QObject::connect(menu, &QObject::destroyed, [&clicking, &destroyedWhileClicking] {
            destroyedWhileClicking = destroyedWhileClicking || clicking;
        });
    const QPoint at = menu->actionGeometry(item).center();
    QEventLoop loop;
    // With the loop as context, the lambda runs only once loop.exec() has started, so the press
    // and release are delivered from a running event loop.
    QTimer::singleShot(0, &loop, [&] {
        QTest::mouseMove(menu->windowHandle(), at);
        QTest::mousePress(menu->windowHandle(), Qt::LeftButton, {}, at);
        // The release is handed to the menu directly, so that "clicking" spans exactly the menu's own
        // handling of it (QTest would also run the event loop afterwards).
        QMouseEvent release(QEvent::MouseButtonRelease, at, menu->mapToGlobal(at), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(menu, &release);
        clicking = false;
        loop.quit();
    });
    loop.exec();
    // The lambda holds references to locals that die at return, and the menu may be destroyed
    // later, so the connection must be dropped here.
    QObject::disconnect(watch);
    EXPECT_FALSE(destroyedWhileClicking) << "the menu was deleted under its own click";
    return !destroyedWhileClicking;
}

bool ChooseMenuItem(QMainWindow& window, const QString& menu, const QString& item) {
    QMenuBar* bar = window.menuBar();
    for (QAction* action : bar->actions()) {
        // A bar action with the right text but no submenu is skipped, and the search continues.
        if (action->text() != menu || action->menu() == nullptr) {
            continue;
        }
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(action).center());
        QMenu* popup = action->menu();
        if (!QTest::qWaitFor([popup] { return popup->isVisible(); })) {
            ADD_FAILURE() << "menu " << menu.toStdString() << " did not open";
            return false;
        }
        return ClickMenuItem(popup, item);
    }
    ADD_FAILURE() << "no menu " << menu.toStdString();
    return false;
}

QTreeWidgetItem* DriveNode(CMainFrame& frame, int driveCode) {
    return frame.tree()->FindDriveNode(driveCode);
}

QTreeWidgetItem* ChildNode(QTreeWidgetItem* node, const QString& text) {
    // A null node, or one with no children, gives nullptr. Only column 0 is compared, and the
    // first child that matches is returned.
    for (int i = 0; node != nullptr && i < node->childCount(); ++i) {
        if (node->child(i)->text(0) == text) {
            return node->child(i);
        }
    }
    return nullptr;
}

}  // namespace ui_testing
