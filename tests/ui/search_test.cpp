// The search as a user drives it: the sheet's pages and their rules, the hex edit, the folder
// browse, the search over a scanned fixture volume with its "Search(N)" nodes, the results view
// (cells, sorting, status texts, context menus), going to a result's folder, closing a search,
// rescans, cancel and recovery from the results.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <filesystem>

#include "engine/device/settings.h"
#include "engine/model/file_list.h"
#include "engine/ui/commands.h"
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

namespace {

// Fixture helpers that drive the frame as a user would. They find a drive node, open and fill the
// search sheet, read the results model, list the search nodes, query action states and raise the
// results view's context menu. Every helper goes through m_frame, so the state it reads is
// whatever the previous helper call left behind.
class SearchTest : public FrameTest {
protected:
    QTreeWidgetItem* volume(const std::string& image) {
        // LetterOf gives the drive letter assigned to a fixture image, and DriveNode finds the
        // tree node for that letter.
        return DriveNode(*m_frame, static_cast<unsigned char>(LetterOf(image)));
    }
    // Selects a node (scanning its drive the first time) and returns it.
    QTreeWidgetItem* select(QTreeWidgetItem* node) {
        // This is EXPECT rather than ASSERT because gtest's ASSERT macros only compile in
        // functions returning void, and this helper returns the node.
        EXPECT_NE(node, nullptr);
        m_frame->tree()->SelectNode(node);
        return node;
    }
    // Runs command 141 with the sheet filled by fill and "立即查找" pressed; the selected node after.
    QTreeWidgetItem* search(const std::function<void(CSearchSheet*)>& fill = {}) {
        // The handler is set up before RunCommand because the sheet opens and is answered during
        // that call. The second argument names the dialog class the handler is meant for.
        AnswerNextDialog(
            [fill](QWidget* dialog) {
                // A plain static_cast is used because the handler is registered only for
                // "CSearchSheet" dialogs.
                auto* sheet = static_cast<CSearchSheet*>(dialog);
                // An empty fill leaves the sheet's defaults: the pattern "*" and the folder of the
                // selected node.
                if (fill) {
                    fill(sheet);
                }
                sheet->m_searchButton->click();
            },
            "CSearchSheet");
        m_frame->RunCommand(kCmdSearch);
        // After a completed search this is the new "Search(N)" node. After a cancelled sheet or a
        // rejected folder it is whatever node was selected before, which is why callers check the
        // node's text.
        return m_frame->tree()->currentItem();
    }
    // Reads the model's DisplayRole texts in row order, so the list reflects the current sort
    // after SortByColumn.
    QStringList column(int c) const {
        QStringList texts;
        SearchResultsModel* model = m_frame->searchView()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            texts << model->data(model->index(row, c), Qt::DisplayRole).toString();
        }
        return texts;
    }
    // A column's texts in sorted order, where the order of the walk is not the point.
    QStringList sortedColumn(int c) const {
        QStringList texts = column(c);
        // QStringList::sort is case-sensitive, which fixes the expected order of mixed-case file
        // names such as "Program.exe" before "Size10k.bin".
        texts.sort();
        return texts;
    }
    // Only top-level items are scanned, so search nodes sit beside the drives. The result keeps
    // tree order, and a reused number is still appended after the existing nodes.
    QStringList searchNodes() const {
        QStringList names;
        for (int i = 0; i < m_frame->tree()->topLevelItemCount(); ++i) {
            if (CLeftView::IsSearchNode(m_frame->tree()->topLevelItem(i))) {
                names << m_frame->tree()->topLevelItem(i)->text(0);
            }
        }
        return names;
    }
    bool enabled(int id) {
        // UpdateActions is called first so the action's enabled state matches the current
        // selection and focus. Without it the test would read a stale state.
        m_frame->UpdateActions();
        return m_frame->commands()->action(id)->isEnabled();
    }
    // Selects whole rows, sends a mouse context-menu event to the viewport and returns the last
    // popupRequested id. It returns -1 if no popup was requested.
    int popupFor(const QList<int>& rows) {
        CSearchView* view = m_frame->searchView();
        view->clearSelection();
        for (int row : rows) {
            view->selectionModel()->select(view->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        QSignalSpy popups(view, &CSearchView::popupRequested);
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), view->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(view->viewport(), &event);
        return popups.isEmpty() ? -1 : popups.takeLast().at(0).toInt();
    }
};

// The sheet is opened from the Texts folder node and checked page by page, then cancelled.
TEST_F(SearchTest, SheetOpensWithItsDefaultsAndEnablesControlsByTheRules) {
    QTreeWidgetItem* texts = ChildNode(select(volume("search_fat16.img")), QStringLiteral("Texts"));
    select(texts);
    // The command is enabled here because the file list shows. In the results view it is disabled,
    // as the next test checks.
    ASSERT_TRUE(enabled(kCmdSearch));
    const QString letter(QLatin1Char(LetterOf("search_fat16.img")));
    bool checked = false;
    AnswerNextDialog(
        [&](QWidget* dialog) {
            auto* sheet = static_cast<CSearchSheet*>(dialog);
            // checked is set inside the handler, so the test fails at the end if the sheet never
            // opened.
            checked = true;
            EXPECT_EQ(sheet->windowTitle(), QStringLiteral("查找已删除的文件"));
            ASSERT_EQ(sheet->m_tabs->count(), 3);
            EXPECT_EQ(sheet->m_tabs->tabText(0), QStringLiteral("名称"));
            EXPECT_EQ(sheet->m_tabs->tabText(1), QStringLiteral("大小和日期"));
            EXPECT_EQ(sheet->m_tabs->tabText(2), QStringLiteral("内容"));
            EXPECT_EQ(sheet->m_searchButton->text(), QStringLiteral("立即查找"));
            QStringList buttons;
            for (QPushButton* button : sheet->findChildren<QPushButton*>()) {
                buttons << button->text();
            }
            EXPECT_FALSE(buttons.contains(QStringLiteral("应用(&A)")));
            EXPECT_TRUE(buttons.contains(QStringLiteral("浏览(&B)")));

            // Name page: the pattern "*" with the focus, the folder of the selected node.
            EXPECT_EQ(sheet->m_namePage->m_patternEdit->text(), QStringLiteral("*"));
            EXPECT_EQ(sheet->focusWidget(), sheet->m_namePage->m_patternEdit);
            // The folder edit holds the drive letter, colon and the node's path with a trailing
            // backslash.
            EXPECT_EQ(sheet->m_namePage->m_folderEdit->text(), letter + QStringLiteral(":\\Texts\\"));

            // Size and date page.
            CSearchSizeDatePage* page = sheet->m_sizeDatePage;
            EXPECT_FALSE(page->m_sizeCheck->isChecked());
            EXPECT_FALSE(page->m_dateCheck->isChecked());
            EXPECT_TRUE(page->m_lastTwoDays->isChecked());
            EXPECT_EQ(page->m_sizeMode->count(), 2);
            EXPECT_EQ(page->m_sizeMode->currentText(), QStringLiteral("最少"));
            EXPECT_EQ(page->m_sizeMode->itemText(1), QStringLiteral("最多"));
            auto states = [page] {
                // Order: size mode, size edit, last-two-days radio, between radio, from picker, to
                // picker.
                return std::vector<bool>{page->m_sizeMode->isEnabled(),    page->m_sizeEdit->isEnabled(),
                                         page->m_lastTwoDays->isEnabled(), page->m_between->isEnabled(),
                                         page->m_fromEdit->isEnabled(),    page->m_toEdit->isEnabled()};
            };
            EXPECT_EQ(states(), std::vector<bool>({false, false, false, false, false, false}));
            page->m_sizeCheck->setChecked(true);
            EXPECT_EQ(states(), std::vector<bool>({true, true, false, false, false, false}));
            page->m_dateCheck->setChecked(true);
            // The date check enables both radios, but the pickers stay disabled while
            // last-two-days is the chosen radio.
            EXPECT_EQ(states(), std::vector<bool>({true, true, true, true, false, false}));
            page->m_between->setChecked(true);
            EXPECT_EQ(states(), std::vector<bool>({true, true, true, true, true, true}));
            page->m_dateCheck->setChecked(false);
            page->m_sizeCheck->setChecked(false);
            // Unchecking the date check disables the pickers again even though "between" is still
            // chosen, so each picker needs both the check and the radio.
            EXPECT_EQ(states(), std::vector<bool>({false, false, false, false, false, false}));

            // Content page: text chosen; a radio enables its own edit only and moves the focus there.
            CSearchContentPage* content = sheet->m_contentPage;
            // Showing the content page puts the focus in the edit of the checked radio.
            sheet->m_tabs->setCurrentIndex(2);
            EXPECT_TRUE(content->m_textRadio->isChecked());
            EXPECT_TRUE(content->m_textEdit->isEnabled());
            EXPECT_FALSE(content->m_hexEdit->isEnabled());
            EXPECT_EQ(sheet->focusWidget(), content->m_textEdit);
            content->m_hexRadio->click();
            EXPECT_FALSE(content->m_textEdit->isEnabled());
            EXPECT_TRUE(content->m_hexEdit->isEnabled());
            EXPECT_EQ(sheet->focusWidget(), content->m_hexEdit);
            content->m_textRadio->click();
            EXPECT_TRUE(content->m_textEdit->isEnabled());
            EXPECT_FALSE(content->m_hexEdit->isEnabled());
            ClickButton(sheet, QStringLiteral("取消"));
        },
        "CSearchSheet");
    m_frame->RunCommand(kCmdSearch);
    EXPECT_TRUE(checked);
    // No "Search(N)" node is added, and the selection stays on Texts.
    EXPECT_TRUE(searchNodes().isEmpty());  // cancel ends the command
    EXPECT_EQ(m_frame->tree()->currentItem(), texts);
}

TEST_F(SearchTest, PageValuesBecomeTheCriteria) {
    // The sheet is built directly here, without the command, so the folder given to the
    // constructor becomes the criteria folder unchanged.
    CSearchSheet sheet(m_frame->fileList(), QStringLiteral("F:\\Docs"));
    const QDateTime now(QDate(2024, 3, 1), QTime(12, 30, 45));
    // The injected clock fixes "now", which makes the last-two-days range deterministic.
    sheet.m_sizeDatePage->setClock([now] { return now; });
    sheet.m_namePage->m_patternEdit->setText(QStringLiteral("*.TXT"));
    sheet.m_sizeDatePage->m_sizeCheck->setChecked(true);
    sheet.m_sizeDatePage->m_sizeMode->setCurrentIndex(1);
    // Only the digits survive, giving "10". sizeLimit is then 10240 = 10 × 1024, so the edit
    // counts kilobytes. The mode at index 1 makes sizeAtLeast false.
    QTest::keyClicks(sheet.m_sizeDatePage->m_sizeEdit, QStringLiteral("x1y0"));  // a number edit
    sheet.m_sizeDatePage->m_dateCheck->setChecked(true);
    sheet.m_contentPage->m_matchCase->setChecked(true);
    sheet.m_contentPage->m_textEdit->setText(QStringLiteral("Needle"));
    // accept turns the current page values into criteria().
    sheet.accept();
    const SearchCriteria& criteria = sheet.criteria();
    EXPECT_EQ(criteria.pattern, "*.TXT");
    EXPECT_EQ(criteria.folder, "F:\\Docs");
    EXPECT_TRUE(criteria.sizeEnabled);
    EXPECT_FALSE(criteria.sizeAtLeast);
    EXPECT_EQ(criteria.sizeLimit, 10240u);
    EXPECT_TRUE(criteria.dateEnabled);
    // "最后两天期间": now and now − 172,800 s, also shown in the pickers.
    EXPECT_EQ(criteria.dateTo, (platform::CivilTime{2024, 3, 1, 12, 30, 45}));
    // 172,800 s is 48 h. 2024 has 29 February, so two days back from 1 March lands on 28 February
    // at the same clock time.
    EXPECT_EQ(criteria.dateFrom, (platform::CivilTime{2024, 2, 28, 12, 30, 45}));
    EXPECT_EQ(sheet.m_sizeDatePage->m_toEdit->dateTime(), now);
    EXPECT_EQ(sheet.m_sizeDatePage->m_fromEdit->dateTime(), now.addSecs(-172800));
    EXPECT_EQ(criteria.contentText, "Needle");
    EXPECT_FALSE(criteria.contentIsHex);
    EXPECT_TRUE(criteria.matchCase);

    // "介于" takes the pickers as they stand; the hex radio takes the hex edit.
    sheet.m_sizeDatePage->m_between->setChecked(true);
    sheet.m_sizeDatePage->m_fromEdit->setDateTime(QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5)));
    sheet.m_sizeDatePage->m_toEdit->setDateTime(QDateTime(QDate(2021, 6, 7), QTime(8, 9, 10)));
    sheet.m_contentPage->m_hexRadio->click();
    QTest::keyClicks(sheet.m_contentPage->m_hexEdit, QStringLiteral("4D5a"));
    // A second accept rebuilds the criteria from the pages as they now stand.
    sheet.accept();
    EXPECT_EQ(sheet.criteria().dateFrom, (platform::CivilTime{2020, 1, 2, 3, 4, 5}));
    EXPECT_EQ(sheet.criteria().dateTo, (platform::CivilTime{2021, 6, 7, 8, 9, 10}));
    EXPECT_TRUE(sheet.criteria().contentIsHex);
    // The hex text goes into the criteria exactly as typed, mixed case included, with contentIsHex
    // telling it apart from plain text.
    EXPECT_EQ(sheet.criteria().contentText, "4D5a");
}

