// Reading a found file's bytes a step at a time, on images made by mkfs.fat/mtools, mkntfs/ntfs-3g and
// mkfs.exfat/exfat-fuse: every source gives the same bytes in small steps as the originals the
// builders wrote, a step reads about its budget and never less than one unit, the first bytes of a
// file are its prefix, and a compressed NTFS file is refused before anything is read.

#include "engine/content/file_bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/device/settings.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

class FileBytesTest : public testing_support::EngineTest {
protected:
    FileEntry entry(const std::string& image, const std::string& path) {
        if (m_image != image) {
            m_list.ClearAll();
            platform::DriveCatalogue::instance().clear();
            m_image = image;
            EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath(image)));
            testing_support::ScriptedProgress progress;
            EXPECT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
        }
        const FileEntry* found = findEntryByPath(*m_list.GetFileTable("C:"), path);
        EXPECT_NE(found, nullptr) << path;
        return found != nullptr ? *found : FileEntry{};
    }

    std::string m_image;
    testing_support::RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
};

struct SourceCase {
    const char* image;
    const char* path;
    const char* original;
    std::uint32_t unitBytes;
};

TEST_F(FileBytesTest, SmallStepsGiveTheOriginalBytesOfEverySource) {
    const SourceCase cases[] = {
        {"ui_fat16.img", "/Sizes/Mega1048576.bin", "ui_fat16.orig/Mega1048576.bin", 2048},
        {"recover_ntfs.img", "/Data/fragmented.bin", "recover_fragmented.orig", 4096},
        {"recover_ntfs.img", "/Data/sparse.bin", "recover_sparse.orig", 4096},
        {"exfat.img", "/Docs/deleted.bin", "exfat_deleted.orig", 4096},
        {"recycle_fat.img", "/Docs/report.txt", "recycle_report.orig", 0},  // read in one step
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE(c.path);
        const auto original = readFileBytes(fixturePath(c.original));
        // A copy, as a window keeps: the reader holds nothing of the entry it was opened with.
        FileEntry file = entry(c.image, c.path);
        FileByteReader reader;
        ASSERT_EQ(reader.Open(file, original.size()), FileBytesStatus::kReading);
        file = FileEntry{};
        EXPECT_EQ(reader.fileSize(), original.size());
        std::size_t steps = 0;
        while (reader.status() == FileBytesStatus::kReading && steps < original.size()) {
            (void)reader.Step(1);
            ++steps;
        }
        ASSERT_EQ(reader.status(), FileBytesStatus::kDone);
        EXPECT_EQ(reader.bytes(), original);
        if (c.unitBytes != 0) {
            // A budget of one byte still reads a whole unit: one step per unit.
            EXPECT_EQ(steps, (original.size() + c.unitBytes - 1) / c.unitBytes);
        } else {
            EXPECT_EQ(steps, 1u);
        }
    }
}

TEST_F(FileBytesTest, AStepReadsAboutItsBudgetAndTheFirstBytesAreThePrefix) {
    const auto original = readFileBytes(fixturePath("recover_fragmented.orig"));
    const FileEntry fragmented = entry("recover_ntfs.img", "/Data/fragmented.bin");
    FileByteReader reader;
    ASSERT_EQ(reader.Open(fragmented, original.size()), FileBytesStatus::kReading);
    ASSERT_EQ(reader.Step(10000), FileBytesStatus::kReading);
    // 10000 bytes of 4096-byte clusters take three clusters; then 25 clusters a step, the last cut
    // to the file.
    std::size_t steps = 0;
    FileBytesStatus status = FileBytesStatus::kReading;
    while (status == FileBytesStatus::kReading) {
        status = reader.Step(100000);
        ++steps;
    }
    EXPECT_EQ(steps, (original.size() - 3 * 4096 + 25 * 4096 - 1) / (25 * 4096));
    EXPECT_EQ(reader.bytes(), original);

    for (const std::size_t count :
         {std::size_t{1}, std::size_t{100}, std::size_t{4097}, original.size() + 10}) {
        SCOPED_TRACE(count);
        FileBytesStatus read = FileBytesStatus::kFailed;
        const auto first = ReadFirstBytes(fragmented, count, read);
        ASSERT_EQ(read, FileBytesStatus::kDone);
        EXPECT_EQ(first, std::vector<std::uint8_t>(original.begin(),
                                                   original.begin() + std::min(count, original.size())));
    }
    // A resident value (300 bytes in MFT record 73, as The Sleuth Kit reads it) is in at Open, cut to
    // what was asked.
    testing_support::TempDir dir;
    const std::string icat = dir.file("icat.out");
    ASSERT_EQ(std::system(("icat " + fixturePath("ntfs.img") + " 73 > " + icat).c_str()), 0);
    const auto value = readFileBytes(icat);
    ASSERT_EQ(value.size(), 300u);
    FileByteReader resident;
    EXPECT_EQ(resident.Open(entry("ntfs.img", "/Docs/deleted small.txt"), 10), FileBytesStatus::kDone);
    EXPECT_EQ(resident.bytes(), std::vector<std::uint8_t>(value.begin(), value.begin() + 10));
    EXPECT_EQ(resident.fileSize(), 300u);
}

TEST_F(FileBytesTest, CompressedEmptyAndOutsideTheVolumeAreTold) {
    FileByteReader reader;
    EXPECT_EQ(reader.Open(entry("recover_ntfs.img", "/Packed/compressed.txt"), 100),
              FileBytesStatus::kCompressed);
    EXPECT_TRUE(reader.bytes().empty());

    FileEntry five = entry("search_fat16.img", "/Texts/Five.bin");
    FileEntry empty = five;
    empty.size = 0;
    EXPECT_EQ(reader.Open(empty, 100), FileBytesStatus::kDone);
    EXPECT_TRUE(reader.bytes().empty());
    // A hostile first cluster past the volume's end fails at the read, not before.
    FileEntry outside = five;
    outside.firstUnit = 0xFFFFFFF0;
    ASSERT_EQ(reader.Open(outside, 100), FileBytesStatus::kReading);
    EXPECT_EQ(reader.ReadAll(), FileBytesStatus::kFailed);
    EXPECT_TRUE(reader.bytes().empty());
    // A handle that names no open volume.
    FileEntry closed = five;
    closed.device = kInvalidHandle;
    EXPECT_EQ(reader.Open(closed, 100), FileBytesStatus::kFailed);
}

}  // namespace
