// The file viewer and the picture preview from the main window, on scanned fixture volumes: units and
// their free state, the last unit's part, resident data, recovering chosen units, the preview following
// the selection and its size limit.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <filesystem>

#include "engine/device/string_table.h"
#include "engine/ui/commands.h"
#include "engine/ui/controls/hex_edit_base.h"
#include "engine/ui/file_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/picture_preview_dlg.h"
#include "engine/ui/viewer_dlg.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

using namespace ui_testing;
using testing_support::fixturePath;

namespace {

class ViewerTest : public FrameTest {
protected:
    // Opens the folder at path (volume image, then folder names) and selects the row named name.
    void selectFile(const std::string& image, const QStringList& folders, const QString& name) {
        QTreeWidgetItem* node = DriveNode(*m_frame, static_cast<unsigned char>(LetterOf(image)));
        m_frame->tree()->SelectNode(node);
        for (const QString& folder : folders) {
            node = ChildNode(node, folder);
            ASSERT_NE(node, nullptr) << folder.toStdString();
            m_frame->tree()->SelectNode(node);
        }
        CFileView* view = m_frame->fileView();
        view->setFocus();
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            if (view->model()->entryAt(row)->name == name.toStdString()) {
                view->selectionModel()->setCurrentIndex(
                    view->model()->index(row, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                return;
            }
        }
        FAIL() << "no row " << name.toStdString();
    }

    // Runs the viewer on the selected file; inspect sees the open dialog and closes it.
    void withViewer(const std::function<void(CViewerDlg*)>& inspect) {
        bool seen = false;
        AnswerNextDialog(
            [&](QWidget* dialog) {
                seen = true;
                inspect(static_cast<CViewerDlg*>(dialog));
            },
            "CViewerDlg");
        m_frame->UpdateActions();
        ASSERT_TRUE(m_frame->commands()->action(kCmdViewBinary)->isEnabled());
        m_frame->RunCommand(kCmdViewBinary);
        EXPECT_TRUE(seen);
    }
};

}  // namespace

TEST_F(ViewerTest, ListsTheClustersAndShowsThePartOfTheLast) {
    selectFile("search_fat16.img", {QStringLiteral("Texts")}, QStringLiteral("Five.bin"));
    withViewer([](CViewerDlg* viewer) {
        ASSERT_EQ(viewer->unitList()->count(), 2);
        EXPECT_EQ(viewer->hexView()->data().size(), 4096);
        EXPECT_TRUE(viewer->hexView()->IsReadOnly());
        EXPECT_FALSE(viewer->recoverSelectedButton()->isEnabled() &&
                     viewer->unitList()->selectedItems().isEmpty());
        viewer->unitList()->setCurrentRow(1);
        EXPECT_EQ(viewer->hexView()->data().size(), 904);
        EXPECT_EQ(viewer->dataLabel()->text(),
                  QStringLiteral("数据查看器: 正在显示簇 %1").arg(viewer->unitList()->item(1)->text()));
        EXPECT_TRUE(viewer->recoverSelectedButton()->isEnabled());
        // Paste has no place in a read-only viewer.
        QMenu* menu = viewer->hexView()->CreateContextMenu(viewer);
        for (QAction* item : menu->actions()) {
            if (item->text() == QStringLiteral("Paste")) {
                EXPECT_FALSE(item->isEnabled());
            }
        }
        delete menu;
        viewer->done(CViewerDlg::kClose);
    });
}

TEST_F(ViewerTest, UnitsNowUsedByAnotherFileAreRed) {
    selectFile("scan_fat16.img", {QStringLiteral("Files")}, QStringLiteral("?artly.bin"));
    withViewer([](CViewerDlg* viewer) {
        QListWidget* list = viewer->unitList();
        int used = -1;
        for (int row = 0; row < list->count() && used < 0; ++row) {
            if (!list->item(row)->data(Qt::UserRole).toBool()) {
                used = row;
            }
        }
        ASSERT_GE(used, 0) << "the fixture's reused cluster";
        list->scrollToItem(list->item(used));
        const QRect rect = list->visualItemRect(list->item(used));
        const QImage shot = list->viewport()->grab(rect).toImage();
        int red = 0;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor pixel = shot.pixelColor(x, y);
                red += pixel.red() > 200 && pixel.green() < 80 && pixel.blue() < 80;
            }
        }
        EXPECT_GT(red, 5);
        viewer->done(CViewerDlg::kClose);
    });
}

// A deleted photo copied into a hole in front of a live file, going on after it: the viewer lists the
// clusters that skip the live file's (2 and 3, then 7 on), none of them red, and says why the numbers
// jump.
TEST_F(ViewerTest, ClustersSkippedAroundALiveFileAreListedAndExplained) {
    selectFile("fatruns_fat.img", {}, QStringLiteral("Holiday photo.jpg"));
    withViewer([](CViewerDlg* viewer) {
        QListWidget* list = viewer->unitList();
        ASSERT_EQ(list->count(), 35);
        EXPECT_EQ(list->item(1)->text(), QStringLiteral("3"));
        EXPECT_EQ(list->item(2)->text(), QStringLiteral("7"));
        for (int row = 0; row < list->count(); ++row) {
            EXPECT_TRUE(list->item(row)->data(Qt::UserRole).toBool()) << row;
        }
        const QString note = QString::fromStdString(LoadString(kStrViewerSkippedUsed));
        bool explained = false;
        for (const QLabel* label : viewer->findChildren<QLabel*>()) {
            explained = explained || label->text().contains(note);
        }
        EXPECT_TRUE(explained);
        viewer->done(CViewerDlg::kClose);
    });
}

