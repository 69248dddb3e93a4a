// The context menus as people use them: a real right-click through the window system opens the real
// menu, and a mouse click on its item runs the command. Recovery and scans chosen this way pump events
// while the menu that chose them closes and deletes itself; under the sanitizers any use of the freed
// menu aborts the run. Closing the main window while a scan runs ends the scan first.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <filesystem>

#include "engine/model/file_list.h"
#include "engine/ui/dialogs.h"
#include "engine/ui/file_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/progress_dlg.h"
#include "engine/ui/search_dlg.h"
#include "engine/ui/search_view.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

using namespace ui_testing;
using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

constexpr int kRepeats = 10;

class ContextMenuTest : public ActiveFrameTest {
protected:
    QTreeWidgetItem* volume(const std::string& image) {
        QTreeWidgetItem* node = DriveNode(*m_frame, static_cast<unsigned char>(LetterOf(image)));
        EXPECT_NE(node, nullptr) << image;
        return node;
    }
    // Selects the node (scanning its drive the first time).
    QTreeWidgetItem* select(QTreeWidgetItem* node) {
        m_frame->tree()->SelectNode(node);
        activate();
        return node;
    }
    // The point of a row's name cell in a list view's viewport.
    static QPoint rowPoint(QAbstractItemView* view, int row) {
        return view->visualRect(view->model()->index(row, 0)).center();
    }
    static int rowOf(QAbstractItemView* view, const QString& name) {
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            if (view->model()->index(row, 0).data().toString() == name) {
                return row;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return -1;
    }
    // Right-clicks at pos in view, clicks item, answers the folder chooser with out and waits until
    // the recovery has run (no progress dialog left and the file there).
    void recoverThroughMenu(QWidget* view, QPoint pos, const QString& item, const std::filesystem::path& out,
                            const std::filesystem::path& expected) {
        activate();
        QMenu* menu = RightClick(view, pos);
        ASSERT_NE(menu, nullptr);
        AnswerFolderChooser(out.string());
        ASSERT_TRUE(ClickMenuItem(menu, item));
        ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(expected); }, 20000))
            << expected.string();
        ASSERT_TRUE(QTest::qWaitFor([] { return ProgressDialog::running() == 0; }, 20000));
        // The run ends with its summary, which the user closes.
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_frame->recoverySummary() != nullptr; }));
        ClickButton(m_frame->recoverySummary(), QStringLiteral("关闭"));
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_frame->recoverySummary() == nullptr; }));
    }
};

struct ListCase {
    const char* image;
    const char* folder;  // the folder node to open, or "" for the volume's root
    const char* file;
    std::string original;  // the file's bytes as written by the tools
};

TEST_F(ContextMenuTest, RightClickRecoveryOfAListedFileWritesItAgainAndAgain) {
    const ListCase cases[] = {
        {"ui_fat16.img", "Sizes", "Kilo1024.bin", fixturePath("ui_fat16.orig") + "/Kilo1024.bin"},
        {"exfat.img", "Docs", "deleted.bin", fixturePath("exfat_deleted.orig")},
        {"scan_ntfs.img", "", "intact.bin", ""},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.image);
        QTreeWidgetItem* node = select(volume(c.image));
        if (*c.folder != '\0') {
            node = select(ChildNode(node, QString::fromUtf8(c.folder)));
            ASSERT_NE(node, nullptr);
        }
        CFileView* view = m_frame->fileView();
        view->setFocus();
        const int row = rowOf(view, QString::fromUtf8(c.file));
        ASSERT_GE(row, 0);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowPoint(view, row));
        std::vector<std::uint8_t> first;
        for (int i = 0; i < kRepeats; ++i) {
            SCOPED_TRACE(i);
            testing_support::TempDir out;
            const auto written = out.path() / c.file;
            recoverThroughMenu(view->viewport(), rowPoint(view, row), QStringLiteral("恢复此文件..."),
                               out.path(), written);
            const auto bytes = readFileBytes(written.string());
            if (!c.original.empty()) {
                EXPECT_EQ(bytes, readFileBytes(c.original));
            } else if (i > 0) {
                EXPECT_EQ(bytes, first);
            }
            first = bytes;
        }
        EXPECT_FALSE(first.empty());
    }
}

