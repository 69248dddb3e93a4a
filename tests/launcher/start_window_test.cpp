// The start window: the news pane's page, the help window, no context menu in the browser panes, and
// the hand-off that writes the embedded engine, starts exactly that file on the disks the launcher
// was given and closes the launcher, or says why it cannot.
#include "launcher/start_window.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "desktop/help_window.h"
#include "launcher/disk_analysis_window.h"
#include "launcher/engine_handoff.h"
#include "launcher/engine_image.h"
#include "launcher/launch_sources.h"
#include "launcher/web_pages.h"
#include "platform/drive_catalogue.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using testing_support::readFileBytes;
using testing_support::TempDir;

namespace {

QSettings store() {
    // Opens the settings store under the names the launcher uses. main points XDG_CONFIG_HOME at a
    // temporary folder, so the store stays inside it.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velbrook", "Zantro");
}

// Waits until a process with this program has been started by the test; 0 when none came.
pid_t childRunning(const QString& program) {
    // waitFor gives up after its default of 10 s, and found then stays 0.
    pid_t found = 0;
    waitFor([&] {
        for (const pid_t pid : childProcesses()) {
            if (processProgram(pid) == program) {
                found = pid;
                return true;
            }
        }
        return false;
    });
    return found;
}

// Whether a right click on the pane opens a menu (a menu found is closed again).
bool rightClickOpensMenu(QTextBrowser* pane) {
    bool opened = false;
    // The timer closes any menu it finds, so that a menu's own event loop cannot hold up the
    // clicks below.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            opened = true;
            menu->close();
        }
    });
    watch.start(5);
    const QPoint at(20, 20);
    // Both a right click and an explicit context-menu event are sent. qWait(50) then gives the
    // timer time to see a menu that either of them opened.
    QTest::mouseClick(pane->viewport(), Qt::RightButton, {}, at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, pane->viewport()->mapToGlobal(at));
    QApplication::sendEvent(pane->viewport(), &event);
    QTest::qWait(50);
    return opened;
}

class StartWindowTest : public ::testing::Test {
protected:
    // Clearing the store both before and after each test keeps saved values out of the other
    // tests.
    void SetUp() override { store().clear(); }
    void TearDown() override { store().clear(); }
};

TEST_F(StartWindowTest, WithoutAServerTheNewsPaneShowsTheLocalPage) {
    StartWindow window;
    window.show();
    // No UpdateServer is set, so the pane shows the local page next to the program.
    const QString local = QCoreApplication::applicationDirPath() + "/ad/ad.html";
    EXPECT_EQ(window.newsPane()->source(), QUrl::fromLocalFile(local));
    EXPECT_TRUE(window.newsPane()->toPlainText().contains("欢迎使用"));
    // The page names every file system and as many file types as the engine's filter table holds.
    const testing_support::CommandResult types = testing_support::runCli({"types"});
    ASSERT_EQ(types.exitCode, 0);
    const auto typeCount = std::count(types.out.begin(), types.out.end(), '\n');
    EXPECT_GT(typeCount, 22);
    EXPECT_TRUE(window.newsPane()->toPlainText().contains(
        QString("支持 FAT12、FAT16、FAT32、NTFS 和 exFAT；深度扫描按内容找回照片、文档、压缩包等 %1 种文件。")
            .arg(typeCount)));
    EXPECT_EQ(window.windowTitle(), "Zantro数据恢复软件");
    EXPECT_EQ(window.size(), QSize(591, 400));
    // No support address configured: no page to open.
    EXPECT_FALSE(window.findChild<QPushButton*>("supportButton")->isEnabled());
}

TEST_F(StartWindowTest, ServerAddressesFallBackToTheLocalPage) {
    struct Case {
        const char* server;
        bool fetched;
    } const cases[] = {
        {"http://127.0.0.1:9", false},  // not HTTPS: never asked
        {"ftp://127.0.0.1", false},
        {"https://127.0.0.1:9", true},  // nothing listens there: the fetch fails at once
        {"127.0.0.1:9", true},          // a bare host is reached over HTTPS
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        store().setValue("UpdateServer", c.server);
        store().sync();
        // Addresses that are not HTTPS give an empty URL. A bare host is reached over HTTPS, which
        // makes the full address shown below.
        EXPECT_EQ(!UpdateServerPage("/update/Version.html").isEmpty(), c.fetched);
        if (c.fetched) {
            EXPECT_EQ(UpdateServerPage("/update/Version.html").toString(),
                      "https://127.0.0.1:9/update/Version.html");
        }
        StartWindow window;
        // The fetch can fail after the window is built, so the test waits for the local page
        // instead of checking once.
        EXPECT_TRUE(waitFor([&] { return window.newsPane()->toPlainText().contains("欢迎使用"); }));
        EXPECT_FALSE(window.newsPane()->showsServerPage());
    }
}