TEST_F(ViewerTest, ResidentNtfsFileShowsItsBytesWithoutUnits) {
    selectFile("ntfs.img", {QStringLiteral("Docs")}, QStringLiteral("deleted small.txt"));
    // The Sleuth Kit's bytes of the record (300 bytes held in the record itself).
    testing_support::TempDir dir;
    const std::string icat = dir.file("icat.out");
    ASSERT_EQ(std::system(("icat " + fixturePath("ntfs.img") + " 73 > " + icat).c_str()), 0);
    const auto expected = testing_support::readFileBytes(icat);
    ASSERT_EQ(expected.size(), 300u);
    withViewer([&expected](CViewerDlg* viewer) {
        EXPECT_EQ(viewer->unitList()->count(), 0);
        const QByteArray shown = viewer->hexView()->data();
        EXPECT_EQ(std::vector<std::uint8_t>(shown.begin(), shown.end()), expected);
        viewer->done(CViewerDlg::kClose);
    });
}

TEST_F(ViewerTest, RecoverSelectionWritesOnlyTheChosenUnits) {
    selectFile("ui_fat16.img", {QStringLiteral("Sizes")}, QStringLiteral("Mega1048576.bin"));
    testing_support::TempDir out;
    withViewer([&out](CViewerDlg* viewer) {
        QListWidget* list = viewer->unitList();
        ASSERT_EQ(list->count(), 512);  // 2048-byte clusters
        list->clearSelection();
        for (int row : {0, 2, 5}) {
            list->item(row)->setSelected(true);
        }
        AnswerFolderChooser(out.path().string());
        viewer->recoverSelectedButton()->click();
    });
    const auto original = testing_support::readFileBytes(fixturePath("ui_fat16.orig/Mega1048576.bin"));
    std::vector<std::uint8_t> expected;
    for (std::size_t unit : {0, 2, 5}) {
        expected.insert(expected.end(), original.begin() + unit * 2048, original.begin() + (unit + 1) * 2048);
    }
    EXPECT_EQ(testing_support::readFileBytes((out.path() / "Mega1048576.bin").string()), expected);
}

TEST_F(ViewerTest, PreviewFollowsTheSelectionInOneWindow) {
    selectFile("ui_fat16.img", {QStringLiteral("Pictures")}, QStringLiteral("Photo.jpg"));
    m_frame->UpdateActions();
    ASSERT_TRUE(m_frame->commands()->action(kCmdPreview)->isEnabled());
    m_frame->RunCommand(kCmdPreview);
    CPicturePreviewDlg* preview = m_frame->picturePreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("正在预览: Photo.jpg"));
    // 160×120 is smaller than the area: shown at its own size, centred on white.
    const QImage shown = preview->shownImage();
    const int left = (shown.width() - 160) / 2;
    const int top = (shown.height() - 120) / 2;
    EXPECT_EQ(shown.pixelColor(left - 2, top + 60), QColor(Qt::white));
    EXPECT_GT(shown.pixelColor(left + 80, top + 2).red(), 200);  // the gradient starts red
    EXPECT_EQ(shown.pixelColor(left + 80, top + 122), QColor(Qt::white));

    // Selecting the next picture in the list updates the same window; a wide one is reduced to fit.
    selectFile("ui_fat16.img", {QStringLiteral("Pictures")}, QStringLiteral("Wide.png"));
    EXPECT_EQ(m_frame->picturePreview(), preview);
    EXPECT_EQ(preview->windowTitle(), QStringLiteral("正在预览: Wide.png"));
    const QImage wide = preview->shownImage();
    const int height = wide.width() * 200 / 800;
    EXPECT_NE(wide.pixelColor(wide.width() / 2, wide.height() / 2), QColor(Qt::white));
    EXPECT_EQ(wide.pixelColor(wide.width() / 2, (wide.height() - height) / 2 - 3), QColor(Qt::white));

    QTest::keyClick(preview, Qt::Key_Escape);  // Escape ends the window as its close button does
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_frame->picturePreview(), nullptr);
}

TEST_F(ViewerTest, PreviewTakesTenMillionBytesAndRefusesOneMore) {
    selectFile("search_fat16.img", {QStringLiteral("Pictures")}, QStringLiteral("Exact.jpg"));
    m_frame->RunCommand(kCmdPreview);
    ASSERT_NE(m_frame->picturePreview(),
              nullptr);  // read whole; its bytes are no picture, so the area stays white
    EXPECT_EQ(m_frame->picturePreview()->windowTitle(), QStringLiteral("正在预览: Exact.jpg"));

    QString message;
    AnswerNextDialog(
        [&message](QWidget* box) {
            message = static_cast<QMessageBox*>(box)->text();
            static_cast<QMessageBox*>(box)->accept();
        },
        "QMessageBox");
    // The open preview follows the selection to the next picture, which is one byte too large.
    selectFile("search_fat16.img", {QStringLiteral("Pictures")}, QStringLiteral("Over.jpg"));
    EXPECT_EQ(message, QStringLiteral("无法预览大于 10 MB 的图片"));
    EXPECT_EQ(m_frame->picturePreview()->windowTitle(), QStringLiteral("正在预览: Exact.jpg"));
}
