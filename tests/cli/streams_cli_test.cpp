// zantro-cli on the named data streams of deleted NTFS files: scan prints them beside their file and
// --json marks them with "stream"; recover and view take a stream by its "file:stream" path.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::runCli;

TEST(StreamsCommand, ScanListsAndMarksStreams) {
    const std::string image = fixturePath("ntfs_streams.img");
    const auto text = runCli({"--volume", image, "scan", "C:"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // A stream's type is its own name's: "secret" has no extension, "Zone.Identifier" has one.
    EXPECT_NE(text.out.find("/Docs/notes.txt:secret\t40 字节\t已删除的文件\t"), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("/Docs/notes.txt:big\t19.5 KB\t已删除的文件\t"), std::string::npos);
    EXPECT_NE(text.out.find("/Docs/empty.txt:Zone.Identifier\t26 字节\t已删除的文件 (IDENTIFIER)\t"),
              std::string::npos);
    EXPECT_NE(text.out.find("/Docs/notes.txt\t300 字节\t已删除的文件 (TXT)\t"), std::string::npos);
    EXPECT_EQ(text.out.find("keep.txt"), std::string::npos);

    const auto json = runCli({"--volume", image, "--json", "scan", "C:"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find(R"({"path":"/Docs/notes.txt:secret","name":"notes.txt:secret",)"),
              std::string::npos);
    EXPECT_NE(json.out.find(R"("size":40,"rating":3,"ratingText":"可能较好","source":1,"firstUnit":0,)"),
              std::string::npos);
    EXPECT_NE(json.out.find(R"(,"stream":"secret"})"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"(,"stream":"Zone.Identifier"})"), std::string::npos);
    EXPECT_NE(json.out.find(R"(,"stream":"note"})"), std::string::npos);
    // Ordinary entries carry no stream field: one per stream entry, 16 in all.
    std::size_t streams = 0;
    for (auto at = json.out.find(R"("stream":)"); at != std::string::npos;
         at = json.out.find(R"("stream":)", at + 1)) {
        ++streams;
    }
    EXPECT_EQ(streams, 16u);
    const auto file = json.out.find(R"({"path":"/Docs/notes.txt","name":"notes.txt",)");
    ASSERT_NE(file, std::string::npos);
    EXPECT_EQ(json.out.substr(file, json.out.find('}', file) - file).find("stream"), std::string::npos);
}

TEST(StreamsCommand, RecoverAndViewTakeAStreamByItsPath) {
    const std::string image = fixturePath("ntfs_streams.img");
    testing_support::TempDir out;
    const auto result =
        runCli({"--volume", image, "recover", "C:", "/Docs/notes.txt:big", "--to", out.path()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("File notes.txt:big: Succeeded"), std::string::npos) << result.out;
    EXPECT_EQ(testing_support::readFileBytes(out.file("notes.txt_big")),
              testing_support::readFileBytes(fixturePath("streams_big.orig")));

    // The stream's five clusters, all free, then the first one's bytes: the stream's first bytes.
    const auto clusters = runCli({"--volume", image, "view", "C:", "/Docs/notes.txt:big"});
    ASSERT_EQ(clusters.exitCode, 0) << clusters.err;
    const std::string list = clusters.out.substr(0, clusters.out.find("\n\n") + 1);
    std::size_t free = 0;
    for (auto at = list.find("\tfree\n"); at != std::string::npos; at = list.find("\tfree\n", at + 1)) {
        ++free;
    }
    EXPECT_EQ(free, 5u) << clusters.out;
    EXPECT_EQ(list.find("used"), std::string::npos);
    const auto original = testing_support::readFileBytes(fixturePath("streams_big.orig"), 0, 16);
    std::string row = "0000 ";
    for (const std::uint8_t byte : original) {
        char pair[4];
        std::snprintf(pair, sizeof pair, " %02X", byte);
        row += pair;
    }
    EXPECT_NE(clusters.out.find(row), std::string::npos) << clusters.out;
    // A resident stream is dumped at once.
    const auto resident = runCli({"--volume", image, "view", "C:", "/Docs/empty.txt:Zone.Identifier"});
    ASSERT_EQ(resident.exitCode, 0) << resident.err;
    EXPECT_EQ(
        resident.out.rfind("0000  5B 5A 6F 6E 65 54 72 61 6E 73 66 65 72 5D 0D 0A  [ZoneTransfer]..\n", 0),
        0u)
        << resident.out;
}