TEST_F(SearchTest, HexEditTakesOnlyHexDigits) {
    CHexEdit edit;
    // Each character is filtered as typed: letters beyond F, spaces and punctuation are dropped,
    // and both cases of a to f are kept.
    QTest::keyClicks(&edit, QStringLiteral("0g1G2 3z-4:5aAbBcCdDeEfF!"));
    EXPECT_EQ(edit.text(), QStringLiteral("012345aAbBcCdDeEfF"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Home);
    QTest::keyClick(&edit, Qt::Key_Delete);
    // Backspace removes the trailing "F". Home then Delete removes the leading "0".
    EXPECT_EQ(edit.text(), QStringLiteral("12345aAbBcCdDeEf"));
    edit.insert(QStringLiteral("xyz"));  // a paste of other characters is refused too
    // The whole insert is rejected, not just its bad characters, so the text is unchanged.
    EXPECT_EQ(edit.text(), QStringLiteral("12345aAbBcCdDeEf"));
}

// Browse is driven from inside the sheet's handler. The folder dialog lists the scanned tree of
// the selected drive, and its choice fills the folder edit that the search then uses.
TEST_F(SearchTest, BrowsePicksAFolderOfTheScannedTree) {
    select(volume("search_fat16.img"));
    const QString letter(QLatin1Char(LetterOf("search_fat16.img")));
    QStringList shown;
    search([&](CSearchSheet* sheet) {
        // This inner handler is set up from within the sheet's handler, before the browse button
        // opens the folder dialog.
        AnswerNextDialog(
            [&shown](QWidget* dialog) {
                auto* browse = static_cast<CFolderBrowseDlg*>(dialog);
                QTreeWidgetItem* root = browse->m_tree->topLevelItem(0);
                shown << root->text(0);
                for (int i = 0; i < root->childCount(); ++i) {
                    shown << root->child(i)->text(0);
                }
                browse->m_tree->setCurrentItem(ChildNode(root, QStringLiteral("Bin")));
                browse->accept();
            },
            "CFolderBrowseDlg");
        sheet->m_namePage->m_browseButton->click();
        EXPECT_EQ(sheet->m_namePage->m_folderEdit->text(), letter + QStringLiteral(":\\Bin\\"));
    });
    // shown is filled only if the folder dialog actually opened.
    ASSERT_FALSE(shown.isEmpty());
    EXPECT_EQ(shown.takeFirst(), letter + QStringLiteral(":\\"));
    // The root's children are sorted because their order in the dialog is not under test.
    shown.sort();
    EXPECT_EQ(shown,
              QStringList({QStringLiteral("Bin"), QStringLiteral("Pictures"), QStringLiteral("Texts")}));
    // The search runs with the default pattern "*" over Bin, so these are the three files found
    // there.
    EXPECT_EQ(sortedColumn(0), QStringList({QStringLiteral("Program.exe"), QStringLiteral("Size10k.bin"),
                                            QStringLiteral("Size10k1.bin")}));
}

// Nodes are named "Search(N)" with the smallest N no open search holds, whatever the order in
// which searches were closed.
TEST_F(SearchTest, SearchNodesTakeTheSmallestFreeNumber) {
    QTreeWidgetItem* drive = select(volume("search_fat16.img"));
    select(ChildNode(drive, QStringLiteral("Texts")));
    QTreeWidgetItem* first = search();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->text(0), QStringLiteral("Search(1)"));
    EXPECT_EQ(m_frame->RightViewId(), kViewSearchResults);
    EXPECT_EQ(sortedColumn(0), QStringList({"Cross.txt", "Five.bin", "Full.txt"}));
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), QStringLiteral("找到 3 个文件"));
    EXPECT_FALSE(enabled(kCmdSearch));  // only while the file list shows

    select(drive);
    QTreeWidgetItem* second = search();
    EXPECT_EQ(second->text(0), QStringLiteral("Search(2)"));
    // Searching from the drive node walks every folder below it, giving 8 rows against the 3 found
    // in Texts.
    EXPECT_EQ(m_frame->searchView()->model()->rowCount(), 8);

    select(first);
    // Closing a search removes both its tree node and its entry in searches(), then selects the
    // first top-level item.
    m_frame->RunCommand(kCmdCloseSearch);
    EXPECT_EQ(searchNodes(), QStringList({QStringLiteral("Search(2)")}));
    EXPECT_EQ(m_frame->searches().Find("Search(1)"), nullptr);
    EXPECT_EQ(m_frame->tree()->currentItem(), m_frame->tree()->topLevelItem(0));

    select(ChildNode(drive, QStringLiteral("Bin")));
    QTreeWidgetItem* third = search();
    // Number 1 is free again while 2 is taken, so the new node reuses "Search(1)".
    EXPECT_EQ(third->text(0), QStringLiteral("Search(1)"));
    EXPECT_EQ(searchNodes(), QStringList({QStringLiteral("Search(2)"), QStringLiteral("Search(1)")}));
    EXPECT_EQ(column(0).size(), 3);
}

