// zantro-cli's global options and the drives command, run as a separate process.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::runCli;

// The volumes of the --disk image come first, as C:, D: and E:, and the --volume image after them
// as F:, whose disk is null.
TEST(DrivesCommand, ListsVolumesInAttachmentOrder) {
    const std::string mbr = fixturePath("mbr.img");
    const auto before = testing_support::fileChecksum(mbr);
    const auto result = runCli({"--disk", mbr, "--volume", fixturePath("fat12.img"), "--json", "drives"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    for (const char* expected : {
             R"({"drive":"C:","size":20971520,"fileSystem":"FAT","label":"FAT16VOL","partitionType":6,"disk":"disk0")",
             R"({"drive":"D:","size":74448896,"fileSystem":"FAT32","label":"FAT32VOL","partitionType":12,"disk":"disk0")",
             R"({"drive":"E:","size":16777216,"fileSystem":"NTFS","label":"NTFSVOL","partitionType":7,"disk":"disk0")",
             R"({"drive":"F:","size":1474560,"fileSystem":"FAT","label":"ZANTRO","partitionType":1,"disk":null)",
             R"({"name":"disk0","size":117440512,"sectorSize":512,"sectors":229376,"model":"mbr.img")"}) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
    // Attaching and listing must not write to the image.
    EXPECT_EQ(testing_support::fileChecksum(mbr), before);

    // In the text form the partition type byte is printed in hex. 0x0C is the 12 that the JSON
    // form gives for FAT32.
    const auto text = runCli({"--disk", fixturePath("gpt.img"), "drives"});
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("C:     FAT32"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("0x0C"), std::string::npos);
    EXPECT_NE(text.out.find("D:     NTFS"), std::string::npos);
}

TEST(DrivesCommand, UsageAndFailureExitCodes) {
    struct Row {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    };
    // Usage mistakes end with status 2, and failures to open a disk or volume with status 1.
    const std::vector<Row> rows = {
        {{}, 2, "no command"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"--bogus", "drives"}, 2, "unknown option"},
        {{"--disk"}, 2, "needs a value"},
        {{"--oem-codepage", "NOPE", "--volume", "x", "drives"}, 2, "unknown code page"},
        {{"--disk", "/nonexistent.img", "drives"}, 1, "cannot attach disk /nonexistent.img"},
        {{"--volume", "/nonexistent.img", "drives"}, 1, "cannot attach volume"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message);
        const auto result = runCli(row.args);
        EXPECT_EQ(result.exitCode, row.exitCode);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
    EXPECT_EQ(runCli({"--help"}).exitCode, 0);
}

TEST(DrivesCommand, TraceOptionWritesTheTraceFile) {
    testing_support::TempDir dir;
    const std::string trace = dir.file("t.log");
    const auto result = runCli({"--trace", trace, "--disk", fixturePath("mbr.img"), "drives"});
    ASSERT_EQ(result.exitCode, 0);
    const auto bytes = testing_support::readFileBytes(trace);
    const std::string text(bytes.begin(), bytes.end());
    // 30 is the length of the expected first trace line, including its CRLF ending.
    EXPECT_EQ(text.substr(0, 30), " RAW INFO  RAW_OpenDevice(0)\r\n");
}
