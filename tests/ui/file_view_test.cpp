// The tree and the file list over scanned fixture volumes: folders and rows as the engine found them,
// the cell texts, hidden empty folders, sorting, context menus, type-to-find and recovery.
#include "engine/ui/file_view.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidgetItem>
#include <QUrl>
#include <filesystem>
#include <set>

#include "engine/device/settings.h"
#include "engine/model/file_list.h"
#include "engine/ui/commands.h"
#include "engine/ui/controls/static_link.h"
#include "engine/ui/dialogs.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/ui_resources.h"
#include "tests/support/test_support.h"
#include "tests/ui/ui_test_support.h"

using namespace ui_testing;
using testing_support::fixturePath;

namespace {

// Helpers over the frame that FrameTest builds. Nodes are opened by selecting them in the tree,
// and the list is read straight from the model's DisplayRole, so the texts follow the current sort
// order and settings.
class FileViewTest : public FrameTest {
protected:
    // Selects a volume's node (scanning it the first time) and returns it.
    QTreeWidgetItem* openVolume(const std::string& image) {
        // DriveNode looks the node up by the letter that LetterOf gives for the image. Selecting
        // the node is what triggers the scan the first time.
        QTreeWidgetItem* node = DriveNode(*m_frame, static_cast<unsigned char>(LetterOf(image)));
        m_frame->tree()->SelectNode(node);
        return node;
    }
    QTreeWidgetItem* openFolder(QTreeWidgetItem* parent, const QString& name) {
        QTreeWidgetItem* node = ChildNode(parent, name);
        // The folder name is streamed into the failure message, so a missing child is named in the
        // output.
        EXPECT_NE(node, nullptr) << name.toStdString();
        m_frame->tree()->SelectNode(node);
        return node;
    }
    QStringList column(int c) const {
        QStringList texts;
        FileListModel* model = m_frame->fileView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts << model->data(model->index(row, c), Qt::DisplayRole).toString();
        }
        return texts;
    }
    QString cell(const QString& name, int c) const {
        const QStringList names = column(0);
        const int row = static_cast<int>(names.indexOf(name));
        // Only the first row with that name is used. An absent name yields "<missing>", so the
        // comparison fails with readable text instead of indexing row -1.
        return row < 0 ? QStringLiteral("<missing>") : column(c)[row];
    }
};

// Every folder node under node is a visible folder child in the engine's table, and every row is a
// visible child: the tree and the list show the model, not a copy of it.
void expectViewsMatchTable(CMainFrame& frame, QTreeWidgetItem* node) {
    // The node's data carries the drive code and the folder id. DriveKey turns the code into the
    // key that the file list uses to look up that drive's table.
    const NodeData info = CLeftView::nodeData(node);
    FileTable* table = frame.fileList().GetFileTable(CLeftView::DriveKey(info.driveCode));
    ASSERT_NE(table, nullptr);
    const FileEntry* folder = table->Find(info.folderId);
    ASSERT_NE(folder, nullptr);
    std::set<std::string> folders;
    int visible = 0;
    for (std::uint64_t id : folder->children) {
        const FileEntry* child = table->Find(id);
        // Ids that are not in the table are skipped, and so is any child whose id is kRootId.
        // Neither counts towards the rows or the folders.
        if (child == nullptr || child->id == kRootId) {
            continue;
        }
        ++visible;
        if (child->isFolder) {
            // Only folder children are expected as tree nodes. Both sides are compared as sets of
            // names, so their order does not matter.
            folders.insert(child->name);
        }
    }
    std::set<std::string> nodes;
    for (int i = 0; i < node->childCount(); ++i) {
        nodes.insert(node->child(i)->text(0).toStdString());
    }
    EXPECT_EQ(nodes, folders);
    // This assumes the node is the one currently selected, because the list shows only the
    // selected folder's rows.
    EXPECT_EQ(frame.fileView()->model()->rowCount(), visible);
}

}  // namespace

TEST_F(FileViewTest, ScannedVolumesShowTheirFoldersAndRows) {
    // The same checks run over a FAT16 image and an NTFS image.
    for (const char* image : {"ui_fat16.img", "scan_ntfs.img"}) {
        SCOPED_TRACE(image);
        QTreeWidgetItem* volume = openVolume(image);  // never scanned: selecting it scans
        ASSERT_NE(
            m_frame->fileList().GetFileTable(CLeftView::DriveKey(CLeftView::nodeData(volume).driveCode)),
            nullptr);
        // Selecting a scanned volume switches the right pane to the file list.
        EXPECT_EQ(m_frame->RightViewId(), kViewFileList);
        expectViewsMatchTable(*m_frame, volume);
        for (int i = 0; i < volume->childCount(); ++i) {
            // Each child must be selected before it is checked, because expectViewsMatchTable
            // compares against whatever the list currently shows.
            m_frame->tree()->SelectNode(volume->child(i));
            expectViewsMatchTable(*m_frame, volume->child(i));
        }
    }
    // The volume is already scanned at this point, so this only selects its node again.
    QTreeWidgetItem* fat = openVolume("ui_fat16.img");
    EXPECT_NE(ChildNode(fat, QStringLiteral("Sizes")), nullptr);
    EXPECT_NE(ChildNode(fat, QStringLiteral("Gone")), nullptr);
    // Icons are compared by cacheKey: a folder node's icon must differ from the volume's icon.
    EXPECT_EQ(fat->child(0)->icon(0).cacheKey() == fat->icon(0).cacheKey(), false);
}

