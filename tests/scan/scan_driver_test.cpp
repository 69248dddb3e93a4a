// Basic scans of FAT and NTFS images made by the real tools, checked against The Sleuth Kit: every
// deleted file fls lists is in our tree at the same path with the same size, existing files are
// absent, existing folders present, and ratings follow the free state of the data's clusters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "engine/device/settings.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::RecordingDialogs;
using testing_support::ScriptedProgress;

namespace {

struct Found {
    std::uint64_t size = 0;
    bool folder = false;
    bool deleted = false;
    std::string rating;
};

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// A deleted 8.3 name's lost first character: "?" here, "_" in The Sleuth Kit. Short names also
// differ in case (fls applies the lower-case flags), so FAT paths compare folded.
std::string comparable(std::string path, bool fat) {
    if (!fat) {
        return path;
    }
    const auto slash = path.rfind('/');
    if (slash + 1 < path.size() && path[slash + 1] == '?') {
        path[slash + 1] = '_';
    }
    return lower(path);
}

class ScanTest : public testing_support::EngineTest {
protected:
    // Attaches a volume image as C: and runs a basic scan; returns the tree by path.
    std::map<std::string, Found> scanVolume(const std::string& image, bool fat) {
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        ScriptedProgress progress;
        EXPECT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
        return treeOf("C:", fat);
    }

    std::map<std::string, Found> treeOf(const std::string& key, bool fat) {
        std::map<std::string, Found> tree;
        FileTable* table = m_list.GetFileTable(key);
        EXPECT_NE(table, nullptr);
        if (table != nullptr) {
            forEachEntry(*table, [&](const std::string& path, FileEntry& entry) {
                tree[comparable(path, fat)] = {entry.size, entry.isFolder, entry.isDeleted, RatingText(entry)};
            });
        }
        return tree;
    }

    RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
};

// The deleted files and folders fls -rd lists: path → (size, folder). The reserved NTFS records 16 to
// 23 that it shows as orphans are left out; its $OrphanFiles is our ORPHAN.
std::map<std::string, Found> flsDeleted(const std::string& image, bool fat) {
    std::map<std::string, Found> deleted;
    for (const std::vector<std::string>& fields : testing_support::flsDeletedRows(image)) {
        if (fields[1].find("OrphanFile-") != std::string::npos) {
            continue;
        }
        std::string path = "/" + fields[1];
        if (path.starts_with("/$OrphanFiles/")) {
            path = "/ORPHAN/" + path.substr(14);
        }
        const bool folder = fields[0][2] == 'd';
        deleted[comparable(path, fat)] = {folder ? 0 : std::stoull(fields[6]), folder, true, {}};
    }
    return deleted;
}

TEST_F(ScanTest, EveryDeletedFileTheSleuthKitFindsIsListed) {
    struct Image {
        const char* name;
        bool fat;
    };
    for (const Image image : {Image{"fat12.img", true}, Image{"fat16.img", true}, Image{"fat32.img", true},
                              Image{"scan_fat16.img", true}, Image{"ntfs.img", false}, Image{"scan_ntfs.img", false}}) {
        SCOPED_TRACE(image.name);
        const std::string path = fixturePath(image.name);
        const auto before = testing_support::fileChecksum(path);
        platform::DriveCatalogue::instance().clear();
        const auto tree = scanVolume(path, image.fat);
        const auto expected = flsDeleted(path, image.fat);
        ASSERT_FALSE(expected.empty());
        for (const auto& [entryPath, want] : expected) {
            SCOPED_TRACE(entryPath);
            auto found = tree.find(entryPath);
            // FAT has no orphans: what fls could not place (entries of a deleted folder beyond the
            // clusters it read) we list in their folder.
            if (image.fat && entryPath.starts_with("/orphan/")) {
                const std::string name = entryPath.substr(7);
                found = std::find_if(tree.begin(), tree.end(), [&](const auto& e) { return e.first.ends_with(name); });
            }
            ASSERT_NE(found, tree.end());
            EXPECT_TRUE(found->second.deleted);
            EXPECT_EQ(found->second.folder, want.folder);
            if (!want.folder) {
                EXPECT_EQ(found->second.size, want.size);
            }
        }
        // Existing files are never listed; every entry is a folder or a deleted file.
        for (const auto& [entryPath, entry] : tree) {
            SCOPED_TRACE(entryPath);
            EXPECT_TRUE(entry.folder || entry.deleted);
        }
        EXPECT_EQ(testing_support::fileChecksum(path), before);
        EXPECT_TRUE(m_dialogs.messages.empty());
    }
}

TEST_F(ScanTest, RatingsFollowTheStateOfTheClusters) {
    const auto fat = scanVolume(fixturePath("scan_fat16.img"), true);
    // The file whose first clusters a later file took, an intact one, and an empty one.
    EXPECT_EQ(fat.at("/files/_artly.bin").rating, "不良");
    EXPECT_EQ(fat.at("/files/_ntact.bin").rating, "可能较好");
    EXPECT_EQ(fat.at("/files/_mpty.txt").rating, "不可恢复");
    EXPECT_EQ(fat.at("/level1/level2/level3/_eep.txt").rating, "可能较好");
    // Existing folders are listed, existing files not.
    EXPECT_TRUE(fat.at("/kept").folder);
    EXPECT_FALSE(fat.contains("/kept/keep.txt"));
    EXPECT_FALSE(fat.contains("/reuser.bin"));
    // A deleted folder whose entries fill four clusters lists all 200 of them.
    EXPECT_EQ(std::count_if(fat.begin(), fat.end(), [](const auto& e) { return e.first.starts_with("/many/"); }), 200);

    platform::DriveCatalogue::instance().clear();
    const auto ntfs = scanVolume(fixturePath("scan_ntfs.img"), false);
    EXPECT_EQ(ntfs.at("/intact.bin").rating, "可能较好");
    EXPECT_EQ(ntfs.at("/empty.txt").rating, "可能较好");  // resident: nothing on disk to lose
    EXPECT_TRUE(ntfs.at("/ORPHAN").folder);
    // Parent folder record reused by a new file: the file goes to ORPHAN.
    EXPECT_TRUE(ntfs.contains("/ORPHAN/orphaned.txt"));
    // Parent folder record reused by a file that was deleted in turn: also ORPHAN, never lost.
    EXPECT_TRUE(ntfs.contains("/ORPHAN/unreachable.txt"));
    EXPECT_TRUE(ntfs.at("/Kept").folder);
    EXPECT_FALSE(ntfs.contains("/Kept/keep.txt"));
    EXPECT_FALSE(ntfs.contains("/takes_gone_record.txt"));
}

// Names The Sleuth Kit lists that a dot-first-name rule or a raw 0x05 lost: a deleted ".bashrc",
// a deleted ".config" folder and its files, and a folder whose 8.3 name starts with 0x05 (宥).
TEST_F(ScanTest, NamesBeginningWithADotOr0x05AreListed) {
    const std::string path = fixturePath("edge_names.img");
    const auto tree = scanVolume(path, true);
    EXPECT_EQ(tree.at("/.bashrc").size, 700u);
    EXPECT_TRUE(tree.at("/.bashrc").deleted);
    EXPECT_TRUE(tree.at("/.config").folder);
    EXPECT_EQ(tree.at("/.config/_ettings.ini").size, 1800u);
    EXPECT_EQ(tree.at("/.config/_olors.bin").size, 5000u);
    EXPECT_TRUE(tree.at("/宥").folder);
    EXPECT_EQ(tree.at("/宥/_nder.txt").size, 2500u);
    // Every deleted entry fls lists outside the 0x05 folder (which it shows as "^^") is here.
    for (const auto& [entryPath, want] : flsDeleted(path, true)) {
        if (!entryPath.starts_with("/^^")) {
            SCOPED_TRACE(entryPath);
            EXPECT_TRUE(tree.contains(entryPath));
        }
    }
}

TEST_F(ScanTest, PartitionedDiskVolumesScanByLetter) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(fixturePath("mbr.img")));
    ScriptedProgress progress;
    for (const char* key : {"C:", "D:", "E:"}) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(m_list.BuildFileList(key, progress, false, 0, 0));
        const auto tree = treeOf(key, std::string(key) != "E:");
        EXPECT_TRUE(tree.contains(std::string(key) == "E:" ? "/Files/Lost picture.jpg" : "/files/lost picture.jpg"));
    }
    EXPECT_TRUE(m_dialogs.messages.empty());
}

