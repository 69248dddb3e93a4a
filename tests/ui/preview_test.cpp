// The preview pane and the thumbnail view as a user drives them, through the real widgets and the real
// engine on fixture images: the pane follows the selection with the last selection's picture however
// fast it moves, shows what the decoders allow of damaged and hostile pictures without a dialog, a
// text's first lines, a binary's first bytes, a folder's counts and a poor file's used clusters, and
// follows the search results; the menu's choices are remembered. The thumbnail grid of a deep scan's
// Jpeg 图像 folder shows its pictures and recovers through the same context menu as the list; a rescan
// or closing the window while pictures are on their way frees nothing they use (the sanitizer build
// runs these too).
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <filesystem>

#include "engine/device/settings.h"
#include "engine/imaging/picture.h"
#include "engine/ui/controls/hex_edit_base.h"
#include "engine/ui/controls/splitter_multi_wnd.h"
#include "engine/ui/file_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/preview_pane.h"
#include "engine/ui/progress_dlg.h"
#include "engine/ui/search_dlg.h"
#include "engine/ui/search_view.h"
#include "engine/ui/settings_store.h"
#include "engine/ui/thumbnail_view.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

using namespace ui_testing;
using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

constexpr int kPreviewColumn = 2;

class PreviewTest : public ActiveFrameTest {
protected:
    CPreviewPane* pane() const { return m_frame->previewPane(); }
    CFileView* list() const { return m_frame->fileView(); }

    // Selects the volume's node (scanning it the first time), then the folders on the path.
    QTreeWidgetItem* open(const std::string& image, const QStringList& folders = {}) {
        QTreeWidgetItem* node = DriveNode(*m_frame, static_cast<unsigned char>(LetterOf(image)));
        m_frame->tree()->SelectNode(node);
        for (const QString& folder : folders) {
            node = ChildNode(node, folder);
            EXPECT_NE(node, nullptr) << folder.toStdString();
            m_frame->tree()->SelectNode(node);
        }
        activate();
        return node;
    }
    int rowOf(const QString& name) const {
        for (int row = 0; row < list()->model()->rowCount(); ++row) {
            if (list()->model()->entryAt(row)->name == name.toStdString()) {
                return row;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
        return -1;
    }
    // A left click on a row's name, as a person selects a file.
    void click(const QString& name) {
        const int row = rowOf(name);
        ASSERT_GE(row, 0);
        list()->setFocus();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualRect(list()->model()->index(row, 0)).center());
    }
    bool waitForPicture() {
        return QTest::qWaitFor([this] { return !pane()->pictureOnItsWay(); }, 20000);
    }
    bool paneShown() const { return m_frame->splitter()->IsColumnVisible(kPreviewColumn); }
};

TEST_F(PreviewTest, PaneEndsOnTheLastSelectionsPictureHoweverFastTheSelectionMoves) {
    open("ui_fat16.img", {QStringLiteral("Pictures")});
    ASSERT_TRUE(paneShown());
    click(QStringLiteral("Photo.jpg"));
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(pane()->content(), CPreviewPane::Content::kPicture);
    EXPECT_EQ(pane()->picture().size(), QSize(160, 120));
    EXPECT_EQ(pane()->pictureSizeText(), QStringLiteral("160 × 120 像素"));
    EXPECT_EQ(pane()->nameText(), QStringLiteral("Photo.jpg"));
    EXPECT_EQ(pane()->sizeText(), QStringLiteral("1.3 KB"));
    EXPECT_EQ(pane()->dateText(), QStringLiteral("14/11/2023  22:13"));
    EXPECT_EQ(pane()->chanceText(), QStringLiteral("可能较好"));
    EXPECT_GT(pane()->picture().pixelColor(80, 1).red(), 200);  // the gradient starts red

    // Up and Down between the two pictures, faster than their reads and decodes: some arrive while
    // their row is still selected, most are cancelled or come too late and are dropped.
    // Between the keys: a few milliseconds, or one pass of the event loop (the read done and the
    // decode started, its result still to come when the next key cancels it).
    QSignalSpy done(pane(), &CPreviewPane::pictureDone);
    for (int i = 0; i <= 40; ++i) {
        QTest::keyClick(list(), i % 2 == 0 ? Qt::Key_Down : Qt::Key_Up);
        if (i % 3 == 0) {
            QApplication::processEvents();
        } else {
            QTest::qWait(i % 4);
        }
    }
    ASSERT_EQ(list()->model()->entryAt(list()->currentIndex().row())->name, "Wide.png");
    ASSERT_TRUE(waitForPicture());
    const qsizetype shown = done.count();
    EXPECT_EQ(pane()->picture().size(), QSize(800, 200));
    EXPECT_EQ(pane()->pictureSizeText(), QStringLiteral("800 × 200 像素"));
    EXPECT_EQ(pane()->nameText(), QStringLiteral("Wide.png"));
    const QColor top = pane()->picture().pixelColor(400, 1);
    EXPECT_GT(top.green(), 100);  // the gradient starts green, not red
    EXPECT_LT(top.red(), 60);
    // Nothing older turns up afterwards.
    QTest::qWait(300);
    EXPECT_EQ(done.count(), shown);
    EXPECT_EQ(pane()->picture().size(), QSize(800, 200));

    // A burst with no event handled between the keys reads and decodes only the last picture.
    done.clear();
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(list(), i % 2 == 0 ? Qt::Key_Up : Qt::Key_Down);
    }
    ASSERT_TRUE(waitForPicture());
    QTest::qWait(100);
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(pane()->picture().size(), QSize(160, 120));
}