TEST_F(FileViewTest, CellTextsFollowTheEntries) {
    openFolder(openVolume("ui_fat16.img"), QStringLiteral("Sizes"));
    // Sizes below 1024 are shown in bytes. Exactly 1024 shows as "1.0 KB" and exactly 1048576 as
    // "1.0 MB", each with one decimal.
    EXPECT_EQ(cell(QStringLiteral("Bytes1023.bin"), 1), QStringLiteral("1023 字节"));
    EXPECT_EQ(cell(QStringLiteral("Kilo1024.bin"), 1), QStringLiteral("1.0 KB"));
    EXPECT_EQ(cell(QStringLiteral("Mega1048576.bin"), 1), QStringLiteral("1.0 MB"));
    // The type column is built from the last extension only: "Archive.tar.gz" shows GZ, not
    // TAR.GZ, and a name with no dot gets the bare label.
    EXPECT_EQ(cell(QStringLiteral("Archive.tar.gz"), 2), QStringLiteral("已删除的文件 (GZ)"));
    EXPECT_EQ(cell(QStringLiteral("NoExtension"), 2), QStringLiteral("已删除的文件"));
    EXPECT_FALSE(column(0).contains(QStringLiteral("Kept.txt")));  // a basic scan lists what was deleted
    // The date is written day/month/year, then two spaces, then the 24-hour time.
    EXPECT_EQ(cell(QStringLiteral("Bytes1023.bin"), 3), QStringLiteral("14/11/2023  22:13"));
    EXPECT_FALSE(cell(QStringLiteral("Bytes1023.bin"), 4).isEmpty());
    // Five rows are counted, one for each deleted file in Sizes: the three size files, the archive
    // and the extensionless file.
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), QStringLiteral("%1 个文件和文件夹").arg(5));

    AppSettings().showRecoveryChanses = false;
    // column() reads the model directly, so the chances column must consult the setting each time
    // it is queried, not only at paint time.
    m_frame->fileView()->viewport()->update();
    for (const QString& text : column(4)) {
        EXPECT_TRUE(text.isEmpty());
    }
}

