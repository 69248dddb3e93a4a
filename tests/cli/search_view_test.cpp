// zantro-cli search and view: printed results, the unit list and hex dump, the same unit numbers for
// recover --units, and the usage errors.

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::runCli;

namespace {

// The first unit number view lists for a file.
std::uint64_t firstUnit(const std::string& viewOutput) {
    // Reads the decimal number before the first tab, so it expects view's output to open with a
    // unit line such as "123\tfree". std::stoull throws if the output does not start with a digit.
    return std::stoull(viewOutput.substr(0, viewOutput.find('\t')));
}

TEST(SearchCommand, PrintsTheResultsWithTheirFolders) {
    const std::string image = fixturePath("search_fat16.img");
    // The image's checksum is taken before any search and compared at the end, so none of the
    // searches below may change the image file.
    const auto before = testing_support::fileChecksum(image);
    const auto text =
        runCli({"--volume", image, "search", "C:", "--text", "NEEDLE-ACROSS-THE-EDGE", "--case"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The whole of stdout is compared. Exactly one tab-separated result line means the text search
    // found only Cross.txt.
    EXPECT_EQ(text.out, "/Texts/Cross.txt\t7.8 KB\t已删除的文件 (TXT)\t14/11/2023  22:13\t可能较好\n");
    // The count summary goes to stderr, which leaves stdout holding result lines only.
    EXPECT_NE(text.err.find("Search(1): 找到 1 个文件"), std::string::npos);

    const auto sized = runCli({"--volume", image, "search", "C:", "--in", "/Bin", "--max-kb", "10"});
    EXPECT_NE(sized.out.find("/Bin/Size10k.bin\t"), std::string::npos) << sized.out;
    // The size limit is checked from both sides: Size10k.bin is listed, while no name containing
    // Size10k1 appears.
    EXPECT_EQ(sized.out.find("Size10k1"), std::string::npos);

    const auto dated = runCli({"--volume", image, "search", "C:", "--name", "[!a-c]*.TXT", "--from",
                               "2023-11-14T22:13", "--to", "2023-11-14T22:14"});
    // A find result of 0 means Full.txt is the first line. Name matching ignores case here: ".TXT"
    // matches Full.txt, and "[!a-c]" rules out Cross.txt even though its time falls inside the
    // window.
    EXPECT_EQ(dated.out.find("/Texts/Full.txt\t"), 0u) << dated.out;
    EXPECT_EQ(dated.out.find("Cross"), std::string::npos);
    const auto later =
        runCli({"--volume", image, "search", "C:", "--from", "2023-11-14T22:14", "--to", "2024-01-01"});
    // A search that finds nothing prints nothing at all on stdout, not even an empty line.
    EXPECT_EQ(later.out, "");

    const auto json =
        runCli({"--volume", image, "--json", "search", "C:", "--hex", "4D5A", "--in", "\\Bin\\"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_EQ(
        json.out.rfind(R"x({"drive":"C:","search":"Search(1)","entries":[{"path":"/Bin/Program.exe",)x", 0),
        0u)
        << json.out;
    EXPECT_NE(json.out.find(R"x("folder":"/Bin","isFolder":false,)x"), std::string::npos) << json.out;
    EXPECT_EQ(testing_support::fileChecksum(image), before);
}

TEST(SearchCommand, UsageAndFailures) {
    const std::string image = fixturePath("search_fat16.img");
    // Each case gives the arguments, the expected exit code and a piece of text that stderr must
    // contain.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* err;
    };
    const Case cases[] = {
        {{"--volume", image, "search", "C:", "--min-kb", "1", "--max-kb", "2"}, 2, "not both"},
        {{"--volume", image, "search", "C:", "--text", "a", "--hex", "41"}, 2, "not both"},
        {{"--volume", image, "search", "C:", "--hex", "4G"}, 2, "--hex takes hex digits"},
        {{"--volume", image, "search", "C:", "--from", "2023-01-01"}, 2, "go together"},
        {{"--volume", image, "search", "C:", "--from", "yesterday", "--to", "2023-01-01"}, 2, "--from takes"},
        {{"--volume", image, "search", "disk0"}, 2, "not on physical disks"},
        {{"--volume", image, "search", "C:", "--in", "/Nowhere"}, 1, "路径无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.err);
        const auto result = runCli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

TEST(ViewCommand, ListsUnitsAndDumpsTheChosenOne) {
    const std::string image = fixturePath("search_fat16.img");
    const auto list = runCli({"--volume", image, "view", "C:", "/Texts/Five.bin"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const std::uint64_t first = firstUnit(list.out);
    // The file's two units are taken as consecutive cluster numbers.
    const std::string second = std::to_string(first + 1);
    EXPECT_EQ(
        list.out.rfind(std::to_string(first) + "\tfree\n" + second + "\tfree\n\n数据查看器: 正在显示簇 " +
                           std::to_string(first) +
                           "\n0000  4C 69 6E 65 20 31 20 6F 66 20 73 65 65 64 20 37  Line 1 of seed 7\n",
                       0),
        0u)
        << list.out;

    // The second cluster shows the file's last 904 bytes: 56 full rows and one of 8 bytes.
    const auto unit = runCli({"--volume", image, "view", "C:", "/Texts/Five.bin", "--unit", second});
    ASSERT_EQ(unit.exitCode, 0) << unit.err;
    const auto original = readFileBytes(fixturePath("search_five.orig"));
    // The second cluster starts at byte 4096. Its last row is at offset 0x380 = 896, so it holds
    // file bytes 4096 + 896 = 4992 through 4999: 56 rows × 16 + 8 = 904 bytes.
    char lastRow[64];
    std::snprintf(lastRow, sizeof lastRow, "\n0380  %02X %02X %02X %02X %02X %02X %02X %02X", original[4992],
                  original[4993], original[4994], original[4995], original[4996], original[4997],
                  original[4998], original[4999]);
    EXPECT_NE(unit.out.find(lastRow), std::string::npos) << unit.out;
    // There is no row at 0x390 = 912, so the dump stops at the file's end rather than filling the
    // rest of the cluster.
    EXPECT_EQ(unit.out.find("\n0390"), std::string::npos);

    // recover --units takes the same numbers: only the second cluster's 904 bytes are written.
    testing_support::TempDir out;
    const auto recovered = runCli(
        {"--volume", image, "recover", "C:", "/Texts/Five.bin", "--to", out.file("r"), "--units", second});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    // The recovered file is the original from byte 4096 on, the same cluster view showed as unit
    // `second`.
    EXPECT_EQ(readFileBytes(out.file("r/Five.bin")),
              std::vector<std::uint8_t>(original.begin() + 4096, original.end()));
}

TEST(ViewCommand, UsedClustersResidentFilesAndErrors) {
    const auto partly =
        runCli({"--volume", fixturePath("scan_fat16.img"), "view", "C:", "/Files/?artly.bin"});
    ASSERT_EQ(partly.exitCode, 0) << partly.err;
    // The clusters a later file took are marked used; they all come before the free ones.
    EXPECT_EQ(partly.out.rfind(std::to_string(firstUnit(partly.out)) + "\tused\n", 0), 0u);
    // The last used line comes before the first free line, so used units never follow free ones.
    EXPECT_LT(partly.out.rfind("\tused\n"), partly.out.find("\tfree\n"));
    EXPECT_NE(partly.out.find("\tfree\n"), std::string::npos);

    const auto resident =
        runCli({"--volume", fixturePath("ntfs.img"), "view", "C:", "/Docs/deleted small.txt"});
    ASSERT_EQ(resident.exitCode, 0) << resident.err;
    EXPECT_EQ(
        resident.out.rfind("0000  4C 69 6E 65 20 31 20 6F 66 20 73 65 65 64 20 31  Line 1 of seed 1\n", 0),
        0u)
        << resident.out;
    // A resident file has no clusters: its bytes are dumped at once and no unit list is printed.
    EXPECT_EQ(resident.out.find("\tfree"), std::string::npos);

    const std::string image = fixturePath("search_fat16.img");
    // A missing path and a --unit that is not a number are argument errors (2).
    EXPECT_EQ(runCli({"--volume", image, "view", "C:"}).exitCode, 2);
    EXPECT_EQ(runCli({"--volume", image, "view", "C:", "/Texts/Five.bin", "--unit", "x"}).exitCode, 2);
    // Unit 1 is not one of the file's units, so view fails with 1 rather than a usage error.
    const auto missing = runCli({"--volume", image, "view", "C:", "/Texts/Five.bin", "--unit", "1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("has no unit 1"), std::string::npos);
    // A folder cannot be viewed. The path resolves, but view fails with 1.
    EXPECT_EQ(runCli({"--volume", image, "view", "C:", "/Texts"}).exitCode, 1);
}

}  // namespace
