// zantro-cli recover: the printed log and the totals after it, exit statuses, --units and --overwrite,
// and what the system said about a destination or an image, in Chinese with the path named.

#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::runCli;

TEST(RecoverCommand, RecoversTheTreeAndPrintsTheLog) {
    testing_support::TempDir out;
    const std::string image = fixturePath("fat16.img");
    const auto result = runCli({"--volume", image, "recover", "C:", "--to", out.file("all")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The log, then the totals: Docs, Docs/Sub, 照片 and Gone are the folders written.
    EXPECT_EQ(result.out,
              "File Deleted report.txt: Succeeded\r\nFile 删除的照片.jpg: Succeeded\r\n"
              "File ?ONE1.BIN: Succeeded\r\nFile second gone file.txt: Succeeded\r\n"
              "已恢复 4 个文件和 4 个文件夹，共 26.0 KB；失败 0 个，跳过 0 个。目标文件夹：" +
                  out.file("all") + "\n");
    EXPECT_EQ(readFileBytes(out.file("all/Gone/_ONE1.BIN")), readFileBytes(fixturePath("gone1.bin")));
    EXPECT_EQ(readFileBytes(out.file("all/Docs/Sub/Deleted report.txt")),
              readFileBytes(fixturePath("deleted.txt")));

    // Without a terminal an existing target is kept (--overwrite none is the default answer).
    const auto again =
        runCli({"--volume", image, "recover", "C:", "/Gone/?ONE1.BIN", "--to", out.file("all/Gone")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out,
              "File ?ONE1.BIN: Failed\r\n已恢复 0 个文件和 0 个文件夹，共 0 字节；失败 0 个，跳过 1 "
              "个。目标文件夹：" +
                  out.file("all/Gone") + "\n");
    const auto replaced = runCli({"--volume", image, "recover", "C:", "/Gone/?ONE1.BIN", "--to",
                                  out.file("all/Gone"), "--overwrite", "all"});
    EXPECT_EQ(replaced.out,
              "File ?ONE1.BIN: Succeeded\r\n已恢复 1 个文件和 0 个文件夹，共 11.7 KB；失败 0 个，跳过 0 "
              "个。目标文件夹：" +
                  out.file("all/Gone") + "\n");
}

TEST(RecoverCommand, UnitsAndFailures) {
    testing_support::TempDir out;
    const std::string image = fixturePath("scan_fat16.img");
    // A failing single file: the message on standard error, exit status 1.
    auto result = runCli({"--volume", image, "recover", "C:", "/Files/?mpty.txt", "--to", out.path()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("无法恢复该文件，因为它已损坏或不包含数据"), std::string::npos) << result.err;
    // Its log line stays open (the message went to standard error); the totals stand on their own line.
    EXPECT_EQ(
        result.out,
        "File ?mpty.txt: \n已恢复 0 个文件和 0 个文件夹，共 0 字节；失败 1 个，跳过 0 个。目标文件夹：" +
            out.path().string() + "\n");

    // --units writes only the listed clusters of one file.
    const auto json = runCli({"--volume", image, "--json", "scan", "C:"});
    const auto at = json.out.find(R"("name":"?ntact.bin")");
    ASSERT_NE(at, std::string::npos);
    const auto unitAt = json.out.find(R"("firstUnit":)", at) + 12;
    const std::uint64_t first = std::stoull(json.out.substr(unitAt));
    result = runCli({"--volume", image, "recover", "C:", "/Files/?ntact.bin", "--to", out.file("units"),
                     "--units", std::to_string(first + 4)});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(std::filesystem::file_size(out.file("units/_ntact.bin")), 9000u - 4 * 2048u);

    struct Row {
        std::vector<std::string> args;
        const char* message;
    };
    const std::vector<Row> usage = {
        {{"--volume", image, "recover", "C:"}, "recover needs --to DIR"},
        {{"--volume", image, "recover", "C:", "--to", out.path(), "--units", "1-x", "/Files/?ntact.bin"},
         "--units"},
        {{"--volume", image, "recover", "C:", "--to", out.path(), "--units", "5"}, "exactly one file"},
        {{"--volume", image, "recover", "C:", "--to", out.path(), "--overwrite", "maybe"},
         "ask, all or none"},
    };
    for (const auto& row : usage) {
        SCOPED_TRACE(row.message);
        const auto r = runCli(row.args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(row.message), std::string::npos) << r.err;
    }
    result = runCli({"--volume", image, "recover", "C:", "/No/such/file", "--to", out.path()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("nothing found at /No/such/file"), std::string::npos);
}

// Errors a user meets on the command line name the file or folder in Chinese; the system's own text
// follows in brackets.
TEST(RecoverCommand, SystemErrorsAreToldInChinese) {
    testing_support::TempDir dir;
    const std::string empty = dir.file("empty.img");
    std::ofstream(empty).close();
    // Tests run as root, who may write anywhere: a read-only bind mount makes a folder read-only.
    const std::string readOnly = dir.file("ro");
    std::filesystem::create_directory(readOnly);
    ASSERT_EQ(mount(readOnly.c_str(), readOnly.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount(nullptr, readOnly.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    const std::string image = fixturePath("fat16.img");
    struct Row {
        std::vector<std::string> args;
        std::string message;
    };
    const Row rows[] = {
        {{"--disk", dir.file("missing.img"), "drives"},
         "cannot attach disk " + dir.file("missing.img") + ": 找不到“" + dir.file("missing.img") +
             "” (No such file or directory)"},
        {{"--disk", empty, "drives"},
         "“" + empty + "”中没有可读取的数据：映像文件是空的，或者设备已被移除 (No such device or address)"},
        {{"--volume", image, "recover", "C:", "/Docs", "--to", readOnly + "/out"},
         "“" + readOnly + "/out”位于只读的磁盘上，无法写入 (Read-only file system)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        const auto result = runCli(row.args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(umount(readOnly.c_str()), 0);
}