TEST_F(ContextMenuTest, RightClickRecoveryOfDeepScanResultsWritesEverySelectedFile) {
    // 物理扫描 on the volume's own menu (after its confirmation), then every result of one type.
    QTreeWidgetItem* node = select(volume("deep_fat32.img"));
    QMenu* menu = RightClick(m_frame->tree()->viewport(), m_frame->tree()->visualItemRect(node).center());
    ASSERT_NE(menu, nullptr);
    AnswerNextDialog([](QWidget* box) { ClickButton(box, QStringLiteral("是(&Y)")); }, "QMessageBox");
    ASSERT_TRUE(ClickMenuItem(menu, QStringLiteral("物理扫描")));
    QTreeWidgetItem* jpegs = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            jpegs = ChildNode(volume("deep_fat32.img"), QStringLiteral("Jpeg 图像"));
            return jpegs != nullptr && ProgressDialog::running() == 0;
        },
        60000));
    select(jpegs);
    CFileView* view = m_frame->fileView();
    view->setFocus();
    view->selectAll();
    const int files = view->model()->rowCount();
    ASSERT_GT(files, 1);
    for (int i = 0; i < kRepeats; ++i) {
        SCOPED_TRACE(i);
        testing_support::TempDir out;
        const QString last = view->model()->index(files - 1, 0).data().toString();
        recoverThroughMenu(view->viewport(), rowPoint(view, 0), QStringLiteral("恢复已选择全部文件..."),
                           out.path(), out.path() / last.toStdString());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return std::distance(std::filesystem::directory_iterator(out.path()), {}) == files; }));
    }
}

TEST_F(ContextMenuTest, RightClickRecoveryOfASearchResultWritesTheFile) {
    select(volume("search_fat16.img"));
    AnswerNextDialog(
        [](QWidget* dialog) {
            auto* sheet = static_cast<CSearchSheet*>(dialog);
            sheet->m_namePage->m_patternEdit->setText(QStringLiteral("cross.txt"));
            sheet->m_searchButton->click();
        },
        "CSearchSheet");
    QTest::keyClick(m_frame->fileView(), Qt::Key_F3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_frame->RightViewId() == kViewSearchResults; }, 20000));
    CSearchView* view = m_frame->searchView();
    ASSERT_EQ(view->model()->rowCount(), 1);
    view->setFocus();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rowPoint(view, 0));
    for (int i = 0; i < kRepeats; ++i) {
        SCOPED_TRACE(i);
        testing_support::TempDir out;
        recoverThroughMenu(view->viewport(), rowPoint(view, 0), QStringLiteral("恢复此文件..."), out.path(),
                           out.path() / "Cross.txt");
        EXPECT_EQ(readFileBytes((out.path() / "Cross.txt").string()),
                  readFileBytes(fixturePath("search_cross.orig")));
    }
}

TEST_F(ContextMenuTest, RightClickRecoveryOfADeletedFolderInTheTreeWritesItsFiles) {
    QTreeWidgetItem* gone = ChildNode(select(volume("ui_fat16.img")), QStringLiteral("Gone"));
    ASSERT_NE(gone, nullptr);
    select(gone);
    CLeftView* tree = m_frame->tree();
    tree->setFocus();
    for (int i = 0; i < kRepeats; ++i) {
        SCOPED_TRACE(i);
        testing_support::TempDir out;
        const auto inner = out.path() / "Gone" / "Inner.txt";
        recoverThroughMenu(tree->viewport(), tree->visualItemRect(gone).center(),
                           QStringLiteral("恢复此文件..."), out.path(), inner);
        EXPECT_EQ(readFileBytes(inner.string()), readFileBytes(fixturePath("ui_fat16.orig") + "/Inner.txt"));
    }
}

TEST_F(ContextMenuTest, ClosingTheWindowDuringAScanCancelsItAndThenCloses) {
    // The disk is scanned once (and cancelled at once), so its node stays quiet when it is selected.
    QTreeWidgetItem* disk = m_frame->tree()->disksRoot()->child(0);
    AnswerNextDialog([](QWidget* box) { ClickButton(box, QStringLiteral("是(&Y)")); }, "QMessageBox");
    AnswerNextDialog([](QWidget* dialog) { static_cast<ProgressDialog*>(dialog)->cancelButton()->click(); },
                     "ProgressDialog");
    select(disk);
    ASSERT_EQ(ProgressDialog::running(), 0);

    CLeftView* tree = m_frame->tree();
    QMenu* menu = RightClick(tree->viewport(), tree->visualItemRect(disk).center());
    ASSERT_NE(menu, nullptr);
    bool openDuringScan = false;
    AnswerNextDialog(
        [&](QWidget*) {
            m_frame->close();
            openDuringScan = m_frame->isVisible();
        },
        "ProgressDialog");
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(ClickMenuItem(menu, QStringLiteral("彻底物理扫描")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_frame->isVisible(); }, 60000));
    EXPECT_TRUE(openDuringScan);
    EXPECT_EQ(ProgressDialog::running(), 0);
    // Cancelled, not scanned to the end: the disk's table holds what the first steps found.
    EXPECT_NE(m_frame->fileList().GetFileTable(CLeftView::DriveKey(kFirstDiskCode)), nullptr);
}

}  // namespace
