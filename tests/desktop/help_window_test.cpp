// The help window on the real help pages (copied beside the test program as they are beside zantro):
// its contents, a link followed with the mouse, back and forward, the search within a page, and a
// missing installation. Qt's own dialog texts in Chinese.
#include "desktop/help_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

#include "desktop/installed_files.h"
#include "desktop/qt_translations.h"
#include "tests/support/test_support.h"

// Lets GoogleTest print Qt texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

QString pageName(const QTextBrowser* browser) {
    return browser->source().fileName();
}

// Clicks the link to href where the page shows it, as a reader would.
void clickLink(QTextBrowser* browser, const QString& href) {
    for (QTextBlock block = browser->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().anchorHref() != href) {
                continue;
            }
            QTextCursor cursor(browser->document());
            cursor.setPosition(fragment.position() + fragment.length() / 2);
            browser->setTextCursor(cursor);
            browser->ensureCursorVisible();
            const QRect at = browser->cursorRect(cursor);
            QTest::mouseClick(browser->viewport(), Qt::LeftButton, {}, at.center());
            return;
        }
    }
    ADD_FAILURE() << "no link to " << href.toStdString();
}

QTreeWidgetItem* contentsItem(const QTreeWidget* contents, const QString& text) {
    const QList<QTreeWidgetItem*> found = contents->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

void clickItem(QTreeWidget* contents, QTreeWidgetItem* item) {
    contents->scrollToItem(item);
    QTest::mouseClick(contents->viewport(), Qt::LeftButton, {}, contents->visualItemRect(item).center());
}

class HelpWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&m_window));
    }
    QToolButton* button(const char* name) { return m_window.findChild<QToolButton*>(name); }

    HelpWindow m_window;
};

TEST_F(HelpWindowTest, OpensOnTheInstalledFirstPageWithItsContents) {
    EXPECT_EQ(m_window.windowTitle(), "帮助");
    EXPECT_EQ(m_window.browser()->source(), QUrl::fromLocalFile(HelpIndexPath()));
    EXPECT_TRUE(m_window.browser()->toPlainText().contains("使用帮助"));
    // Every page the first one links to, each with its sections.
    const QTreeWidget* contents = m_window.contents();
    ASSERT_EQ(contents->topLevelItemCount(), 2);
    EXPECT_EQ(contents->topLevelItem(0)->text(0), "Zantro数据恢复工具 使用帮助");
    EXPECT_EQ(contents->topLevelItem(1)->text(0), "Zantro数据恢复软件 启动器");
    EXPECT_NE(contentsItem(contents, "4. 恢复文件"), nullptr);
    EXPECT_EQ(contentsItem(contents, "磁盘分析")->parent(), contents->topLevelItem(1));
    EXPECT_FALSE(button("backButton")->isEnabled());
    EXPECT_FALSE(button("forwardButton")->isEnabled());
}

TEST_F(HelpWindowTest, ALinkIsFollowedAndBackAndForwardReturn) {
    QTextBrowser* browser = m_window.browser();
    clickLink(browser, "launcher.html");
    EXPECT_EQ(pageName(browser), "launcher.html");
    EXPECT_TRUE(browser->toPlainText().contains("文件查找"));
    EXPECT_EQ(m_window.contents()->currentItem(), m_window.contents()->topLevelItem(1));

    QTest::mouseClick(button("backButton"), Qt::LeftButton);
    EXPECT_EQ(pageName(browser), "index.html");
    EXPECT_FALSE(button("backButton")->isEnabled());
    EXPECT_TRUE(button("forwardButton")->isEnabled());
    QTest::mouseClick(button("forwardButton"), Qt::LeftButton);
    EXPECT_EQ(pageName(browser), "launcher.html");
    // The way back from the second page is its own link too.
    clickLink(browser, "index.html");
    EXPECT_EQ(pageName(browser), "index.html");
}

TEST_F(HelpWindowTest, AContentsItemShowsItsSectionOnItsPage) {
    QTextBrowser* browser = m_window.browser();
    // Small enough that the section must be scrolled to.
    m_window.resize(600, 300);
    QTest::qWait(20);
    clickItem(m_window.contents(), contentsItem(m_window.contents(), "帮助窗口"));
    EXPECT_EQ(pageName(browser), "launcher.html");
    EXPECT_EQ(browser->textCursor().block().text(), "帮助窗口");
    EXPECT_GT(browser->verticalScrollBar()->value(), 0);
    // The page's own line goes to its top.
    clickItem(m_window.contents(), m_window.contents()->topLevelItem(0));
    EXPECT_EQ(pageName(browser), "index.html");
    EXPECT_EQ(browser->verticalScrollBar()->value(), 0);
    QTest::mouseClick(button("backButton"), Qt::LeftButton);
    EXPECT_EQ(pageName(browser), "launcher.html");
}