// Content matching ignores case unless "match case" is set. The needle finds Cross.txt first, then
// nothing once case must match, so the stored text differs from the needle in case.
TEST_F(SearchTest, ContentSearchFindsTextAcrossAClusterBoundaryAndHexBytes) {
    QTreeWidgetItem* drive = select(volume("search_fat16.img"));
    search([](CSearchSheet* sheet) {
        sheet->m_contentPage->m_textEdit->setText(QStringLiteral("needle-across-the-edge"));
    });
    EXPECT_EQ(column(0), QStringList({QStringLiteral("Cross.txt")}));
    select(drive);
    search([](CSearchSheet* sheet) {
        sheet->m_contentPage->m_textEdit->setText(QStringLiteral("needle-across-the-edge"));
        sheet->m_contentPage->m_matchCase->setChecked(true);
    });
    EXPECT_TRUE(column(0).isEmpty());
    select(drive);
    search([](CSearchSheet* sheet) {
        sheet->m_namePage->m_patternEdit->setText(QStringLiteral("*.exe"));  // random bytes hold "MZ" too
        sheet->m_contentPage->m_hexRadio->click();
        // The hex edit takes the bytes as hex digits, here the two bytes 4D 5A.
        QTest::keyClicks(sheet->m_contentPage->m_hexEdit, QStringLiteral("4D5A"));
    });
    EXPECT_EQ(column(0), QStringList({QStringLiteral("Program.exe")}));
}

