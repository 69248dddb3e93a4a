// The facts the preview pane shows beside a file or folder, on images made by mkfs.fat/mtools and
// mkntfs/ntfs-3g: how many of a deleted file's clusters later files took, and what a folder holds.

#include <gtest/gtest.h>

#include "engine/device/settings.h"
#include "engine/inspect/folder_counts.h"
#include "engine/inspect/used_units.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;

namespace {

class PreviewFactsTest : public testing_support::EngineTest {
protected:
    FileTable& scan(const std::string& image) {
        m_list.ClearAll();
        platform::DriveCatalogue::instance().clear();
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath(image)));
        testing_support::ScriptedProgress progress;
        EXPECT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
        return *m_list.GetFileTable("C:");
    }
    static const FileEntry& at(FileTable& table, const std::string& path) {
        const FileEntry* found = findEntryByPath(table, path);
        EXPECT_NE(found, nullptr) << path;
        static const FileEntry none;
        return found != nullptr ? *found : none;
    }

    testing_support::RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
};

TEST_F(PreviewFactsTest, UsedClustersAreThoseALaterFileTook) {
    FileTable& fat = scan("scan_fat16.img");
    // partly.bin (40000 bytes, 2048-byte clusters) lost its first six clusters to reuser.bin, written
    // after it was deleted; intact.bin lost none.
    const auto partly = CountUsedUnits(at(fat, "/Files/?artly.bin"));
    ASSERT_TRUE(partly.has_value());
    EXPECT_EQ(partly->units, 20u);
    EXPECT_EQ(partly->used, 6u);
    const FileEntry& intact = at(fat, "/Files/?ntact.bin");
    const auto whole = CountUsedUnits(intact);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->units, (intact.size + 2047) / 2048);
    EXPECT_EQ(whole->used, 0u);
    // An empty file has no units to count, and nothing was shown to anyone.
    EXPECT_FALSE(CountUsedUnits(at(fat, "/Files/?mpty.txt")).has_value());
    EXPECT_TRUE(m_dialogs.messages.empty());

    // A resident NTFS file lives in its record: no clusters.
    const auto resident = CountUsedUnits(at(scan("ntfs.img"), "/Docs/deleted small.txt"));
    ASSERT_TRUE(resident.has_value());
    EXPECT_EQ(resident->units, 0u);
}

TEST_F(PreviewFactsTest, FolderCountsAreItsOwnChildren) {
    FileTable& ui = scan("ui_fat16.img");
    const FolderCounts sizes = CountFolder(ui, at(ui, "/Sizes"), true);
    // A basic scan lists the five deleted files, not the kept one.
    EXPECT_EQ(sizes.files, 5u);
    EXPECT_EQ(sizes.deletedFiles, 5u);
    EXPECT_EQ(sizes.folders, 0u);
    EXPECT_EQ(sizes.fileBytes, 1023u + 1024u + 1048576u + 3000u + 700u);

    // The root: three deleted texts; Sizes, Quiet (nothing deleted below it), Pictures, Damaged, Notes
    // and the deleted Gone; never the root's own entry.
    const FileEntry& root = *ui.Find(kRootId);
    const FolderCounts all = CountFolder(ui, root, true);
    EXPECT_EQ(all.files, 3u);
    EXPECT_EQ(all.folders, 6u);
    EXPECT_EQ(all.deletedFolders, 1u);
    EXPECT_EQ(CountFolder(ui, root, false).folders, 5u);
}

}  // namespace