TEST_F(HelpWindowTest, FindsAWordInThePageAndGoesRound) {
    QTextBrowser* browser = m_window.browser();
    QLineEdit* find = m_window.findEdit();
    const QString text = browser->toPlainText();
    const int first = static_cast<int>(text.indexOf("VHD"));
    const int second = static_cast<int>(text.indexOf("VHD", first + 1));
    ASSERT_GE(first, 0);
    ASSERT_GT(second, first);
    ASSERT_EQ(text.indexOf("VHD", second + 1), -1);

    // Typing finds as it goes; Enter finds the next place, and after the last the first again.
    QTest::keyClicks(find, "VHD");
    EXPECT_EQ(browser->textCursor().selectedText(), "VHD");
    EXPECT_EQ(browser->textCursor().selectionStart(), first);
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(browser->textCursor().selectionStart(), second);
    QTest::keyClick(find, Qt::Key_Return);
    EXPECT_EQ(browser->textCursor().selectionStart(), first);
    QTest::mouseClick(m_window.findChild<QToolButton*>("findPreviousButton"), Qt::LeftButton);
    EXPECT_EQ(browser->textCursor().selectionStart(), second);
    EXPECT_EQ(m_window.findStatus()->text(), "");

    // A word the page lacks is said so, and the last match stays selected.
    find->clear();
    QTest::keyClicks(find, "VHDZ");
    EXPECT_EQ(m_window.findStatus()->text(), "找不到“VHDZ”");
    EXPECT_EQ(browser->textCursor().selectedText(), "VHD");
    // Ctrl+F brings the keyboard back to the search field.
    browser->setFocus();
    QTest::keyClick(browser, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(find->hasFocus());
}

TEST(HelpWindowMissingTest, WithoutPagesTheWindowSaysWhereItLooked) {
    HelpWindow window("/nonexistent/help/index.html", nullptr);
    EXPECT_TRUE(window.browser()->toPlainText().contains("找不到帮助页面"));
    EXPECT_TRUE(window.browser()->toPlainText().contains("/nonexistent/help/index.html"));
    EXPECT_EQ(window.contents()->topLevelItemCount(), 0);
}

TEST(HelpWindowMissingTest, ShowHelpWindowKeepsOneWindowPerOwner) {
    QWidget owner;
    owner.show();
    HelpWindow* first = ShowHelpWindow(&owner);
    EXPECT_TRUE(first->isVisible());
    EXPECT_FALSE(first->isModal());
    EXPECT_EQ(ShowHelpWindow(&owner), first);
    first->close();
}

// Qt's dialogs draw their own buttons and labels: with the catalogue loaded they speak Chinese, and the
// file chooser's columns are wide enough for the Chinese texts.
TEST(QtTranslationsTest, QtsOwnDialogsSpeakChineseAndShowTheirTextsWhole) {
    ASSERT_TRUE(InstallQtTranslations());
    QMessageBox box(QMessageBox::Question, "t", "t",
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "是(&Y)");
    EXPECT_EQ(box.button(QMessageBox::No)->text(), "否(&N)");
    EXPECT_EQ(box.button(QMessageBox::Cancel)->text(), "取消");
    QDialogButtonBox buttons(QDialogButtonBox::Ok);
    EXPECT_EQ(buttons.button(QDialogButtonBox::Ok)->text(), "确定");

    testing_support::TempDir folder;
    QDir(QString::fromStdString(folder.path().string())).mkdir("照片");
    for (const char* name : {"disk.img", "backup.tar.gz"}) {
        QFile(QString::fromStdString(folder.file(name))).open(QIODevice::WriteOnly);
    }
    QFileDialog chooser;
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setViewMode(QFileDialog::Detail);
    chooser.setDirectory(QString::fromStdString(folder.path().string()));
    // A place with a long name, as a home folder's can be.
    testing_support::TempDir home;
    QDir(QString::fromStdString(home.path().string())).mkdir("从相机 SD 卡找回的全部照片和视频");
    chooser.setSidebarUrls({QUrl::fromLocalFile("/"), QUrl::fromLocalFile(QString::fromStdString(
                                                          home.file("从相机 SD 卡找回的全部照片和视频")))});
    EXPECT_EQ(chooser.labelText(QFileDialog::LookIn), "查找范围：");
    EXPECT_EQ(chooser.labelText(QFileDialog::Reject), "取消");
    chooser.show();
    auto* view = chooser.findChild<QTreeView*>("treeView");
    ASSERT_NE(view, nullptr);
    const QModelIndex root = view->rootIndex();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->model()->rowCount(root) == 3; }, 5000));
    QTest::qWait(50);
    QStringList types;
    for (int row = 0; row < 3; ++row) {
        types << view->model()->index(row, 2, root).data().toString();
    }
    types.sort();
    EXPECT_EQ(types, QStringList({"Tar 归档文件（gzip 压缩）", "原始磁盘映像", "文件夹"}));
    // Every size, type and date fits its column, margins included, as the view draws it.
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.font = view->font();
    for (int row = 0; row < 3; ++row) {
        for (int column = 1; column <= 3; ++column) {
            const QModelIndex cell = view->model()->index(row, column, root);
            SCOPED_TRACE(cell.data().toString().toStdString());
            EXPECT_LE(view->itemDelegateForIndex(cell)->sizeHint(option, cell).width(),
                      view->header()->sectionSize(column));
        }
    }
    EXPECT_GE(chooser.width(), 760);
    // Every place's name fits the list on the left.
    auto* places = chooser.findChild<QListView*>("sidebar");
    ASSERT_NE(places, nullptr);
    ASSERT_EQ(places->model()->rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        const QModelIndex place = places->model()->index(row, 0);
        SCOPED_TRACE(place.data().toString().toStdString());
        EXPECT_LE(places->visualRect(place).left() + places->sizeHintForIndex(place).width(),
                  places->viewport()->width());
    }
}

}  // namespace
