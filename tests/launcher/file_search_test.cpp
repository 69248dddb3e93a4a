// The file-search tool on temporary folder trees: wildcard search with its stop button, the 100
// largest of 5,000 files with pause and stop, the pop-up menu's delete with its question and retry,
// and the texts of sizes and of the space report.
#include "launcher/file_search.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "launcher/search_window.h"
#include "launcher/start_window.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

// A file of the given length; sparse, so a 2 GiB file costs nothing.
void makeFile(const fs::path& path, std::uint64_t size) {
    // The temporary stream is closed at the end of its own statement, so the byte is on disk
    // before resize_file sets the exact length. A size of 0 truncates that byte away and leaves an
    // empty file. create_directories lets callers name files in folders that do not exist yet.
    fs::create_directories(path.parent_path());
    std::ofstream(path).put('x');
    fs::resize_file(path, size);
}

// Copies the texts in row order, so a caller can check the order, as the largest-files test does,
// or turn them into a set.
std::vector<QString> lines(const QListWidget* list) {
    std::vector<QString> texts;
    for (int i = 0; i < list->count(); ++i) {
        texts.push_back(list->item(i)->text());
    }
    return texts;
}

// The QString form of a path that every expected line in these tests is built from.
QString qpath(const fs::path& path) {
    return QString::fromStdString(path.string());
}

// Hands SearchWindow one drive named "T" whose root is the temporary folder. The space-report test
// checks for the "T" prefix that results.
SearchWindow::Drive driveOf(const TempDir& dir) {
    return {"T", dir.path().string()};
}

// The cases cover matching without regard to case (SETUP.EXE, the non-ASCII .JPG name) and "*.*"
// matching names with no dot. They also cover "?" standing for exactly one character, "*" having
// to retry after a false start ("abcbd" against "a*b*d"), an empty pattern matching nothing, and
// square brackets taken as plain characters.
TEST(FileSearchTest, WildcardsMatchAsTheSystemsEnumeration) {
    struct Case {
        const char* name;
        const char* pattern;
        bool matches;
    } const cases[] = {
        {"setup.exe", "*.exe", true},
        {"SETUP.EXE", "*.exe", true},
        {"setup.exe.txt", "*.exe", false},
        {"readme", "*.*", true},
        {"a.b.c", "*.*", true},
        {"readme", "readme.*", true},
        {"report1.doc", "report?.doc", true},
        {"report10.doc", "report?.doc", false},
        {"照片.JPG", "*.jpg", true},
        {"abc", "a*b*c", true},
        {"abcbd", "a*b*d", true},
        {"ab", "a*b*c", false},
        {"x", "", false},
        {"[1].txt", "[1].txt", true},
        {"1.txt", "[1].txt", false},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the name and the pattern to any failure, so the failing case can be
        // identified.
        SCOPED_TRACE(std::string(c.name) + " vs " + c.pattern);
        EXPECT_EQ(MatchesWildcard(QString::fromUtf8(c.name), QString::fromUtf8(c.pattern)), c.matches);
    }
}

TEST(FileSearchTest, SizeAndSpaceTexts) {
    // BigFileSizeText takes a size in MB (1.5 gives "1.5MB", 2048 gives "2GB"), so kKib is one KiB
    // expressed in MB.
    constexpr double kKib = 1.0 / 1024;
    EXPECT_EQ(BigFileSizeText(512 * kKib), "512KB");
    EXPECT_EQ(BigFileSizeText(1.5), "1.5MB");
    EXPECT_EQ(BigFileSizeText(2048), "2GB");
    EXPECT_EQ(BigFileSizeText(1), "1MB");
    EXPECT_EQ(BigFileSizeText(1023.999), "1024MB");  // rounded after the unit is chosen
    // 100 bytes is about 0.098 KB, which shows as "0.1KB" with one decimal.
    EXPECT_EQ(BigFileSizeText(100.0 / 1048576), "0.1KB");
    EXPECT_EQ(BigFileSizeText(0), "0KB");
    // 1000.3 KB is still under 1 MB, so it keeps the KB unit and its one decimal.
    EXPECT_EQ(BigFileSizeText(1000 * kKib + 0.3 * kKib), "1000.3KB");

    // Totals and free space go to MakeSpaceReport in bytes, so the cases are written as multiples
    // of kGib.
    constexpr double kGib = 1024.0 * 1024 * 1024;
    struct Case {
        double total;
        double free;
        const char* text;
        int percent;
    } const cases[] = {
        {100 * kGib, 25.5 * kGib, "C盘总空间为：100GB   已占用74.5GB    剩余空间为：25.5GB", 74},
        // 9.96 GiB shows as 10: rounded to two decimals, then to one. Used is 9.96 - 1.23.
        {9.96 * kGib, 1.234 * kGib, "C盘总空间为：10GB   已占用8.7GB    剩余空间为：1.2GB", 87},
        {0, 0, "C盘总空间为：0GB   已占用0GB    剩余空间为：0GB", 0},
    };
    // In the first case 74.5 GB is used of 100, and the percent shows as 74. The all-zero case
    // expects 0 percent rather than a division by zero.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const SpaceReport report =
            MakeSpaceReport("C", static_cast<std::uint64_t>(c.total), static_cast<std::uint64_t>(c.free));
        EXPECT_EQ(report.text, QString::fromUtf8(c.text));
        EXPECT_EQ(report.usedPercent, c.percent);
    }
}