// Sorting keeps one column and a direction: the same header again reverses the order, and a new
// header starts ascending.
TEST_F(SearchTest, ResultsShowTheirCellsAndSort) {
    select(volume("search_fat16.img"));
    search([](CSearchSheet* sheet) { sheet->m_namePage->m_patternEdit->setText(QStringLiteral("*i*")); });
    CSearchView* view = m_frame->searchView();
    ASSERT_EQ(view->model()->columnCount(), 6);
    QStringList headers;
    for (int c = 0; c < 6; ++c) {
        headers << view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    EXPECT_EQ(headers, QStringList({"名称", "于文件夹", "大小", "类型", "修改时期", "状况"}));
    // The folder column opens 250 px wide.
    EXPECT_EQ(view->columnWidth(1), 250);
    view->SortByColumn(2);  // by size, smallest first
    EXPECT_TRUE(view->sortAscending());
    EXPECT_EQ(column(0), QStringList({"Five.bin", "Size10k.bin", "Size10k1.bin"}));
    EXPECT_EQ(column(1), QStringList({"Texts\\", "Bin\\", "Bin\\"}));
    // Sizes are shown in KB with one decimal.
    EXPECT_EQ(column(2), QStringList({"4.9 KB", "10.0 KB", "10.0 KB"}));
    EXPECT_EQ(column(3), QStringList(3, QStringLiteral("已删除的文件 (BIN)")));
    EXPECT_EQ(column(4)[0].size(), 17);  // "dd/mm/yyyy  hh:mm"
    EXPECT_FALSE(column(5)[0].isEmpty());
    // The status column reads the setting each time data is asked for, so the change shows without
    // a refresh. The flag is restored for later code.
    AppSettings().showRecoveryChanses = false;
    EXPECT_TRUE(column(5)[0].isEmpty());
    AppSettings().showRecoveryChanses = true;

    view->SortByColumn(2);  // the same header again reverses
    EXPECT_FALSE(view->sortAscending());
    EXPECT_EQ(column(0), QStringList({"Size10k1.bin", "Size10k.bin", "Five.bin"}));
    view->SortByColumn(1);  // another header starts ascending: by folder text, Bin before Texts
    EXPECT_EQ(column(1), QStringList({"Bin\\", "Bin\\", "Texts\\"}));
    view->SortByColumn(1);
    // A second click on the folder header reverses to descending, which puts Texts before Bin.
    EXPECT_EQ(column(1), QStringList({"Texts\\", "Bin\\", "Bin\\"}));
    view->SortByColumn(0);
    // Switching to the name column resets the direction to ascending.
    EXPECT_TRUE(view->sortAscending());
    EXPECT_EQ(column(0), QStringList({"Five.bin", "Size10k.bin", "Size10k1.bin"}));

    // Status texts follow the selection; type-to-find wraps.
    view->selectAll();
    // With rows selected the status bar counts the selection; with none it counts the results
    // found.
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), QStringLiteral("选定 3 个文件"));
    view->clearSelection();
    EXPECT_EQ(m_frame->statusBar()->currentMessage(), QStringLiteral("找到 3 个文件"));
    // FindRow matches a name prefix without regard to case, starting at the given row. "f" from
    // row 1 finds no later match and wraps to row 0 (Five.bin). An unmatched prefix gives -1.
    EXPECT_EQ(view->FindRow(QStringLiteral("size10k1"), 0), 2);
    EXPECT_EQ(view->FindRow(QStringLiteral("f"), 1), 0);
    EXPECT_EQ(view->FindRow(QStringLiteral("zz"), 0), -1);
}