TEST_F(ScanTest, UnscannableDrivesSayWhy) {
    testing_support::TempDir dir;
    const std::string copy = dir.file("mbr.img");
    std::filesystem::copy_file(fixturePath("mbr.img"), copy);
    {
        // Partition 2 (the FAT32 volume, D:) gets the Linux type byte.
        std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(0x1BE + 16 + 4);
        out.put(static_cast<char>(0x83));
    }
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(copy));
    // An image that went away after it was attached, as a pulled stick does.
    const std::string gone = dir.file("gone.img");
    std::filesystem::copy_file(fixturePath("fat16.img"), gone);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(gone));
    const char goneKey[] = {platform::DriveCatalogue::instance().volumes().back().letter, ':', '\0'};
    std::filesystem::remove(gone);
    ScriptedProgress progress;
    EXPECT_FALSE(m_list.BuildFileList("D:", progress, false, 0, 0));
    EXPECT_FALSE(m_list.BuildFileList("Q:", progress, false, 0, 0));
    EXPECT_FALSE(m_list.BuildFileList(goneKey, progress, false, 0, 0));
    ASSERT_EQ(m_dialogs.messages.size(), 3u);
    EXPECT_EQ(m_dialogs.messages[0], "无法打开驱动器 D:\n分区类型无法识别");
    EXPECT_EQ(m_dialogs.messages[1], "无法打开驱动器 Q:\n找不到“Q:” (No such file or directory)");
    EXPECT_EQ(m_dialogs.messages[2], std::string("无法打开驱动器 ") + goneKey + "\n找不到“" + gone +
                                         "” (No such file or directory)");
    EXPECT_EQ(m_dialogs.icons[0], MessageIcon::kExclamation);
    EXPECT_EQ(m_list.GetFileTable("D:"), nullptr);
}

TEST_F(ScanTest, PartitionTypesDecideTheFileSystem) {
    struct Row {
        std::uint8_t type;
        int expected;
    };
    const Row rows[] = {{0x07, kFsNtfs}, {0x87, kFsNtfs}, {0x8C, kFsNtfs}, {0x0C, kFsFat}, {0x06, kFsFat},
                        {0x0E, kFsFat},  {0x01, kFsFat},  {0x83, kFsUnknown}, {0x17, kFsUnknown}, {0xA7, kFsUnknown}};
    testing_support::TempDir dir;
    const std::string copy = dir.file("mbr.img");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.type);
        std::filesystem::copy_file(fixturePath("mbr.img"), copy, std::filesystem::copy_options::overwrite_existing);
        {
            std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(0x1BE + 4);
            out.put(static_cast<char>(row.type));
        }
        platform::DriveCatalogue::instance().clear();
        ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(copy));
        EXPECT_EQ(CFileList::GetDrivePartitionType('C'), row.expected);
    }
}

TEST_F(ScanTest, CancelKeepsAPartialTableAndRescanReplacesIt) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("ntfs.img")));
    // The record pass pumps once every 256 records, from the first: cancel at the first pump.
    ScriptedProgress cancelled(1);
    ASSERT_TRUE(m_list.BuildFileList("C:", cancelled, false, 0, 0));
    FileTable* partial = m_list.GetFileTable("C:");
    ASSERT_NE(partial, nullptr);
    EXPECT_LE(partial->size(), 3u);
    EXPECT_EQ(cancelled.pumps, 1u);

    ScriptedProgress full;
    m_list.RemoveVolume("C:");
    ASSERT_TRUE(m_list.BuildFileList("C:", full, false, 0, 0));
    EXPECT_GT(m_list.GetFileTable("C:")->size(), 5u);
    EXPECT_TRUE(full.shown);
    EXPECT_EQ(full.rangeHigh, 100u);
    std::uint64_t mftBytes = 0;
    ASSERT_EQ(GetMFTDataSize(m_list.GetFileTable("C:")->Lookup(kRootId).device, &mftBytes), kStatusOk);
    EXPECT_EQ(full.pumps, (mftBytes / 1024 + 255) / 256);

    // The FAT walk pumps once every 256 entries too: a small volume's walk does not pump at all.
    m_list.ClearAll();
    platform::DriveCatalogue::instance().clear();
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("scan_fat16.img")));
    ScriptedProgress fat;
    ASSERT_TRUE(m_list.BuildFileList("C:", fat, false, 0, 0));
    EXPECT_LT(m_list.GetFileTable("C:")->size(), 256u);
    EXPECT_EQ(fat.pumps, 0u);
}

}  // namespace