class SearchWindowTest : public ::testing::Test {
protected:
    // BigFiles() holds state across tests. Clearing it before each test keeps one test's results
    // out of the next.
    void SetUp() override { BigFiles().clear(); }
    // Finds a button by its object name. A missing button records a failure that names it, but the
    // function still returns null.
    QPushButton* button(const SearchWindow& window, const char* name) {
        auto* found = window.findChild<QPushButton*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(SearchWindowTest, FindListsMatchingFilesAndStopsOnTheSecondClick) {
    TempDir dir;
    std::set<QString> expectedTxt;
    std::set<QString> all;
    // Each of the 20 folders holds a "sub" folder with five ".TXT" files and five files with no
    // extension. That gives 200 files, of which the lowercase "*.txt" must find the 100 uppercase
    // ones.
    for (int folder = 0; folder < 20; ++folder) {
        for (int file = 0; file < 5; ++file) {
            const fs::path base = dir.path() / ("d" + std::to_string(folder)) / "sub";
            const fs::path txt = base / ("f" + std::to_string(file) + ".TXT");
            const fs::path bin = base / ("noext" + std::to_string(file));
            makeFile(txt, 10);
            makeFile(bin, 10);
            expectedTxt.insert(qpath(txt));
            all.insert(qpath(txt));
            all.insert(qpath(bin));
        }
    }
    // A link back up the tree is not followed.
    fs::create_directory_symlink(dir.path(), dir.path() / "d0" / "loop");

    // The window gets the drive list and the folder where searching starts.
    SearchWindow window({driveOf(dir)}, qpath(dir.path()));
    window.show();
    auto* find = button(window, "findButton");
    auto* list = window.findChild<QListWidget*>("foundList");
    // The first QLineEdit child is taken as the pattern field.
    window.findChild<QLineEdit*>()->setText("*.txt");
    // The search has ended by the time the click returns, so the list is read at once.
    QTest::mouseClick(find, Qt::LeftButton);
    const std::vector<QString> found = lines(list);
    // The set comparison ignores order. The size check catches a path listed twice, which the set
    // would hide.
    EXPECT_EQ(std::set<QString>(found.begin(), found.end()), expectedTxt);
    EXPECT_EQ(found.size(), expectedTxt.size());
    EXPECT_EQ(find->text(), "查找");
    // Finds the status label by the start of its text rather than by an object name. It returns an
    // empty string when no label shows that text.
    const auto status = [&] {
        for (auto* label : window.findChildren<QLabel*>()) {
            if (label->text().startsWith("查找结束")) {
                return label->text();
            }
        }
        return QString();
    };
    EXPECT_EQ(status(), "查找结束 找到 100 个文件");

    // "*.*" also matches names with no dot, so all 200 files are expected.
    window.findChild<QLineEdit*>()->setText("*.*");
    QTest::mouseClick(find, Qt::LeftButton);
    const std::vector<QString> everything = lines(list);
    EXPECT_EQ(std::set<QString>(everything.begin(), everything.end()), all);

    // The second click lands while the search handles events after its first folder.
    QString textWhileRunning;
    // A zero-delay timer fires only when events are handled, which happens inside the running
    // search. It then records the button's running text and clicks again to stop.
    QTimer::singleShot(0, [&] {
        textWhileRunning = find->text();
        QTest::mouseClick(find, Qt::LeftButton);
    });
    QTest::mouseClick(find, Qt::LeftButton);
    EXPECT_EQ(textWhileRunning, "停止查找");
    EXPECT_EQ(find->text(), "查找");
    // Fewer lines than the 200 files show that the search stopped early. The status must still
    // count exactly the lines listed.
    EXPECT_LT(list->count(), static_cast<int>(all.size()));
    EXPECT_EQ(status(), QString("查找结束 找到 %1 个文件").arg(list->count()));
}

TEST_F(SearchWindowTest, KeepsTheHundredLargestOfFiveThousandFiles) {
    TempDir dir;
    struct Made {
        QString path;
        std::uint64_t size;
    };
    std::vector<Made> made;
    // The 5,000 files are spread over 50 folders, placed by i % 50.
    for (int i = 0; i < 5000; ++i) {
        const fs::path path =
            dir.path() / ("f" + std::to_string(i % 50)) / ("file" + std::to_string(i) + ".dat");
        const std::uint64_t size =
            100u * static_cast<std::uint64_t>((i * 7919) % 5000);  // a shuffle of 0..499,900
        makeFile(path, size);
        made.push_back({qpath(path), size});
    }
    const fs::path huge = dir.path() / "huge.iso";
    const fs::path mid = dir.path() / "f3" / "mid.bin";
    const fs::path half = dir.path() / "half.bin";
    // 2048 MiB shows as "2GB", 3 << 19 = 1,572,864 bytes shows as "1.5MB", and 512 << 10 shows as
    // "512KB". The largest generated file is 499,900 bytes, which is under 524,288, so these three
    // files lead the list.
    makeFile(huge, 2048ull << 20);
    makeFile(mid, 3ull << 19);
    makeFile(half, 512ull << 10);
    made.push_back({qpath(huge), 2048ull << 20});
    made.push_back({qpath(mid), 3ull << 19});
    made.push_back({qpath(half), 512ull << 10});
    // Sorted largest first, the first 100 entries of made are the lines expected in order.
    std::stable_sort(made.begin(), made.end(), [](const Made& a, const Made& b) { return a.size > b.size; });

    SearchWindow window({driveOf(dir)}, qpath(dir.path()));
    window.show();
    QTest::mouseClick(button(window, "bigSearchButton"), Qt::LeftButton);
    const std::vector<QString> shown = lines(window.findChild<QListWidget*>("bigFileList"));
    ASSERT_EQ(shown.size(), 100u);
    // Each line is the size text, two spaces, then the full path.
    EXPECT_EQ(shown[0], "2GB  " + qpath(huge));
    EXPECT_EQ(shown[1], "1.5MB  " + qpath(mid));
    EXPECT_EQ(shown[2], "512KB  " + qpath(half));
    for (std::size_t i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i].toStdString());
        EXPECT_TRUE(shown[i].endsWith("  " + made[i].path));
        // Only the first two lines are 1 MB or larger. From index 2 onward (512KB and smaller)
        // every size is in KB.
        EXPECT_TRUE(shown[i].contains("KB") || i < 2);
    }
    EXPECT_EQ(window.findChild<QLabel*>("bigFileStatus")->text(), "搜索已完成！");
    // Once the search is done, the start and exit buttons are enabled again.
    EXPECT_TRUE(button(window, "bigSearchButton")->isEnabled());
    EXPECT_TRUE(button(window, "exitButton")->isEnabled());
}

