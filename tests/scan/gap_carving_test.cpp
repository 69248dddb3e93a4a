// The deep scan joins pictures and archives that mtools fragmented on a FAT32 volume (a JPEG split by
// a whole JPEG, a progressive JPEG, a PNG, a PowerPoint document, a ZIP archive and a camera's photo
// cut inside its EXIF thumbnail, each cut by other files), and leaves the whole files beside them as
// they are. The Sleuth Kit listed each split file's clusters before the volume was formatted again.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/content/file_bytes.h"
#include "engine/device/settings.h"
#include "engine/filters/type_filter_set.h"
#include "engine/inspect/search.h"
#include "engine/model/file_list.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fileChecksum;
using testing_support::fixturePath;
using testing_support::runCli;
using testing_support::TempDir;

namespace {

struct SplitFile {
    std::string name;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // first cluster, count
};

std::vector<SplitFile> splitFiles() {
    std::ifstream in(fixturePath("split_runs.txt"));
    std::vector<SplitFile> files;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        SplitFile file;
        fields >> file.name;
        std::string run;
        while (fields >> run) {
            const auto colon = run.find(':');
            file.runs.emplace_back(std::stoull(run.substr(0, colon)), std::stoull(run.substr(colon + 1)));
        }
        files.push_back(file);
    }
    return files;
}

// Checksum → how many recovered files have it.
std::map<std::uint64_t, int> recoveredChecksums(const std::filesystem::path& folder) {
    std::map<std::uint64_t, int> sums;
    for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (item.is_regular_file()) {
            ++sums[fileChecksum(item.path().string())];
        }
    }
    return sums;
}

std::string extensionOf(const std::string& name) {
    return name.substr(name.rfind('.'));
}

const char* const kWholeFiles[] = {"whole.jpg", "whole.png", "whole.zip", "notes.txt"};

}  // namespace

TEST(GapCarving, AVolumeScanRecoversSplitFilesByteExactAndShowsTheirTwoRuns) {
    const std::string image = fixturePath("split_fat32.img");
    const std::uint64_t imageSum = fileChecksum(image);
    const std::vector<SplitFile> split = splitFiles();
    ASSERT_EQ(split.size(), 6u);

    TempDir out;
    const auto recovered =
        runCli({"--volume", image, "recover", "C:", "--deep", "--to", out.path().string()});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    const std::map<std::uint64_t, int> sums = recoveredChecksums(out.path());
    for (const SplitFile& file : split) {
        SCOPED_TRACE(file.name);
        ASSERT_EQ(file.runs.size(), 2u);
        EXPECT_EQ(sums.count(fileChecksum(fixturePath("split/" + file.name))), 1u);
    }
    for (const char* whole : kWholeFiles) {
        SCOPED_TRACE(whole);
        EXPECT_EQ(sums.count(fileChecksum(fixturePath(std::string("split/") + whole))), 1u);
    }

    // The list names a joined file by its first cluster and rates it by its structure; the viewer lists
    // the clusters of both pieces, as The Sleuth Kit did.
    const auto listed = runCli({"--volume", image, "--json", "scan", "C:", "--deep"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    for (const SplitFile& file : split) {
        SCOPED_TRACE(file.name);
        const std::string name = "file" + std::to_string(file.runs[0].first) + extensionOf(file.name);
        const auto at = listed.out.find("\"name\":\"" + name + "\"");
        ASSERT_NE(at, std::string::npos) << listed.out;
        const std::string entry = listed.out.substr(at, listed.out.find('}', at) - at);
        EXPECT_NE(entry.find("\"size\":" +
                             std::to_string(std::filesystem::file_size(fixturePath("split/" + file.name)))),
                  std::string::npos)
            << entry;
        EXPECT_NE(entry.find("\"rating\":3"), std::string::npos) << entry;
        const auto folder = entry.find("\"folder\":\"") + 10;
        const std::string path = entry.substr(folder, entry.find('"', folder) - folder) + "/" + name;

        const auto viewed = runCli({"--volume", image, "view", "C:", path, "--deep"});
        ASSERT_EQ(viewed.exitCode, 0) << viewed.err;
        std::string expected;
        for (const auto& [first, count] : file.runs) {
            for (std::uint64_t c = 0; c < count; ++c) {
                expected += std::to_string(first + c) + "\tfree\n";
            }
        }
        EXPECT_EQ(viewed.out.substr(0, expected.size()), expected);
        EXPECT_EQ(viewed.out[expected.size()], '\n');  // the unit list ends there
    }
    EXPECT_EQ(fileChecksum(image), imageSum);
}

// On a disk the joins fall on the deep scan's steps of 16 sectors, which the volume's 8 KiB clusters
// fill exactly.
TEST(GapCarving, ADiskScanJoinsAtItsSteps) {
    TempDir out;
    const auto recovered = runCli(
        {"--disk", fixturePath("split_disk.img"), "recover", "disk0", "--yes", "--to", out.path().string()});
    ASSERT_EQ(recovered.exitCode, 0) << recovered.err;
    const std::map<std::uint64_t, int> sums = recoveredChecksums(out.path());
    for (const SplitFile& file : splitFiles()) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(sums.count(fileChecksum(fixturePath("split/" + file.name))), 1u);
    }
    for (const char* whole : kWholeFiles) {
        SCOPED_TRACE(whole);
        EXPECT_EQ(sums.count(fileChecksum(fixturePath(std::string("split/") + whole))), 1u);
    }
}

// The preview's byte reader and the content search read a joined file along its two runs too.
TEST(GapCarving, ThePreviewAndTheSearchReadAJoinedFileAlongItsRuns) {
    platform::DriveCatalogue::instance().clear();
    platform::resetVolumeFactsCache();
    AppSettings() = Settings{};
    TheTypeFilterSet().SetAllEnabled(true);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(fixturePath("split_disk.img")));
    testing_support::RecordingDialogs dialogs;
    testing_support::ScriptedProgress progress;
    CFileList list{dialogs};
    ASSERT_TRUE(list.BuildFileList(PhysicalDiskKey(0), progress, false, 0, 0));
    FileTable& table = *list.GetFileTable(PhysicalDiskKey(0));

    std::map<std::vector<std::uint8_t>, std::string> originals;
    for (const SplitFile& file : splitFiles()) {
        originals[testing_support::readFileBytes(fixturePath("split/" + file.name))] = file.name;
    }
    std::size_t joined = 0;
    for (std::uint64_t folderId : table.Lookup(kRootId).children) {
        for (std::uint64_t id : table.Lookup(folderId).children) {
            const FileEntry& entry = *table.Find(id);
            if (!entry.hasRuns) {
                continue;
            }
            FileBytesStatus status = FileBytesStatus::kFailed;
            const std::vector<std::uint8_t> bytes = ReadFirstBytes(entry, entry.size, status);
            ASSERT_EQ(status, FileBytesStatus::kDone);
            const auto original = originals.find(bytes);
            ASSERT_NE(original, originals.end()) << entry.name;
            SCOPED_TRACE(original->second);
            ++joined;
            const std::vector<std::uint8_t> tail(bytes.end() - 64, bytes.end());
            EXPECT_TRUE(ContentMatches(entry, BoyerMoore(tail, false)));
        }
    }
    EXPECT_EQ(joined, originals.size());
    platform::DriveCatalogue::instance().clear();
}