TEST_F(StartWindowTest, TheHelpButtonOpensTheProgramsOwnHelpWindow) {
    StartWindow window;
    window.show();
    bool checked = false;
    // The help window is modal and opens inside the click below, so it is checked from a
    // zero-delay timer.
    QTimer::singleShot(0, [&] {
        auto* help = qobject_cast<HelpWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(help, nullptr);
        checked = true;
        EXPECT_EQ(help->windowTitle(), "帮助");
        // The pages installed with the programs, with their contents: the same window as zantro's F1.
        EXPECT_EQ(help->browser()->source(),
                  QUrl::fromLocalFile(QCoreApplication::applicationDirPath() + "/help/index.html"));
        EXPECT_EQ(help->contents()->topLevelItemCount(), 2);
        EXPECT_FALSE(rightClickOpensMenu(help->browser()));
        help->close();
    });
    QTest::mouseClick(window.findChild<QToolButton*>("helpButton"), Qt::LeftButton);
    EXPECT_TRUE(checked);
    EXPECT_TRUE(window.isVisible());
}

TEST_F(StartWindowTest, BrowserPanesOpenNoContextMenu) {
    StartWindow window;
    window.show();
    EXPECT_FALSE(rightClickOpensMenu(window.newsPane()));
    // The same clicks on a plain browser do open its menu: the check above can see one.
    QTextBrowser plain;
    plain.setPlainText("text");
    plain.resize(200, 100);
    plain.show();
    EXPECT_TRUE(rightClickOpensMenu(&plain));
    // Left clicks still reach the pane: a double click on the heading selects a word.
    QTest::mouseDClick(window.newsPane()->viewport(), Qt::LeftButton, {}, QPoint(30, 25));
    // A selection after the double click shows that left clicks still reach the pane.
    EXPECT_TRUE(window.newsPane()->textCursor().hasSelection());
}

// The arguments a process was started with (/proc/PID/cmdline).
QStringList commandLine(pid_t pid) {
    QFile file(QString("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList arguments;
    // Each argument ends with a zero byte, so splitting "a\0b\0" gives "a", "b" and a final empty
    // element, which removeLast drops.
    for (const QByteArray& argument : file.readAll().split('\0')) {
        arguments << QFile::decodeName(argument);
    }
    arguments.removeLast();  // after the last argument's terminating zero
    return arguments;
}

class HandOffTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dataHome = qgetenv("XDG_DATA_HOME");
        // With XDG_DATA_HOME pointing at a fresh temporary home, EngineFolder resolves to
        // home/zantro. TearDown puts the old value back.
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString(m_home.path().string()));
    }
    void TearDown() override {
        qputenv("XDG_DATA_HOME", m_dataHome);
        // TearDown clears the hook, the given sources and the drive catalogue, then ends every
        // child so that none outlives the test.
        handoff_testing::SetBeforeStartHook({});
        GivenSources() = {};
        platform::DriveCatalogue::instance().clear();
        for (const pid_t pid : childProcesses()) {
            endChild(pid);
        }
    }
    [[nodiscard]] fs::path folder() const { return m_home.path() / "zantro"; }
    [[nodiscard]] QString program() const { return QString::fromStdString((folder() / "zantro").string()); }

    TempDir m_home;
    QByteArray m_dataHome;
};