TEST_F(SearchWindowTest, PauseThenStop) {
    TempDir dir;
    // There are ten small files, each in its own folder, so the search has several folders to go
    // through while paused.
    for (int i = 0; i < 10; ++i) {
        makeFile(dir.path() / ("d" + std::to_string(i)) / "a.bin", 1000 + i);
    }
    SearchWindow window({driveOf(dir)}, qpath(dir.path()));
    window.show();
    auto* pause = button(window, "pauseButton");
    auto* status = window.findChild<QLabel*>("bigFileStatus");
    // Pressing pause before the search starts already switches its text, so the search below
    // begins paused.
    QTest::mouseClick(pause, Qt::LeftButton);
    EXPECT_EQ(pause->text(), "继续");
    QString statusWhilePaused;
    bool startButtonsDisabled = false;
    // After 300 ms, while the paused search is still waiting inside the click below, this records
    // the status and the button states. It then presses stop, which ends the search and lets that
    // click return.
    QTimer::singleShot(300, [&] {
        statusWhilePaused = status->text();
        startButtonsDisabled = !button(window, "bigSearchButton")->isEnabled() &&
                               !button(window, "wholeSearchButton")->isEnabled() &&
                               !button(window, "exitButton")->isEnabled();
        QTest::mouseClick(button(window, "stopButton"), Qt::LeftButton);
    });
    QTest::mouseClick(button(window, "bigSearchButton"), Qt::LeftButton);
    EXPECT_EQ(statusWhilePaused, "暂停!");
    EXPECT_TRUE(startButtonsDisabled);
    EXPECT_EQ(status->text(), "停止！");
    // Stopping resets the pause button to its first text.
    EXPECT_EQ(pause->text(), "暂停");
    EXPECT_TRUE(button(window, "bigSearchButton")->isEnabled());
}