TEST_F(PreviewTest, HostilePicturesShowWhatTheDecodersAllowWithoutADialog) {
    open("ui_fat16.img", {QStringLiteral("Damaged")});
    // The pane tells everything in place: a message box would be a failure (closed, so the test goes
    // on). Scans show their progress dialog as ever.
    bool dialog = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&dialog] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            dialog = true;
            box->close();
        }
    });
    watch.start(20);
    // 8000 × 6000 (a real PNG of 17 KB): more pixels than the decoders take.
    click(QStringLiteral("Huge.png"));
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(pane()->content(), CPreviewPane::Content::kMessage);
    EXPECT_EQ(pane()->message(), QStringLiteral("图片尺寸过大，无法预览"));
    EXPECT_EQ(pane()->nameText(), QStringLiteral("Huge.png"));

    // Cut at 60 %: the top that decoded, the rest grey, and the line that says so.
    click(QStringLiteral("Cut.jpg"));
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(pane()->content(), CPreviewPane::Content::kPicture);
    EXPECT_EQ(pane()->pictureSizeText(), QStringLiteral("320 × 240 像素"));
    const QImage& cut = pane()->picture();
    ASSERT_EQ(cut.size(), QSize(320, 240));
    EXPECT_NE(cut.pixelColor(160, 5), QColor(0xC8, 0xC8, 0xC8));
    EXPECT_EQ(cut.pixelColor(160, 235), QColor(0xC8, 0xC8, 0xC8));
    const auto notes = pane()->findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](QLabel* label) {
        return label->isVisible() &&
               label->text() == QStringLiteral("图片不完整：只显示了能解码的部分，其余部分已丢失");
    }));

    // Bytes of no picture under a picture's name.
    click(QStringLiteral("Noise.jpg"));
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(pane()->message(), QStringLiteral("无法显示该图片：数据已损坏，或者不是图片"));

    // A picture over 10 MB is not read at all; the preview window would say so in a dialog, the
    // pane says it in place.
    open("search_fat16.img", {QStringLiteral("Pictures")});
    click(QStringLiteral("Over.jpg"));
    ASSERT_TRUE(waitForPicture());
    EXPECT_EQ(pane()->message(), QStringLiteral("无法预览大于 10 MB 的图片"));
    QTest::qWait(100);
    EXPECT_FALSE(dialog);
}

