// zantro-cli scan: the printed tree, its JSON form and the exit statuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::runCli;

TEST(ScanCommand, PrintsTheTreeWithTheFileListTexts) {
    const std::string image = fixturePath("fat32.img");
    const auto text = runCli({"--volume", image, "scan", "C:"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("/Docs/Sub/Deleted report.txt\t8.8 KB\t已删除的文件 (TXT)\t14/11/2023  22:13\t可能较好\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("/Gone\t\t已删除的文件夹\t14/11/2023  22:13\t\n"), std::string::npos);
    EXPECT_NE(text.out.find("/Gone/?ONE1.BIN\t11.7 KB\t已删除的文件 (BIN)"), std::string::npos);
    EXPECT_EQ(text.out.find("KEEP.BIN"), std::string::npos);  // existing files are not listed

    const auto json = runCli({"--volume", image, "--json", "scan", "c:"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(json.out.rfind(R"({"drive":"c:","entries":[)", 0), 0u);
    EXPECT_NE(json.out.find(R"({"path":"/Gone/second gone file.txt","name":"second gone file.txt",)"),
              std::string::npos);
    EXPECT_NE(json.out.find(R"("folder":"/Gone","isFolder":false,"deleted":true,"size":1500,"rating":3,"ratingText":"可能较好","source":0,)"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("modified":"2023-11-14T22:13:20"})"), std::string::npos);
    // A folder says so: "folder" stays the path of the folder that holds the entry.
    EXPECT_NE(json.out.find(R"({"path":"/Gone","name":"Gone","id":)"), std::string::npos);
    EXPECT_NE(json.out.find(R"("folder":"/","isFolder":true,"deleted":true,"size":0,)"), std::string::npos);

    // Global options after the command mean the same, as people type them.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--volume", image, "scan", "c:", "--json"},
          std::vector<std::string>{"scan", "c:", "--volume", image, "--json"}}) {
        const auto after = runCli(args);
        EXPECT_EQ(after.exitCode, 0) << after.err;
        EXPECT_EQ(after.out, json.out);
    }
}

// An NTFS folder whose record holds a zero time: an empty date cell and JSON "modified" null.
TEST(ScanCommand, AZeroTimeIsNoTime) {
    const auto json = runCli({"--volume", fixturePath("edge_times.img"), "--json", "scan", "C:"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find(R"({"path":"/Zero","name":"Zero",)"), std::string::npos);
    EXPECT_NE(json.out.find(R"("isFolder":true,"deleted":false,"size":0,"rating":0,"ratingText":"","source":1,"firstUnit":0,"modified":null})"),
              std::string::npos)
        << json.out;
    const auto text = runCli({"--volume", fixturePath("edge_times.img"), "scan", "C:"});
    EXPECT_NE(text.out.find("/Zero\t\t文件夹\t\t\n"), std::string::npos) << text.out;
}

TEST(ScanCommand, NtfsEntriesAreRatedWhenPrinted) {
    const auto json = runCli({"--volume", fixturePath("ntfs.img"), "--json", "scan", "C:"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find(R"("path":"/Docs/deleted.bin","name":"deleted.bin",)"), std::string::npos);
    EXPECT_NE(json.out.find(R"("deleted":true,"size":30000,"rating":3,"ratingText":"可能较好","source":1,"firstUnit":0,)"),
              std::string::npos)
        << json.out;
}

TEST(ScanCommand, Failures) {
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    const std::string image = fixturePath("fat12.img");
    const std::vector<Row> rows = {
        {{"--volume", image, "scan", "Q:"}, 1, "无法打开驱动器 Q:\n找不到“Q:” (No such file or directory)"},
        {{"--volume", image, "scan"}, 2, "scan needs a drive"},
        {{"--volume", image, "scan", "C"}, 2, "not a drive: C"},
        {{"--volume", image, "scan", "C:", "D:"}, 2, "one drive"},
        {{"--volume", image, "scan", "C:", "--range", "5:3"}, 2, "--range takes FIRST:END"},
        {{"--volume", image, "scan", "C:", "--bogus"}, 2, "unknown scan option"},
        {{"--volume", image, "scan", "C:", "--bogus", "--json"}, 2, "Try 'zantro-cli --help'"},
        {{"--volume", fixturePath("mbr.img"), "scan", "C:"}, 1,
         "mbr.img: it holds a partition table: attach it with --disk"},
        // Without a terminal the physical-scan question takes its safe answer, No.
        {{"--disk", image, "scan", "disk0"}, 1, "the disk scan was not confirmed"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const auto result = runCli(row.args);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
}

TEST(ScanCommand, CtrlCKeepsThePartialResult) {
    // The lost-files disk followed by 4 GiB of (sparse) empty space, so the scan is still running when
    // Ctrl+C comes: what was found so far is printed, and the exit status is 0.
    testing_support::TempDir dir;
    const std::string big = dir.file("big.img");
    std::filesystem::copy_file(fixturePath("deep_disk.img"), big);
    std::filesystem::resize_file(big, std::uintmax_t{4} << 30);
    const auto whole = runCli({"--disk", fixturePath("deep_disk.img"), "scan", "disk0", "--yes"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const auto interrupted = runCli({"--disk", big, "scan", "disk0", "--yes"}, 0);
    EXPECT_EQ(interrupted.exitCode, 0) << interrupted.err;
    // Every entry printed is one the whole disk's scan finds too.
    std::size_t start = 0;
    while (start < interrupted.out.size()) {
        const auto end = interrupted.out.find('\n', start);
        const std::string line = interrupted.out.substr(start, end - start);
        const auto tab = line.find('\t');
        EXPECT_NE(whole.out.find(line.substr(0, tab) + "\t"), std::string::npos) << line;
        start = end + 1;
    }
}

TEST(ScanCommand, DeepScanTypesFromTheListAndTheSettings) {
    const auto types = runCli({"--json", "types"});
    ASSERT_EQ(types.exitCode, 0) << types.err;
    EXPECT_NE(types.out.find(R"({"index":21,"extension":"zip",)"), std::string::npos) << types.out;
    EXPECT_NE(types.out.find(R"({"index":22,"extension":"png","description":"PNG 图像","category":"图像和数码相机"})"),
              std::string::npos)
        << types.out;
    EXPECT_NE(types.out.find(R"("extension":"mp4","description":"MP4 和 MOV 视频音频","category":"音乐和视频")"),
              std::string::npos);

    // The lost files of a reformatted volume; a settings file that switches PNG off for every scan.
    const std::string image = fixturePath("deep_fat32.img");
    const std::string settings = "[General]\nDeepScanPng=0\nDeepScanGif=1\n";
    const auto all = testing_support::runCliWithSettings({"--volume", image, "scan", "C:", "--deep"}, settings);
    const auto listed = testing_support::runCliWithSettings(
        {"--volume", image, "scan", "C:", "--deep", "--types", "png,sqlite"}, settings);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    EXPECT_EQ(all.out.find("/PNG 图像"), std::string::npos);
    EXPECT_NE(all.out.find("/GIF 图像/"), std::string::npos);
    EXPECT_NE(all.out.find("/MP4 和 MOV 视频音频/file"), std::string::npos);
    EXPECT_NE(all.out.find(".docx\t"), std::string::npos);  // a ZIP named by what it holds
    // Types named on the command line are scanned whatever the settings say.
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find("/PNG 图像/file"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("/SQLite 数据库/file"), std::string::npos);
    EXPECT_EQ(listed.out.find("/GIF 图像"), std::string::npos);
}