TEST_F(SearchWindowTest, DeleteAsksAndRetries) {
    TempDir dir;
    const fs::path first = dir.path() / "first.bin";
    const fs::path second = dir.path() / "second.bin";
    const fs::path third = dir.path() / "third.bin";
    // The sizes are 3000, 2000 and 1000, so row 0 of the largest-first list is first.bin.
    makeFile(first, 3000);
    makeFile(second, 2000);
    makeFile(third, 1000);
    SearchWindow window({driveOf(dir)}, qpath(dir.path()));
    window.show();
    QTest::mouseClick(button(window, "bigSearchButton"), Qt::LeftButton);
    auto* list = window.findChild<QListWidget*>("bigFileList");
    ASSERT_EQ(list->count(), 3);

    // The pop-up menu opens on a selected line with its two commands.
    list->setCurrentRow(0);
    // The menu runs its own event loop. The timer records the menu's actions and closes it, so
    // sendEvent can return.
    QStringList menuTexts;
    QTimer menuWatch;
    QObject::connect(&menuWatch, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) {
                menuTexts << action->text();
            }
            menu->close();
        }
    });
    menuWatch.start(10);
    // What a right button press on the line produces.
    const QPoint at = list->visualItemRect(list->item(0)).center();
    // The context-menu event is sent straight to the viewport, which is where the list receives
    // it.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &menuEvent);
    menuWatch.stop();
    EXPECT_EQ(menuTexts, QStringList({"打开文件夹", "删除该文件"}));

    // No: the file stays.
    {
        // The script answers the question with No. Its scope ends the script before the checks
        // that follow.
        MessageBoxScript script{{QMessageBox::No, {}}};
        // deleteSelectedFile acts on the current row set above.
        window.deleteSelectedFile();
        ASSERT_EQ(script.seen().size(), 1u);
        EXPECT_EQ(script.seen()[0].title, "询问");
        EXPECT_EQ(script.seen()[0].text, "确定删除？");
        EXPECT_EQ(script.seen()[0].icon, QMessageBox::Information);
    }
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(list->count(), 3);

    // Yes: the file and its line go.
    {
        MessageBoxScript script{{QMessageBox::Yes, {}}};
        window.deleteSelectedFile();
    }
    EXPECT_FALSE(fs::exists(first));
    ASSERT_EQ(list->count(), 2);
    EXPECT_TRUE(list->item(0)->text().endsWith(qpath(second)));
    // The shared BigFiles() list loses the entry too, not just the widget line.
    EXPECT_EQ(BigFiles().entries().size(), 2u);

    // A file that cannot be deleted (a folder has taken its name) offers the retry; the retry asks
    // again and, the obstacle gone, deletes.
    fs::remove(second);
    // A non-empty folder under the file's name makes the delete fail.
    fs::create_directories(second / "inside");
    list->setCurrentRow(0);
    {
        // The steps are: Yes to the question; Retry on the error box, after its action replaces
        // the folder with a 5-byte file; then Yes to the question asked again.
        MessageBoxScript script{{QMessageBox::Yes, {}},
                                {QMessageBox::Retry,
                                 [&] {
                                     fs::remove_all(second);
                                     makeFile(second, 5);
                                 }},
                                {QMessageBox::Yes, {}}};
        window.deleteSelectedFile();
        ASSERT_EQ(script.seen().size(), 3u);
        EXPECT_EQ(script.seen()[1].title, "错误");
        EXPECT_EQ(script.seen()[1].text, "删除失败！");
        EXPECT_EQ(script.seen()[1].icon, QMessageBox::Critical);
        EXPECT_EQ(script.seen()[2].text, "确定删除？");
    }
    EXPECT_FALSE(fs::exists(second));
    ASSERT_EQ(list->count(), 1);
    EXPECT_TRUE(list->item(0)->text().endsWith(qpath(third)));

    // Cancel after a failure leaves the line.
    fs::remove(third);
    fs::create_directories(third / "inside");
    list->setCurrentRow(0);
    {
        MessageBoxScript script{{QMessageBox::Yes, {}}, {QMessageBox::Cancel, {}}};
        window.deleteSelectedFile();
        EXPECT_EQ(script.seen().size(), 2u);
    }
    EXPECT_EQ(list->count(), 1);
}