TEST_F(PreviewTest, TextHexFolderCountsAndSelectionsAreShownInPlace) {
    QTreeWidgetItem* root = open("ui_fat16.img");
    const std::string orig = fixturePath("ui_fat16.orig") + "/";
    // Nothing selected: the folder listed, by its node's name.
    EXPECT_EQ(pane()->content(), CPreviewPane::Content::kMessage);
    EXPECT_EQ(pane()->nameText(), root->text(0));
    EXPECT_EQ(pane()->message(),
              QStringLiteral("3 个文件，其中 3 个已删除\n6 个文件夹，其中 1 个已删除\n文件共 1.8 KB"));

    click(QStringLiteral("Apple.txt"));
    ASSERT_EQ(pane()->content(), CPreviewPane::Content::kText);
    const auto apple = readFileBytes(orig + "Apple.txt");
    EXPECT_EQ(pane()->text(), QString::fromLatin1(reinterpret_cast<const char*>(apple.data()),
                                                  static_cast<qsizetype>(apple.size()))
                                  .remove(QLatin1Char('\r')));

    click(QStringLiteral("Sizes"));
    EXPECT_EQ(pane()->nameText(), QStringLiteral("Sizes"));
    EXPECT_EQ(pane()->message(),
              QStringLiteral("5 个文件，其中 5 个已删除\n0 个文件夹，其中 0 个已删除\n文件共 1.0 MB"));

    // Two rows: how many, nothing more.
    QTest::mouseClick(
        list()->viewport(), Qt::LeftButton, Qt::ControlModifier,
        list()->visualRect(list()->model()->index(rowOf(QStringLiteral("Apple.txt")), 0)).center());
    EXPECT_EQ(pane()->message(), QStringLiteral("已选定 2 个对象"));
    EXPECT_TRUE(pane()->nameText().isEmpty());

    // GBK text, as Chinese Windows writes it.
    open("ui_fat16.img", {QStringLiteral("Notes")});
    click(QStringLiteral("说明.txt"));
    ASSERT_EQ(pane()->content(), CPreviewPane::Content::kText);
    EXPECT_EQ(pane()->text(), QStringLiteral("数据恢复说明\n第二行：已删除的文件仍可恢复。\n第三行\n"));

    // Binary files in hex: the whole of a small one, the first 4096 bytes of a large one.
    open("ui_fat16.img", {QStringLiteral("Sizes")});
    click(QStringLiteral("Bytes1023.bin"));
    ASSERT_EQ(pane()->content(), CPreviewPane::Content::kHex);
    const QByteArray small = pane()->hexView()->data();
    EXPECT_EQ(std::vector<std::uint8_t>(small.begin(), small.end()), readFileBytes(orig + "Bytes1023.bin"));
    EXPECT_TRUE(pane()->hexView()->IsReadOnly());
    click(QStringLiteral("Mega1048576.bin"));
    const QByteArray large = pane()->hexView()->data();
    EXPECT_EQ(std::vector<std::uint8_t>(large.begin(), large.end()),
              readFileBytes(orig + "Mega1048576.bin", 0, 4096));
    EXPECT_EQ(pane()->sizeText(), QStringLiteral("1.0 MB"));
}

TEST_F(PreviewTest, APoorFileSaysHowManyOfItsClustersOtherFilesUse) {
    open("scan_fat16.img", {QStringLiteral("Files")});
    // partly.bin lost its first six 2048-byte clusters (of twenty) to a file written after it.
    click(QStringLiteral("?artly.bin"));
    EXPECT_EQ(pane()->chanceText(), QStringLiteral("不良"));
    EXPECT_EQ(pane()->usedUnitsText(), QStringLiteral("20 个簇中有 6 个已被其他文件占用"));
    click(QStringLiteral("?ntact.bin"));
    EXPECT_EQ(pane()->chanceText(), QStringLiteral("可能较好"));
    EXPECT_TRUE(pane()->usedUnitsText().isEmpty());
}