TEST_F(HandOffTest, ReplacesADamagedCopyWithTheBuiltEngineAndStartsIt) {
    EXPECT_EQ(EngineFolder(), QString::fromStdString(folder().string()));
    fs::create_directories(folder());
    // The folder is made private first, so the only fault the hand-off finds is the damaged file
    // inside.
    fs::permissions(folder(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(folder() / "zantro") << "a damaged, half-written copy";

    const EngineStart start = WriteAndStartEngine(EngineImage(), EngineFolder());
    ASSERT_TRUE(start.ok) << start.error.toStdString();
    const std::vector<std::uint8_t> built = readFileBytes(ZANTRO_ENGINE_PATH);
    // The built engine is larger than 100,000 bytes, so the comparison is not between two trivial
    // files.
    EXPECT_GT(built.size(), 100000u);
    EXPECT_TRUE(readFileBytes(program().toStdString()) == built)
        << "the written engine differs from the built one";
    struct stat info {};
    ASSERT_EQ(::stat(program().toLocal8Bit().constData(), &info), 0);
    // The 07777 mask also covers the setuid, setgid and sticky bits, so exactly 0700 is expected.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // Only the program is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);

    // The process found by its program must be the one whose pid WriteAndStartEngine returned.
    EXPECT_EQ(childRunning(program()), start.pid);
    endChild(start.pid);
}

TEST_F(HandOffTest, TheButtonStartsTheEngineAndClosesTheLauncher) {
    StartWindow window;
    window.show();
    QTest::mouseClick(window.findChild<QToolButton*>("recoverButton"), Qt::LeftButton);
    // A successful hand-off hides the launcher.
    EXPECT_FALSE(window.isVisible());
    // A missing folder is made private.
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    // The fresh home has no engine folder yet, so the hand-off creates it, and its mode must be
    // 0700.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_NE(childRunning(program()), 0);
}

TEST_F(HandOffTest, AToolWindowsRecoverButtonClosesItAndTheLauncher) {
    StartWindow window;
    window.show();
    bool toolWasModal = false;
    QTimer::singleShot(0, [&] {
        auto* tool = qobject_cast<DiskAnalysisWindow*>(QApplication::activeModalWidget());
        ASSERT_NE(tool, nullptr);
        // The tool counts as modal when the launcher is disabled or the tool is the active modal
        // widget.
        toolWasModal = !window.isEnabled() || QApplication::activeModalWidget() == tool;
        tool->findChild<QPushButton*>("recoverButton")->click();
    });
    QTest::mouseClick(window.findChild<QToolButton*>("diskAnalysisButton"), Qt::LeftButton);
    EXPECT_TRUE(toolWasModal);
    EXPECT_FALSE(window.isVisible());
    EXPECT_NE(childRunning(program()), 0);
}

TEST_F(HandOffTest, TheDisksAndVolumesGivenAreHandedOnAsAbsolutePaths) {
    // As "zantro-launcher --disk fixtures/DISK --volume fixtures/VOLUME", started in the fixtures'
    // parent folder.
    const fs::path disk = testing_support::fixturePath("analysis_fat32.img");
    const fs::path volume = testing_support::fixturePath("fat16.img");
    const fs::path fixtures = disk.parent_path();
    const std::string relativeDisk = (fixtures.filename() / disk.filename()).string();
    const std::string relativeVolume = (fixtures.filename() / volume.filename()).string();
    const fs::path startedIn = fs::current_path();
    // The relative paths resolve against the fixtures' parent folder. The working folder is
    // restored before the assert, so a failure cannot leave it changed.
    fs::current_path(fixtures.parent_path());
    const char* argv[] = {"zantro-launcher", "--disk", relativeDisk.c_str(), "--volume",
                          relativeVolume.c_str()};
    std::string message;
    // The working folder changes back right after parsing, so the paths must already be absolute
    // when they are handed on.
    const bool parsed = ParseLaunchArguments(5, argv, &GivenSources(), &message);
    fs::current_path(startedIn);
    ASSERT_TRUE(parsed) << message;
    AttachLaunchSources(GivenSources());
    // The child's arguments must be the program followed by each option with its absolute path.
    const QStringList expected{program(), "--disk", QString::fromStdString(disk.string()), "--volume",
                               QString::fromStdString(volume.string())};

    struct Case {
        const char* what;
        std::function<void(StartWindow&)> click;
    } const cases[] = {
        {"数据恢复",
         [](StartWindow& window) {
             QTest::mouseClick(window.findChild<QToolButton*>("recoverButton"), Qt::LeftButton);
         }},
        {"磁盘分析, then its 数据恢复",
         [](StartWindow& window) {
             QTimer::singleShot(0, [] {
                 auto* tool = qobject_cast<DiskAnalysisWindow*>(QApplication::activeModalWidget());
                 ASSERT_NE(tool, nullptr);
                 QTest::mouseClick(tool->findChild<QPushButton*>("recoverButton"), Qt::LeftButton);
             });
             QTest::mouseClick(window.findChild<QToolButton*>("diskAnalysisButton"), Qt::LeftButton);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new window, and its child is ended before the next case starts.
        StartWindow window;
        window.show();
        c.click(window);
        EXPECT_FALSE(window.isVisible());
        const pid_t pid = childRunning(program());
        ASSERT_NE(pid, 0);
        EXPECT_EQ(commandLine(pid), expected);
        endChild(pid);
    }
}

TEST_F(HandOffTest, TheCheckedFileIsStartedWhateverThePathNamesByThen) {
    // Someone who could write where the folder lies moves it away after the check and puts a program
    // of their own in its place, under the same name.
    const fs::path checked = m_home.path() / "zantro.checked";
    const fs::path marker = m_home.path() / "substitute-ran";
    // The hook runs after the folder is checked and before the program starts. It renames the
    // checked folder and puts a script under the old path.
    handoff_testing::SetBeforeStartHook([&] {
        fs::rename(folder(), checked);
        fs::create_directory(folder());
        std::ofstream(folder() / "zantro") << "#!/bin/sh\ntouch '" << marker.string() << "'\nsleep 60\n";
        fs::permissions(folder() / "zantro", fs::perms::owner_all, fs::perm_options::replace);
    });
    const EngineStart start = WriteAndStartEngine(EngineImage(), EngineFolder());
    ASSERT_TRUE(start.ok) << start.error.toStdString();
    const QString startedProgram = QString::fromStdString((checked / "zantro").string());
    // The running process's program is the file in the renamed folder, so the checked file was
    // started, not whatever the path named by then.
    EXPECT_EQ(childRunning(startedProgram), start.pid);
    EXPECT_TRUE(readFileBytes(startedProgram.toStdString()) == readFileBytes(ZANTRO_ENGINE_PATH));
    // The wait gives the script time to leave its marker if it had been started.
    QTest::qWait(200);
    EXPECT_FALSE(fs::exists(marker)) << "the program put in the folder's place ran";
}

TEST_F(HandOffTest, FoldersUnderAFolderOthersMayChangeAreRefused) {
    struct Case {
        const char* what;
        fs::perms mode;
        bool foreignOwner;
        const char* message;  // empty: accepted
    } const cases[] = {
        {"writable by all", fs::perms::all, false, "可被其他用户写入"},
        {"writable by the group", fs::perms::owner_all | fs::perms::group_all, false, "可被其他用户写入"},
        {"owned by another user", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, true,
         "不属于当前用户或系统管理员"},
        // Others may add names in a sticky folder but not move or remove ours: it is safe, as /tmp is.
        {"sticky and writable by all, like /tmp", fs::perms::all | fs::perms::sticky_bit, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        const fs::path shared = home.path() / "shared";
        const fs::path target = shared / "data" / "zantro";
        fs::create_directories(target);
        // The target and its parent are owner-only, so only the mode or owner of the "shared"
        // folder above them differs between cases.
        fs::permissions(target, fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(target.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(shared, c.mode, fs::perm_options::replace);
        if (c.foreignOwner) {
            // ASSERT_EQ ends the test if the ownership change fails.
            ASSERT_EQ(::chown(shared.c_str(), 65534, 65534), 0);
        }
        const EngineStart start = WriteAndStartEngine(EngineImage(), QString::fromStdString(target.string()));
        // An empty message means the folder must be accepted and the engine started.
        if (std::string(c.message).empty()) {
            EXPECT_TRUE(start.ok) << start.error.toStdString();
            EXPECT_NE(childRunning(QString::fromStdString((target / "zantro").string())), 0);
            endChild(start.pid);
            continue;
        }
        EXPECT_FALSE(start.ok);
        // The error names the parent folder and the reason, and nothing is written into the
        // target.
        EXPECT_EQ(start.error, QString("上级文件夹 %1 %2，不能在其下放置数据恢复程序。")
                                   .arg(QString::fromStdString(shared.string()), c.message));
        EXPECT_FALSE(fs::exists(target / "zantro"));
    }
    // The accepted case ended its child and the refused cases started none, so no child remains.
    EXPECT_TRUE(childProcesses().empty());
}

TEST_F(HandOffTest, UnsafeFoldersAreRefused) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> prepare;
        const char* message;
    } const cases[] = {
        {"group-writable", [](const fs::path& f) { fs::create_directories(f), ::chmod(f.c_str(), 0770); },
         "可被其他用户写入"},
        {"writable by all", [](const fs::path& f) { fs::create_directories(f), ::chmod(f.c_str(), 0703); },
         "可被其他用户写入"},
        {"owned by another user",
         [](const fs::path& f) {
             fs::create_directories(f);
             ::chmod(f.c_str(), 0700);
             ASSERT_EQ(::chown(f.c_str(), 65534, 65534), 0);
         },
         "不属于当前用户"},
        {"a link to another folder",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path() / "elsewhere");
             ::chmod((f.parent_path() / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         },
         "无法打开文件夹"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        const fs::path target = home.path() / "zantro";
        c.prepare(target);
        const EngineStart start = WriteAndStartEngine(EngineImage(), QString::fromStdString(target.string()));
        EXPECT_FALSE(start.ok);
        EXPECT_TRUE(start.error.contains(c.message)) << start.error.toStdString();
        EXPECT_FALSE(fs::exists(target / "zantro"));
        EXPECT_FALSE(fs::exists(home.path() / "elsewhere" / "zantro"));
    }
    EXPECT_TRUE(childProcesses().empty());
}

TEST_F(HandOffTest, AFailedHandOffIsShownAndTheLauncherStays) {
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0777);
    StartWindow window;
    window.show();
    MessageBoxScript script{{QMessageBox::Ok, {}}};
    QTest::mouseClick(window.findChild<QToolButton*>("recoverButton"), Qt::LeftButton);
    ASSERT_EQ(script.seen().size(), 1u);
    EXPECT_EQ(script.seen()[0].icon, QMessageBox::Warning);
    EXPECT_TRUE(script.seen()[0].text.contains("可被其他用户写入"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(childProcesses().empty());
}

}  // namespace