// Answers the folder chooser that opens next with folder, or cancels it when folder is empty.
void answerFolderChooser(const fs::path& folder) {
    // Posted with a zero delay, this runs once the caller's next blocking call is handling events.
    // waitFor keeps events running until a QFileDialog becomes the active modal widget.
    QTimer::singleShot(0, [folder] {
        waitFor([] { return qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) != nullptr; });
        auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(chooser, nullptr);
        // The ASSERT above only leaves this lambda. An empty path rejects the chooser, which
        // counts as a cancel.
        if (folder.empty()) {
            chooser->reject();
            return;
        }
        // With no name typed or selected, the chooser returns the folder it shows.
        chooser->setDirectory(qpath(folder));
        // The name field is found by its object name. When there is none, nothing needs clearing.
        if (auto* name = chooser->findChild<QLineEdit*>("fileNameEdit")) {
            name->clear();
        }
        static_cast<QDialog*>(chooser)->accept();
    });
}

TEST_F(SearchWindowTest, FindStartsInTheHomeFolderOrInAFolderTheUserChooses) {
    // The start window opens the tool on the home folder.
    {
        StartWindow start;
        start.show();
        QString firstPlace;
        // The tool is modal and opens inside the click below. This reads its folder box and closes
        // it so the click can return.
        QTimer::singleShot(0, [&] {
            auto* tool = qobject_cast<SearchWindow*>(QApplication::activeModalWidget());
            ASSERT_NE(tool, nullptr);
            firstPlace = tool->findChild<QComboBox*>("findFolderBox")->currentText();
            tool->close();
        });
        QTest::mouseClick(start.findChild<QToolButton*>("searchButton"), Qt::LeftButton);
        EXPECT_EQ(firstPlace, QDir::homePath());
    }

    TempDir startFolder;
    TempDir chosen;
    makeFile(startFolder.path() / "start.txt", 10);
    makeFile(chosen.path() / "deep" / "down" / "chosen.txt", 10);
    SearchWindow window({driveOf(startFolder)}, qpath(startFolder.path()));
    window.show();
    auto* box = window.findChild<QComboBox*>("findFolderBox");
    auto* list = window.findChild<QListWidget*>("foundList");
    window.findChild<QLineEdit*>()->setText("*.txt");
    // The last item of the folder box is the entry that opens the chooser.
    ASSERT_EQ(box->itemText(box->count() - 1), "选择文件夹...");

    // The chooser's line, picked with the keyboard; a cancelled chooser leaves the folder as it was.
    box->setFocus();
    answerFolderChooser({});
    QTest::keyClick(box, Qt::Key_End);
    EXPECT_EQ(box->currentText(), qpath(startFolder.path()));
    answerFolderChooser(chosen.path());
    QTest::keyClick(box, Qt::Key_End);
    EXPECT_EQ(box->currentText(), qpath(chosen.path()));
    QTest::mouseClick(button(window, "findButton"), Qt::LeftButton);
    EXPECT_EQ(lines(list), std::vector<QString>{qpath(chosen.path() / "deep" / "down" / "chosen.txt")});

    // The chosen folder stays in the box; the start folder is still there.
    box->setCurrentIndex(0);
    QTest::mouseClick(button(window, "findButton"), Qt::LeftButton);
    EXPECT_EQ(lines(list), std::vector<QString>{qpath(startFolder.path() / "start.txt")});
    // The chosen folder has been added to the box as one of its items.
    EXPECT_GE(box->findText(qpath(chosen.path())), 0);
}

TEST_F(SearchWindowTest, SpaceReportOfTheDriveWhenTheWindowOpens) {
    TempDir dir;
    SearchWindow window({driveOf(dir)}, qpath(dir.path()));
    // The report is already there when the window is built, before show(). Only its form is
    // checked, because the real sizes of the drive vary.
    const QString text = window.findChild<QLabel*>("spaceReport")->text();
    EXPECT_TRUE(text.startsWith("T盘总空间为：")) << text.toStdString();
    EXPECT_TRUE(text.contains("GB   已占用")) << text.toStdString();
}

}  // namespace