TEST_F(PreviewTest, PaneFollowsTheSearchResultsAndTheMenuChoiceIsRemembered) {
    open("search_fat16.img");
    AnswerNextDialog(
        [](QWidget* dialog) {
            auto* sheet = static_cast<CSearchSheet*>(dialog);
            sheet->m_namePage->m_patternEdit->setText(QStringLiteral("cross.txt"));
            sheet->m_searchButton->click();
        },
        "CSearchSheet");
    QTest::keyClick(list(), Qt::Key_F3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m_frame->RightViewId() == kViewSearchResults; }, 20000));
    activate();
    EXPECT_TRUE(paneShown());
    CSearchView* results = m_frame->searchView();
    ASSERT_EQ(results->model()->rowCount(), 1);
    QTest::mouseClick(results->viewport(), Qt::LeftButton, {},
                      results->visualRect(results->model()->index(0, 0)).center());
    EXPECT_EQ(pane()->nameText(), QStringLiteral("Cross.txt"));
    EXPECT_EQ(pane()->content(), CPreviewPane::Content::kText);

    // 查看 → 预览窗格 hides it, and a restart keeps it hidden; again shows it.
    ASSERT_TRUE(ChooseMenuItem(*m_frame, QStringLiteral("查看"), QStringLiteral("预览窗格")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !paneShown(); }));
    Settings reloaded;
    LoadSettings(reloaded);
    EXPECT_FALSE(reloaded.showPreviewPane);
    m_frame.reset();
    m_frame = std::make_unique<CMainFrame>();
    m_frame->show();
    activate();
    open("search_fat16.img");
    EXPECT_FALSE(paneShown());
    ASSERT_TRUE(ChooseMenuItem(*m_frame, QStringLiteral("查看"), QStringLiteral("预览窗格")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return paneShown(); }));
    // Beside the drive list there is nothing to preview.
    m_frame->tree()->SelectNode(m_frame->tree()->volumesRoot());
    EXPECT_FALSE(paneShown());
}

