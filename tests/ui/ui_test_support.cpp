#include "tests/ui/ui_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/device/settings.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/settings_store.h"
#include "platform/drive_catalogue.h"
#include "tests/support/test_support.h"

namespace ui_testing {

void AttachSources() {
    static bool attached = false;
    if (attached) {
        return;
    }
    attached = true;
    auto& catalogue = platform::DriveCatalogue::instance();
    // Kept for the whole run: the process's temporary folder goes with the run.
    static testing_support::TempDir dir;
    const std::string big = dir.file("big_disk.img");
    std::filesystem::copy_file(testing_support::fixturePath("deep_disk.img"), big);
    std::filesystem::resize_file(big, std::uintmax_t{4} << 30);
    ASSERT_TRUE(catalogue.attachDisk(big));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("ui_fat16.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("scan_ntfs.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("search_fat16.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("ntfs.img")));
    ASSERT_TRUE(catalogue.attachVolume(testing_support::fixturePath("scan_fat16.img")));
}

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
    AppSettings() = settings;
    SaveSettings(settings);
}

void AnswerNextDialog(std::function<void(QWidget*)> answer, const char* className) {
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answer, className] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog != nullptr && className != nullptr && !dialog->inherits(className)) {
            dialog = nullptr;
        }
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

void ClickButton(QWidget* dialog, const QString& text) {
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
        if (button->text() == text) {
            button->click();
            return;
        }
    }
    ADD_FAILURE() << "no button " << text.toStdString();
}

QTreeWidgetItem* DriveNode(CMainFrame& frame, int driveCode) { return frame.tree()->FindDriveNode(driveCode); }

QTreeWidgetItem* ChildNode(QTreeWidgetItem* node, const QString& text) {
    for (int i = 0; node != nullptr && i < node->childCount(); ++i) {
        if (node->child(i)->text(0) == text) {
            return node->child(i);
        }
    }
    return nullptr;
}

}  // namespace ui_testing