TEST_F(SearchTest, ActivatingADeletedPictureAsksForThePreview) {
    select(volume("search_fat16.img"));
    // The pattern "[eo]*" matches Exact.jpg and Over.jpg, so patterns accept character classes and
    // ignore case.
    search([](CSearchSheet* sheet) { sheet->m_namePage->m_patternEdit->setText(QStringLiteral("[eo]*")); });
    ASSERT_EQ(sortedColumn(0), QStringList({"Exact.jpg", "Over.jpg"}));
    CSearchView* view = m_frame->searchView();
    QSignalSpy commands(view, &CSearchView::commandRequested);
    // Activating any cell of a picture row, here the size cell, asks for the preview command.
    emit view->activated(view->model()->index(1, 2));
    ASSERT_EQ(commands.size(), 1);
    EXPECT_EQ(commands.takeFirst().at(0).toInt(), kCmdPreview);

    // The drive is selected again because the search command is disabled while results show.
    select(volume("search_fat16.img"));
    search([](CSearchSheet* sheet) { sheet->m_namePage->m_patternEdit->setText(QStringLiteral("*.bin")); });
    // A deleted .bin result raises no command when activated.
    emit m_frame->searchView()->activated(m_frame->searchView()->model()->index(0, 0));
    EXPECT_TRUE(commands.isEmpty());
}

