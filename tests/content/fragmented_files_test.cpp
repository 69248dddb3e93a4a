// Deleted files that were written around live ones (fatruns_fat.img by mtools, fatruns_exfat.img by
// exfat-fuse): the clusters chosen for each, what the cluster view lists, and the bytes the preview,
// recovery and the content search read, against the originals and The Sleuth Kit's icat.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "engine/content/exfat_data.h"
#include "engine/content/fat_data.h"
#include "engine/device/settings.h"
#include "engine/inspect/file_viewer.h"
#include "engine/inspect/search.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "engine/recover/recovery_writer.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

// icat's bytes of each deleted file fls lists at the root, by name.
std::map<std::string, std::vector<std::uint8_t>> icatByName(const std::string& image) {
    std::map<std::string, std::vector<std::uint8_t>> bytes;
    std::istringstream lines(testing_support::commandOutput("fls -d '" + image + "'"));
    for (std::string line; std::getline(lines, line);) {
        // "r/r * 8:	Holiday photo.jpg"
        const std::size_t star = line.find("* ");
        const std::size_t colon = line.find(":\t");
        if (star != std::string::npos && colon != std::string::npos) {
            const std::string inode = line.substr(star + 2, colon - star - 2);
            bytes[line.substr(colon + 2)] = testing_support::commandBytes("icat '" + image + "' " + inode);
        }
    }
    return bytes;
}

struct Expected {
    const char* name;
    RunChoice choice;
    bool asOriginal;  // recovered as written (the overwritten one is not)
};

class FragmentedFilesTest : public testing_support::EngineTest,
                            public ::testing::WithParamInterface<const char*> {
protected:
    testing_support::RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
};

// How each deleted file's run was chosen; the design's rating stays that of the consecutive clusters.
TEST_P(FragmentedFilesTest, ChosenClustersAreViewedPreviewedAndRecovered) {
    const std::string image = fixturePath(GetParam());
    const bool exfat = std::string(GetParam()).find("exfat") != std::string::npos;
    const auto checksum = testing_support::fileChecksum(image);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    testing_support::ScriptedProgress progress;
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
    FileTable& table = *m_list.GetFileTable("C:");

    std::vector<Expected> expected = {
        {"Holiday photo.jpg", RunChoice::kSkippingByContent, true},
        {"Slides for Monday.pptx", RunChoice::kSkippingByContent, true},
        {"Measurements.bin", RunChoice::kSkippingOtherFiles, true},
    };
    if (!exfat) {
        expected.push_back({"Overwritten.txt", RunChoice::kConsecutive, false});
    }
    const auto icat = icatByName(image);
    for (const Expected& file : expected) {
        SCOPED_TRACE(file.name);
        FileEntry* entry = findEntryByPath(table, std::string("/") + file.name);
        ASSERT_NE(entry, nullptr);
        const auto original = readFileBytes(fixturePath(std::string("fatruns/") + file.name));

        std::vector<ClusterRun> runs;
        RunChoice choice = RunChoice::kConsecutive;
        if (exfat) {
            ExfatFileData data;
            ASSERT_EQ(ReadExfatFileData(*entry, data), ExfatDataStatus::kOk);
            choice = data.choice;
            for (const ExfatRun& run : data.runs) {
                runs.push_back({run.firstCluster, run.count});
            }
        } else {
            const DeletedFileRuns chosen = FatFileRuns(*entry);
            choice = chosen.choice;
            runs = chosen.runs;
            // Some of the consecutive clusters are in use: "不良", however the run was chosen.
            EXPECT_EQ(entry->rating, kChancePoor);
        }
        EXPECT_EQ(choice, file.choice);
        EXPECT_EQ(runs.size(), SkipsUsedClusters(file.choice) ? 2u : 1u);

        // The cluster view lists the chosen clusters: free ones only where the used were skipped.
        FileViewer viewer;
        ASSERT_TRUE(viewer.Open(*entry, m_dialogs));
        EXPECT_EQ(viewer.skipsUsedClusters(), SkipsUsedClusters(file.choice));
        std::vector<std::uint64_t> listed;
        bool allFree = true;
        for (const UnitRecord& unit : viewer.units()) {
            listed.push_back(unit.number);
            allFree = allFree && unit.isFree;
        }
        EXPECT_EQ(listed, ClustersOf(runs, UINT64_MAX));
        EXPECT_EQ(allFree, SkipsUsedClusters(file.choice));

        testing_support::TempDir single;
        m_dialogs.folders = {single.path().string()};
        const RecoveryOutcome outcome = RecoverSelected(m_list, {entry}, nullptr, m_dialogs, progress);
        ASSERT_FALSE(outcome.anyFailed) << outcome.log;
        const auto recovered = readFileBytes(single.file(file.name));
        EXPECT_EQ(recovered == original, file.asOriginal);
        if (file.asOriginal) {
            EXPECT_EQ(recovered, icat.at(file.name));  // The Sleuth Kit also skips the clusters in use
        }
        // The content search reads the same clusters: the last bytes lie past any skipped ones.
        const std::vector<std::uint8_t> tail(original.end() - 64, original.end());
        EXPECT_TRUE(ContentMatches(*entry, BoyerMoore(tail, false)));
        if (IsPictureName(file.name)) {
            std::vector<std::uint8_t> picture;
            ASSERT_TRUE(ReadPicture(*entry, picture, m_dialogs));
            EXPECT_EQ(picture, original);
        }
    }
    EXPECT_EQ(testing_support::fileChecksum(image), checksum);
}

INSTANTIATE_TEST_SUITE_P(MtoolsAndExfatFuse, FragmentedFilesTest,
                         ::testing::Values("fatruns_fat.img", "fatruns_exfat.img"));

}  // namespace