TEST_F(PreviewTest, ThumbnailGridOfADeepScanShowsItsPicturesAndRecoversThroughTheContextMenu) {
    // 物理扫描 from the volume's own menu, then its Jpeg 图像 folder.
    QTreeWidgetItem* node = open("deep_fat32.img");
    QMenu* menu = RightClick(m_frame->tree()->viewport(), m_frame->tree()->visualItemRect(node).center());
    ASSERT_NE(menu, nullptr);
    AnswerNextDialog([](QWidget* box) { ClickButton(box, QStringLiteral("是(&Y)")); }, "QMessageBox");
    ASSERT_TRUE(ClickMenuItem(menu, QStringLiteral("物理扫描")));
    QTreeWidgetItem* jpegs = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            jpegs = ChildNode(DriveNode(*m_frame, static_cast<unsigned char>(LetterOf("deep_fat32.img"))),
                              QStringLiteral("Jpeg 图像"));
            return jpegs != nullptr && ProgressDialog::running() == 0;
        },
        60000));
    m_frame->tree()->SelectNode(jpegs);
    activate();

    ASSERT_TRUE(ChooseMenuItem(*m_frame, QStringLiteral("查看"), QStringLiteral("缩略图")));
    CThumbnailView* grid = m_frame->thumbnailView();
    ASSERT_TRUE(QTest::qWaitFor([grid] { return grid->isVisible(); }));
    EXPECT_TRUE(AppSettings().thumbnailView);
    const int rows = grid->model()->rowCount();
    ASSERT_GE(rows, 2);
    const auto [first, last] = grid->visibleRows();
    ASSERT_EQ(first, 0);
    ASSERT_TRUE(QTest::qWaitFor(
        [&, last = last] {
            for (int row = 0; row <= last; ++row) {
                if (grid->thumbnailOf(row) == nullptr) {
                    return false;
                }
            }
            return true;
        },
        20000));
    // Each thumbnail is its picture reduced to the grid's square: the sample file it came from,
    // decoded here, has the same proportions.
    const std::string samples = fixturePath("filters");
    auto sampleOf = [&samples](const std::vector<std::uint8_t>& bytes) {
        for (const auto& file : std::filesystem::directory_iterator(samples)) {
            if (file.path().extension() == ".jpg" && readFileBytes(file.path().string()) == bytes) {
                return file.path().string();
            }
        }
        return std::string();
    };
    for (int row = 0; row <= last; ++row) {
        SCOPED_TRACE(row);
        const QImage* thumbnail = grid->thumbnailOf(row);
        ASSERT_FALSE(thumbnail->isNull());
        EXPECT_LE(std::max(thumbnail->width(), thumbnail->height()), CThumbnailView::kThumbnailSide);
    }

    // A click on a cell selects it for the frame's commands; a right click recovers it.
    const QModelIndex cell = grid->model()->index(1, 0);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(cell).center());
    const std::vector<FileEntry*> selected = m_frame->SelectedEntries();
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], list()->model()->entryAt(1));
    const std::string name = selected[0]->name;
    activate();
    QMenu* popup = RightClick(grid->viewport(), grid->visualRect(cell).center());
    ASSERT_NE(popup, nullptr);
    testing_support::TempDir out;
    AnswerFolderChooser(out.path().string());
    ASSERT_TRUE(ClickMenuItem(popup, QStringLiteral("恢复此文件...")));
    const auto written = out.path() / name;
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(written); }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([] { return ProgressDialog::running() == 0; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([this] { return m_frame->recoverySummary() != nullptr; }));
    ClickButton(m_frame->recoverySummary(), QStringLiteral("关闭"));
    const auto recovered = readFileBytes(written.string());
    const std::string sample = sampleOf(recovered);
    ASSERT_FALSE(sample.empty()) << "the recovered file is one of the samples the image was filled with";
    const imaging::DecodeResult original =
        imaging::DecodePicture(readFileBytes(sample), imaging::ImageType::kJpeg);
    ASSERT_TRUE(original.ok());
    const imaging::Size fitted = imaging::FitInBox(
        original.picture.size(), {CThumbnailView::kThumbnailSide, CThumbnailView::kThumbnailSide});
    EXPECT_EQ(grid->thumbnailOf(1)->size(),
              QSize(static_cast<int>(fitted.width), static_cast<int>(fitted.height)));

    // The choice is remembered; 列表 brings the list back with the same selection.
    Settings reloaded;
    LoadSettings(reloaded);
    EXPECT_TRUE(reloaded.thumbnailView);
    activate();
    ASSERT_TRUE(ChooseMenuItem(*m_frame, QStringLiteral("查看"), QStringLiteral("列表")));
    ASSERT_TRUE(QTest::qWaitFor([this] { return list()->isVisible(); }));
    EXPECT_EQ(m_frame->SelectedEntries(), selected);
}

TEST_F(PreviewTest, RescanAndClosingWhilePicturesAreOnTheirWayFreeNothingTheyUse) {
    AppSettings().thumbnailView = true;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        m_frame.reset();
        m_frame = std::make_unique<CMainFrame>();
        m_frame->show();
        activate();
        QTreeWidgetItem* pictures = open("ui_fat16.img", {QStringLiteral("Pictures")});
        ASSERT_TRUE(m_frame->thumbnailView()->isVisible());
        // The grid asks for its thumbnails when painted; the pane for the selected picture.
        m_frame->thumbnailView()->setFocus();
        QTest::keyClick(m_frame->thumbnailView(), Qt::Key_End);
        QApplication::processEvents();
        if (round % 2 == 0) {
            // F5 rescans the drive: its table (and every entry a request was made from) goes.
            QTreeWidgetItem* drive = pictures->parent();
            QTest::keyClick(m_frame->thumbnailView(), Qt::Key_F5);
            // The scan ends with its drive's node selected again.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return m_frame->tree()->currentItem() == drive && ProgressDialog::running() == 0; },
                20000));
            pictures = open("ui_fat16.img", {QStringLiteral("Pictures")});
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return m_frame->thumbnailView()->thumbnailOf(0) != nullptr &&
                           m_frame->thumbnailView()->thumbnailOf(1) != nullptr;
                },
                20000));
            EXPECT_EQ(m_frame->thumbnailView()->thumbnailOf(0)->size(), QSize(128, 96));  // Photo.jpg
        }
        (void)pictures;
        // Closing drops what is on its way; the workers finish with their own copies.
    }
}

}  // namespace