// The scan lists deleted files only (and folders), so every result counts: popup 6 is the empty
// selection.
TEST_F(SearchTest, ContextMenusCountDeletedEntries) {
    select(volume("ui_fat16.img"));
    search([](CSearchSheet* sheet) { sheet->m_namePage->m_patternEdit->setText(QStringLiteral("*.txt")); });
    const QStringList names = column(0);
    // indexOf returns a qsizetype, so it is narrowed to int to match the row type popupFor takes.
    const int apple = static_cast<int>(names.indexOf(QStringLiteral("Apple.txt")));
    const int banana = static_cast<int>(names.indexOf(QStringLiteral("Banana.txt")));
    ASSERT_GE(apple, 0);
    ASSERT_GE(banana, 0);
    EXPECT_EQ(popupFor({apple}), kPopupSearchOne);
    EXPECT_EQ(popupFor({apple, banana}), kPopupSearchMany);
    EXPECT_EQ(popupFor({}), kPopupSearchNone);
    // 184 needs exactly one selected row.
    EXPECT_FALSE(enabled(kCmdGoToFolder));
    popupFor({apple, banana});
    EXPECT_FALSE(enabled(kCmdGoToFolder));
    popupFor({banana});
    EXPECT_TRUE(enabled(kCmdGoToFolder));
    m_frame->searchView()->setFocus();
    // With the focus in the results view, recovery works on the selected result row.
    EXPECT_TRUE(enabled(kCmdRecover));
    // With the focus in the tree the rule looks at the search node, which stands for no entry.
    QApplication::setActiveWindow(m_frame.get());
    m_frame->tree()->setFocus();
    ASSERT_TRUE(m_frame->tree()->hasFocus());
    EXPECT_FALSE(enabled(kCmdRecover));
}

TEST_F(SearchTest, GoToContainingFolderSelectsTheFolderNodeAndTheRow) {
    QTreeWidgetItem* drive = select(volume("search_fat16.img"));
    search([](CSearchSheet* sheet) {
        // The pattern's case differs from the file name, which still matches.
        sheet->m_namePage->m_patternEdit->setText(QStringLiteral("program.EXE"));
    });
    ASSERT_EQ(column(0), QStringList({QStringLiteral("Program.exe")}));
    ASSERT_TRUE(enabled(kCmdGoToFolder));
    // Going to the folder switches the right pane back to the file list, selects the result's
    // folder node and selects the result's row there.
    m_frame->RunCommand(kCmdGoToFolder);
    QTreeWidgetItem* bin = ChildNode(drive, QStringLiteral("Bin"));
    EXPECT_EQ(m_frame->tree()->currentItem(), bin);
    EXPECT_EQ(m_frame->RightViewId(), kViewFileList);
    std::vector<FileEntry*> selection;
    ASSERT_EQ(m_frame->fileView()->GetSelectedEntries(selection), 1);
    EXPECT_EQ(selection[0]->name, "Program.exe");
}