TEST_F(FileViewTest, EachChanceHasAMarkOfItsOwnShapeAndBrightness) {
    openFolder(openVolume("ui_fat16.img"), QStringLiteral("Sizes"));
    FileListModel* model = m_frame->fileView()->model();
    // Column 4 holds the recovery chances. Only it carries a decoration icon; the type column in
    // column 2 has none.
    const QModelIndex rated = model->index(0, 4);
    EXPECT_FALSE(model->data(rated, Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(model->data(model->index(0, 2), Qt::DecorationRole).isValid());
    // Seen in grey, as by a reader who tells no colours apart, the five marks still differ.
    std::vector<QImage> greys;
    // Ratings 0 to 4 are checked, each rendered at 16×16 and compared against every earlier
    // rating. That makes ten pairs, and all of them must differ.
    for (std::uint8_t rating = 0; rating < 5; ++rating) {
        greys.push_back(UiResources::Get().ratingMark(rating).pixmap(16, 16).toImage().convertToFormat(
            QImage::Format_Grayscale8));
        for (std::uint8_t other = 0; other < rating; ++other) {
            EXPECT_NE(greys[rating], greys[other]) << int(rating) << " and " << int(other);
        }
    }
    AppSettings().showRecoveryChanses = false;
    // With the chances hidden, the icon disappears as well as the text.
    EXPECT_FALSE(model->data(rated, Qt::DecorationRole).isValid());
}

TEST_F(FileViewTest, TheNameColumnTakesTheWidthTheWindowGains) {
    openFolder(openVolume("ui_fat16.img"), QStringLiteral("Sizes"));
    CFileView* view = m_frame->fileView();
    QHeaderView* header = view->horizontalHeader();
    // Collects the widths of every column except the name column.
    auto others = [header] {
        std::vector<int> widths;
        for (int column = 1; column < header->count(); ++column) {
            widths.push_back(header->sectionSize(column));
        }
        return widths;
    };
    const std::vector<int> before = others();
    const int name = header->sectionSize(0);
    m_frame->resize(m_frame->width() + 300, m_frame->height());
    // The resize events must be delivered before the header is measured.
    QApplication::processEvents();
    EXPECT_EQ(others(), before);
    // The name column absorbs all 300 extra pixels while the other widths stay the same, and the
    // header spans exactly the viewport, leaving no gap and no horizontal overflow.
    EXPECT_EQ(header->sectionSize(0), name + 300);
    EXPECT_EQ(header->length(), view->viewport()->width());
}

TEST_F(FileViewTest, EmptyFoldersHideAtOnceAfterTheSettingsDialog) {
    QTreeWidgetItem* volume = openVolume("ui_fat16.img");
    // Quiet holds no deleted file, so it counts as empty once empty folders are hidden.
    ASSERT_NE(ChildNode(volume, QStringLiteral("Quiet")), nullptr);  // only an existing file inside
    EXPECT_TRUE(column(0).contains(QStringLiteral("Quiet")));
    AnswerNextDialog(
        [](QWidget* dialog) {
            auto* options = static_cast<COptionsDlg*>(dialog);
            options->m_hideEmptyFoldersCheck->setChecked(true);
            options->accept();
        },
        "COptionsDlg");
    // The settings command opens the options dialog, which the queued callback ticks and accepts.
    // The tree is expected to refresh straight away, without a rescan.
    m_frame->RunCommand(kCmdSettings);
    // The volume node is read back from the tree's current item rather than reused, and it must
    // still be this drive's node.
    volume = m_frame->tree()->currentItem();
    ASSERT_EQ(volume, DriveNode(*m_frame, static_cast<unsigned char>(LetterOf("ui_fat16.img"))));
    EXPECT_EQ(ChildNode(volume, QStringLiteral("Quiet")), nullptr);
    EXPECT_NE(ChildNode(volume, QStringLiteral("Sizes")), nullptr);
    EXPECT_FALSE(column(0).contains(QStringLiteral("Quiet")));
    EXPECT_TRUE(column(0).contains(QStringLiteral("Apple.txt")));
}

TEST_F(FileViewTest, HeaderClicksSortAndReverse) {
    openFolder(openVolume("ui_fat16.img"), QStringLiteral("Sizes"));
    CFileView* view = m_frame->fileView();
    // A new column always starts ascending. The second click on the same column turns the order
    // descending, and the header's sort indicator follows.
    view->SortByColumn(1);  // size, ascending
    EXPECT_EQ(column(0).first(), QStringLiteral("NoExtension"));
    EXPECT_EQ(column(0).last(), QStringLiteral("Mega1048576.bin"));
    view->SortByColumn(1);  // the same header again: descending
    EXPECT_FALSE(view->sortAscending());
    EXPECT_EQ(column(0).first(), QStringLiteral("Mega1048576.bin"));
    EXPECT_EQ(view->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    view->SortByColumn(0);  // another header starts ascending
    EXPECT_TRUE(view->sortAscending());
    EXPECT_EQ(view->horizontalHeader()->sortIndicatorSection(), 0);
    // In name order, Archive.tar.gz comes first and NoExtension last among the five files.
    EXPECT_EQ(column(0).first(), QStringLiteral("Archive.tar.gz"));
    EXPECT_EQ(column(0).last(), QStringLiteral("NoExtension"));
    view->SortByColumn(2);  // type: deleted files by extension, the greater first; none last
    EXPECT_EQ(column(0).first(), QStringLiteral("Archive.tar.gz"));
    EXPECT_EQ(column(0).last(), QStringLiteral("NoExtension"));
}

TEST_F(FileViewTest, ContextMenuDependsOnTheSelection) {
    openFolder(openVolume("ui_fat16.img"), QStringLiteral("Sizes"));
    CFileView* view = m_frame->fileView();
    // The spy records each popup request, and the popup kind is the signal's first argument.
    QSignalSpy popups(view, &CFileView::popupRequested);
    // Clears the selection, selects the named rows, and sends a mouse context-menu event to the
    // viewport. It returns the kind from the last request, which requires that each event emits
    // the signal once.
    auto rightClickWith = [&](const QStringList& names) {
        view->clearSelection();
        for (const QString& name : names) {
            view->selectionModel()->select(view->model()->index(static_cast<int>(column(0).indexOf(name)), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view->viewport(), &event);
        return popups.takeLast().at(0).toInt();
    };
    EXPECT_EQ(rightClickWith({}), kPopupFileNone);
    EXPECT_EQ(rightClickWith({QStringLiteral("NoExtension")}), kPopupFileOne);
    EXPECT_EQ(rightClickWith({QStringLiteral("Archive.tar.gz"), QStringLiteral("NoExtension")}),
              kPopupFileMany);
    // Any menu left open by the context events is closed so that it does not outlive the test.
    for (QWidget* menu : QApplication::topLevelWidgets()) {
        if (menu->inherits("QMenu")) {
            menu->close();
        }
    }
}

TEST_F(FileViewTest, TypeToFindWrapsAround) {
    openVolume("ui_fat16.img");
    CFileView* view = m_frame->fileView();
    // Sorting by name makes the row order, and so the wrap-around, predictable.
    view->SortByColumn(0);
    const QStringList names = column(0);
    const int apple = static_cast<int>(names.indexOf(QStringLiteral("Apple.txt")));
    const int cherry = static_cast<int>(names.indexOf(QStringLiteral("Cherry.txt")));
    // FindRow matches the prefix regardless of case, searching from the given row onwards. It
    // returns -1 when no row matches.
    EXPECT_EQ(view->FindRow(QStringLiteral("ch"), 0), cherry);
    EXPECT_EQ(view->FindRow(QStringLiteral("APP"), cherry), apple);  // wraps past the last row
    EXPECT_EQ(view->FindRow(QStringLiteral("zz"), 0), -1);
    view->setFocus();
    view->selectionModel()->setCurrentIndex(view->model()->index(cherry, 0),
                                            QItemSelectionModel::ClearAndSelect);
    // Typing into the view with the current row on Cherry moves the current row to Apple, so
    // keyboard type-to-find also wraps around.
    QTest::keyClicks(view, QStringLiteral("ap"));
    EXPECT_EQ(view->currentIndex().row(), apple);
}

TEST_F(FileViewTest, RecoveringASelectionWritesWhatTheCliWrites) {
    openFolder(openVolume("ui_fat16.img"), QStringLiteral("Sizes"));
    CFileView* view = m_frame->fileView();
    view->setFocus();
    view->selectAll();
    // UpdateActions is what refreshes the actions' enabled state from the new selection, so it
    // must run before the Recover action is checked.
    m_frame->UpdateActions();
    ASSERT_TRUE(m_frame->commands()->action(kCmdRecover)->isEnabled());
    testing_support::TempDir out;
    // The folder chooser that Recover opens is answered with the temporary output directory.
    AnswerFolderChooser(out.path().string());
    m_frame->RunCommand(kCmdRecover);

    testing_support::TempDir cli;
    // The command-line tool recovers the same /Sizes folder from the same image into its own
    // directory, under a Sizes subfolder.
    const auto result = testing_support::runCli(
        {"--volume", fixturePath("ui_fat16.img"), "recover", "C:", "/Sizes", "--to", cli.path().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::filesystem::path orig = fixturePath("ui_fat16.orig");
    int compared = 0;
    for (const char* name :
         {"Bytes1023.bin", "Kilo1024.bin", "Mega1048576.bin", "Archive.tar.gz", "NoExtension"}) {
        SCOPED_TRACE(name);
        const auto ours = testing_support::readFileBytes((out.path() / name).string());
        // Each file is checked three ways: against the original bytes and against the command-line
        // copy.
        EXPECT_EQ(ours, testing_support::readFileBytes((orig / name).string()));
        EXPECT_EQ(ours, testing_support::readFileBytes((cli.path() / "Sizes" / name).string()));
        ++compared;
    }
    // The count guards against the loop running over fewer files than listed.
    EXPECT_EQ(compared, 5);
    EXPECT_FALSE(std::filesystem::exists(out.path() / "Kept.txt"));  // existing files are not recovered

    // The run ends with its summary: the engine's sentence, the folder opened in the file manager.
    CRecoverySummaryDlg* summary = m_frame->recoverySummary();
    ASSERT_NE(summary, nullptr);
    EXPECT_TRUE(summary->isVisible());
    EXPECT_TRUE(summary->summary().startsWith(QStringLiteral("已恢复 5 个文件")))
        << summary->summary().toStdString();
    EXPECT_TRUE(summary->summary().contains(QString::fromStdString(out.path().string())));
    // The failures button stays disabled because no file failed.
    EXPECT_FALSE(summary->failuresButton()->isEnabled());
    // The variable is static because SetUrlOpener is given a lambda that captures nothing, which
    // can reach only variables that outlive the call.
    static QString opened;
    SetUrlOpener([](const QString& target) {
        opened = target;
        return true;
    });
    summary->openFolderButton()->click();
    SetUrlOpener(nullptr);
    // The opener receives a file URL, and it must point at the output folder.
    EXPECT_EQ(QUrl(opened).toLocalFile(), QString::fromStdString(out.path().string()));
    summary->close();
    // The summary is not cleared the moment it closes. qWaitFor keeps the event loop running until
    // recoverySummary() returns nullptr.
    EXPECT_TRUE(QTest::qWaitFor([this] { return m_frame->recoverySummary() == nullptr; }));
}
