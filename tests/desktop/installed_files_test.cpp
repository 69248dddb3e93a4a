// Where the programs find their files: beside the program (the build tree), then in share/zantro next
// to its folder (installed), then in the folder the launcher hands on; never elsewhere.
#include "desktop/installed_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tests/support/test_support.h"

namespace {

void makeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
}

TEST(InstalledFilesTest, FirstOfTheThreePlacesThatHoldsTheFile) {
    const QString beside = QCoreApplication::applicationDirPath();
    const QString shared = QDir::cleanPath(beside + "/../share/zantro");
    testing_support::TempDir handedOn;
    const QString handed = QString::fromStdString(handedOn.path().string());
    qputenv(kDataFolderVariable, handed.toLocal8Bit());
    EXPECT_EQ(DataFolders(), QStringList({beside, shared, handed}));

    // A name of this run only, so that nothing else in the build tree can answer.
    const QString name = QString("installed-files-test-%1/page.html").arg(::getpid());
    struct Case {
        const char* what;
        QStringList holders;
        QString expected;
    } const cases[] = {
        {"nowhere", {}, {}},
        {"handed on only", {handed}, handed},
        {"installed and handed on", {shared, handed}, shared},
        {"everywhere", {beside, shared, handed}, beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& folder : c.holders) {
            makeFile(folder + '/' + name);
        }
        EXPECT_EQ(DataFolderHolding(name), c.expected);
        EXPECT_EQ(InstalledFile(name), c.expected.isEmpty() ? QString() : c.expected + '/' + name);
        for (const QString& folder : {beside, shared, handed}) {
            QDir(folder + '/' + QFileInfo(name).path()).removeRecursively();
        }
    }
    // Only what this test made: the folders are removed when empty.
    QDir().rmdir(shared);
    QDir().rmdir(QDir::cleanPath(shared + "/.."));

    // A relative folder handed on is not used: it would depend on where the program was started.
    qputenv(kDataFolderVariable, "relative/folder");
    EXPECT_EQ(DataFolders(), QStringList({beside, shared}));
    qunsetenv(kDataFolderVariable);
}

}  // namespace