// On NTFS the folder column holds the path from the drive root with a trailing backslash. A file
// in the root shows an empty folder, and an orphaned file shows "ORPHAN\".
TEST_F(SearchTest, NtfsResultsShowFolderPathsAndGoThroughUnopenedFolders) {
    QTreeWidgetItem* drive = select(volume("scan_ntfs.img"));
    search();
    const QStringList names = column(0);
    const int deep = static_cast<int>(names.indexOf(QStringLiteral("deep.txt")));
    const int orphan = static_cast<int>(names.indexOf(QStringLiteral("orphaned.txt")));
    const int intact = static_cast<int>(names.indexOf(QStringLiteral("intact.bin")));
    ASSERT_GE(deep, 0);
    ASSERT_GE(orphan, 0);
    ASSERT_GE(intact, 0);
    EXPECT_EQ(column(1)[deep], QStringLiteral("Level1\\Level2\\Level3\\"));
    EXPECT_EQ(column(1)[orphan], QStringLiteral("ORPHAN\\"));
    EXPECT_EQ(column(1)[intact], QString());
    // Times come from the MFT records, which hold data attributes.
    for (const QString& date : column(4)) {
        // Every result carries a full 17-character time.
        EXPECT_EQ(date.size(), 17) << date.toStdString();
    }
    // The folders below the drive were never opened: each is populated on the way down.
    m_frame->searchView()->selectRow(deep);
    m_frame->RunCommand(kCmdGoToFolder);
    // Each folder on the path exists as a node only because going to the folder populated it.
    QTreeWidgetItem* level3 = ChildNode(ChildNode(ChildNode(drive, "Level1"), "Level2"), "Level3");
    ASSERT_NE(level3, nullptr);
    EXPECT_EQ(m_frame->tree()->currentItem(), level3);
    std::vector<FileEntry*> selection;
    ASSERT_EQ(m_frame->fileView()->GetSelectedEntries(selection), 1);
    EXPECT_EQ(selection[0]->name, "deep.txt");
}

TEST_F(SearchTest, GoToContainingFolderFollowsTheFolderNotItsName) {
    // Two sibling folders of one name (a folder deleted twice): the result's own folder is chosen.
    QTreeWidgetItem* drive = select(volume("ui_fat16.img"));
    // The drive's file table is reached through the key derived from the node's drive code.
    FileTable* table =
        m_frame->fileList().GetFileTable(CLeftView::DriveKey(CLeftView::nodeData(drive).driveCode));
    ASSERT_NE(table, nullptr);
    std::vector<FileEntry*> folders;
    for (std::uint64_t id : table->Find(kRootId)->children) {
        FileEntry* entry = table->Find(id);
        if (entry->isFolder && (entry->name == "Gone" || entry->name == "Sizes")) {
            folders.push_back(entry);
        }
    }
    ASSERT_EQ(folders.size(), 2u);
    // inner is a file known to sit in folders[1], chosen by whichever of the two names that folder
    // had.
    const std::string inner = folders[1]->name == "Gone" ? "Inner.txt" : "Bytes1023.bin";
    // After this rename both folders carry one name, so only the folder id can tell them apart.
    folders[1]->name = folders[0]->name;
    // The selection moves to the first top-level item before the drive's children are removed and
    // rebuilt from the edited table. select(drive) then selects the drive again with the rebuilt
    // children.
    m_frame->tree()->SelectNode(m_frame->tree()->topLevelItem(0));
    m_frame->tree()->RemoveChildren(drive);
    m_frame->tree()->PopulateFolder(drive);
    select(drive);
    search([&inner](CSearchSheet* sheet) {
        sheet->m_namePage->m_patternEdit->setText(QString::fromStdString(inner));
    });
    ASSERT_EQ(column(0).size(), 1);
    m_frame->RunCommand(kCmdGoToFolder);
    // The node's folderId is compared rather than its text, since both sibling nodes now show the
    // same name.
    EXPECT_EQ(CLeftView::nodeData(m_frame->tree()->currentItem()).folderId, folders[1]->id);
    std::vector<FileEntry*> selection;
    ASSERT_EQ(m_frame->fileView()->GetSelectedEntries(selection), 1);
    EXPECT_EQ(selection[0]->name, inner);
}

// Refreshing one drive drops only the searches made on it. The other drive's search keeps its
// node, its entry in searches() and its results.
TEST_F(SearchTest, RescanRemovesOnlyThatDrivesSearches) {
    QTreeWidgetItem* searched = select(volume("search_fat16.img"));
    search();
    select(volume("ui_fat16.img"));
    search();
    EXPECT_EQ(searchNodes(), QStringList({QStringLiteral("Search(1)"), QStringLiteral("Search(2)")}));
    select(searched);
    m_frame->RunCommand(kCmdRefresh);
    EXPECT_EQ(searchNodes(), QStringList({QStringLiteral("Search(2)")}));
    EXPECT_EQ(m_frame->searches().Find("Search(1)"), nullptr);
    EXPECT_NE(m_frame->searches().Find("Search(2)"), nullptr);
    EXPECT_EQ(m_frame->tree()->currentItem(), searched);
    // The other drive's results still show.
    select(m_frame->tree()->topLevelItem(m_frame->tree()->topLevelItemCount() - 1));
    EXPECT_GT(m_frame->searchView()->model()->rowCount(), 0);
}

TEST_F(SearchTest, CancelKeepsWhatWasFound) {
    select(volume("search_fat16.img"));
    QString message;
    // Pressed from the event loop the search pumps, once the walk is past the first folder (each of
    // the three folders holds three files: the first four entries are a folder and its files).
    QTimer watcher;
    // The timer fires from the event loop the progress dialog runs during the search. The isEmpty
    // check makes it click Cancel only once, and a bar value of at least 5 means the walk has
    // passed the first folder and its three files.
    QObject::connect(&watcher, &QTimer::timeout, [&message] {
        auto* progress = qobject_cast<ProgressDialog*>(QApplication::activeModalWidget());
        auto* bar = progress != nullptr ? progress->findChild<QProgressBar*>() : nullptr;
        if (bar != nullptr && bar->value() >= 5 && message.isEmpty()) {
            message = progress->message();
            progress->cancelButton()->click();
        }
    });
    // An interval of 0 fires whenever the event loop has no other events waiting.
    watcher.start(0);
    // Even after Cancel a node is created, holding what was found up to that point.
    QTreeWidgetItem* node = search();
    watcher.stop();
    EXPECT_EQ(message, QStringLiteral("正在执行搜索"));
    EXPECT_EQ(node->text(0), QStringLiteral("Search(1)"));
    // The three files of the first folder were found, nothing after them.
    ASSERT_EQ(column(0).size(), 3);
    // All three results share one folder text, so they come from the first folder only.
    EXPECT_EQ(column(1), QStringList(3, column(1)[0]));
}

TEST_F(SearchTest, InvalidFolderEndsWithoutANode) {
    select(volume("search_fat16.img"));
    QString text;
    // The message box handler is registered before search() registers the sheet's handler. The
    // class name given with each handler decides which dialog it answers.
    AnswerNextDialog(
        [&text](QWidget* box) {
            text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))->text();
            ClickButton(box, QStringLiteral("确定"));
        },
        "QMessageBox");
    search([](CSearchSheet* sheet) {
        // Appending "Nowhere" to the preset folder names a folder that does not exist, so the
        // search stops at a message box and adds no node.
        sheet->m_namePage->m_folderEdit->setText(sheet->m_namePage->m_folderEdit->text() + "Nowhere");
    });
    EXPECT_EQ(text, QStringLiteral("路径无效"));
    EXPECT_TRUE(searchNodes().isEmpty());
    // A missing trailing "\" is added.
    search([](CSearchSheet* sheet) {
        // Here the text becomes the drive's Bin folder without a trailing backslash, which the
        // search accepts and completes.
        sheet->m_namePage->m_folderEdit->setText(sheet->m_namePage->m_folderEdit->text() + "Bin");
    });
    EXPECT_EQ(column(0).size(), 3);
}

TEST_F(SearchTest, RecoveringASearchResultWritesTheFile) {
    select(volume("search_fat16.img"));
    // Only Cross.txt matches, so recovery writes a single file.
    search(
        [](CSearchSheet* sheet) { sheet->m_namePage->m_patternEdit->setText(QStringLiteral("cross.txt")); });
    ASSERT_EQ(column(0), QStringList({QStringLiteral("Cross.txt")}));
    // The focus is put in the results view so the recover rule looks at the selected result and
    // not at the search node.
    m_frame->searchView()->setFocus();
    ASSERT_TRUE(enabled(kCmdRecover));
    testing_support::TempDir out;
    // The output folder is answered in advance, so the chooser that recovery opens returns the
    // temporary directory.
    AnswerFolderChooser(out.path().string());
    m_frame->RunCommand(kCmdRecover);
    // The recovered bytes must equal the reference copy kept beside the fixture image.
    EXPECT_EQ(testing_support::readFileBytes((out.path() / "Cross.txt").string()),
              testing_support::readFileBytes(fixturePath("search_cross.orig")));
}

}  // namespace
