// The recycle-bin scan and the live-file readers behind it, on FAT and NTFS images whose recycle bins
// were filled by mtools/ntfs-3g with index files written from their documented layouts.

#include "engine/scan/recycle_bin.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "engine/content/live_files.h"
#include "engine/device/settings.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "engine/recover/recovery_writer.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

// The two user ids differ only in their final field, so the scan has to keep each user's records
// apart and give them distinct ids.
constexpr const char* kUser1 = "S-1-5-21-1004336348-1177238915-682003330-1000";
constexpr const char* kUser2 = "S-1-5-21-1004336348-1177238915-682003330-1001";

// Inherits the per-test reset from EngineTest, so each test starts with no drives attached and
// default settings.
class RecycleBinTest : public testing_support::EngineTest {
protected:
    // Attaches the image as C:, runs a basic scan and flattens the table into a map of pointers to
    // the entries in m_list. A failed attach or scan is only an EXPECT, so the map comes back
    // empty and the lookups that follow fail instead.
    std::map<std::string, FileEntry*> scan(const std::string& image) {
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        testing_support::ScriptedProgress progress;
        EXPECT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
        std::map<std::string, FileEntry*> tree;
        forEachEntry(*m_list.GetFileTable("C:"), [&](const std::string& path, FileEntry& entry) { tree[path] = &entry; });
        return tree;
    }

    testing_support::RecordingDialogs m_dialogs;
    // Members are constructed in declaration order, so m_dialogs exists before m_list takes it.
    // Messages and folder choices the list asks for go to the recording dialogs.
    CFileList m_list{m_dialogs};
};

TEST_F(RecycleBinTest, RecycledFilesReturnUnderTheirFormerFolders) {
    // Both images hold the same recycled set, so one table of expectations covers FAT and NTFS.
    for (const char* image : {"recycle_fat.img", "recycle_ntfs.img"}) {
        SCOPED_TRACE(image);
        // Clearing the catalogue drops the previous image, so the volume that scan() attaches is
        // the one under C: again.
        platform::DriveCatalogue::instance().clear();
        const auto tree = scan(fixturePath(image));
        struct Expected {
            const char* path;
            const char* livePath;
            std::uint64_t size;
        };
        const std::string users1 = std::string("C:\\Recycler\\") + kUser1;
        const std::string users2 = std::string("C:\\Recycler\\") + kUser2;
        const std::string vista = std::string("C:\\$Recycle.Bin\\") + kUser1;
        // Each row holds the path in the rebuilt tree, the live path (empty where it is checked
        // after the loop) and the size. The trailing remarks name the index layout each record
        // comes from.
        const Expected expected[] = {
            {"/Docs/report.txt", "C:\\Recycled\\Dc1.txt", 3000},          // 280-byte records
            {"/照片/假期.jpg", "", 7000},                                  // 800-byte records, user 1
            {"/Docs/notes.txt", "", 1200},                                  // user 2
            {"/Docs/paper.pdf", "", 5000},                                  // $I version 2
            {"/照片/Old folder/inside.txt", "", 900},                       // a folder recycled whole ($I version 1)
            {"/照片/Old folder/more.bin", "", 4000},
        };
        std::set<std::uint64_t> ids;
        for (const auto& e : expected) {
            SCOPED_TRACE(e.path);
            ASSERT_TRUE(tree.contains(e.path));
            FileEntry& entry = *tree.at(e.path);
            EXPECT_EQ(entry.size, e.size);
            EXPECT_EQ(entry.source, kSourceRecycleBin);
            EXPECT_TRUE(entry.isDeleted);
            EXPECT_EQ(RatingText(entry), "极好");
            EXPECT_GE(entry.id, kRecycleIdBase);
            ids.insert(entry.id);
            // An empty livePath means this row's live path is checked after the loop instead.
            if (*e.livePath != '\0') {
                EXPECT_EQ(entry.livePath, e.livePath);
            }
            // Its data is the live file's.
            std::vector<std::uint8_t> bytes;
            // The callback appends every chunk and returns true. Matching the byte count shows the
            // entry's data comes from the live file in the bin.
            ASSERT_TRUE(ReadLiveFile('C', entry.livePath, [&](std::span<const std::uint8_t> chunk) {
                bytes.insert(bytes.end(), chunk.begin(), chunk.end());
                return true;
            }));
            EXPECT_EQ(bytes.size(), e.size);
        }
        // A repeated id would collapse in the set, so equal counts prove that every record, across
        // both users, got its own id.
        EXPECT_EQ(ids.size(), std::size(expected));  // two users' records get distinct ids
        // The live path joins the per-user folder with the renamed file, which keeps the original
        // extension: user 1's record points at Dc2.jpg.
        EXPECT_EQ(tree.at("/照片/假期.jpg")->livePath, users1 + "\\Dc2.jpg");
        EXPECT_EQ(tree.at("/Docs/notes.txt")->livePath, users2 + "\\Dc1.txt");
        EXPECT_EQ(tree.at("/Docs/paper.pdf")->livePath, vista + "\\$RA1B2C3.pdf");
        // The folder recycled whole comes back as a folder, and its rating text is empty.
        EXPECT_TRUE(tree.at("/照片/Old folder")->isFolder);
        EXPECT_EQ(RatingText(*tree.at("/照片/Old folder")), "");
        // Records that add nothing: folder not in the tree, vanished live file.
        EXPECT_FALSE(tree.contains("/Nowhere/lost.txt"));
        EXPECT_FALSE(tree.contains("/Docs/vanished.txt"));
        EXPECT_FALSE(tree.contains("/Docs/kept.txt"));  // an existing file

        // Recovery copies the live files, the recycled folder with its content.
        testing_support::TempDir out;
        testing_support::ScriptedProgress progress;
        // One queued answer supplies the output folder that RecoverSelected asks for through
        // m_dialogs.
        m_dialogs.folders = {out.path().string()};
        // Passing the folder entry recovers its children into a subfolder of the same name, as the
        // check on "Old folder/more.bin" shows.
        const auto outcome = RecoverSelected(m_list, {tree.at("/Docs/report.txt"), tree.at("/照片/Old folder")},
                                             nullptr, m_dialogs, progress);
        EXPECT_FALSE(outcome.anyFailed);
        // Log lines end in CRLF, so the searched text includes "\r\n".
        for (const char* line : {"File report.txt: Succeeded\r\n", "File inside.txt: Succeeded\r\n",
                                 "File more.bin: Succeeded\r\n"}) {
            EXPECT_NE(outcome.log.find(line), std::string::npos) << outcome.log;
        }
        // Comparing bytes with the original kept beside the images proves an exact, complete copy.
        EXPECT_EQ(readFileBytes(out.file("report.txt")), readFileBytes(fixturePath("recycle_report.orig")));
        EXPECT_EQ(std::filesystem::file_size(out.file("Old folder/more.bin")), 4000u);
    }
}

TEST_F(RecycleBinTest, UnacceptedIndexAndSwitchedOff) {
    // This INFO2 uses an unaccepted record size of 500, so none of its records reach the tree.
    auto tree = scan(fixturePath("recycle_bad_fat.img"));  // INFO2 of 500-byte records
    EXPECT_FALSE(tree.contains("/Docs/report.txt"));

    // AppSettings() is assigned through, so this switches the recycle-bin scan off for the rest of
    // the test. With it off, no entry may carry kSourceRecycleBin, even on the good image.
    AppSettings().scanRecycleBin = false;
    // The bad image is still attached, so it is cleared first to let the good image take C:.
    platform::DriveCatalogue::instance().clear();
    tree = scan(fixturePath("recycle_fat.img"));
    for (const auto& [path, entry] : tree) {
        EXPECT_NE(entry->source, kSourceRecycleBin) << path;
    }
}

TEST_F(RecycleBinTest, LiveVolumesFindFilesByPath) {
    for (const char* image : {"recycle_fat.img", "recycle_ntfs.img"}) {
        SCOPED_TRACE(image);
        platform::DriveCatalogue::instance().clear();
        ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath(image)));
        // OpenLiveVolume reads existing files by path; this is the same reader the recycle-bin
        // scan uses for live paths.
        auto volume = OpenLiveVolume('C');
        ASSERT_NE(volume, nullptr);
        // The lookup must find the on-disk INFO2 although the path is all lower case and the name
        // has no extension.
        const auto info2 = volume->stat("c:\\recycled\\info2");  // case-insensitive, 8.3 without extension
        ASSERT_TRUE(info2.has_value());
        EXPECT_FALSE(info2->isFolder);
        // Expected size is 20 + 3 × 280 + 16 = 876 bytes: three records of the 280-byte layout
        // plus the rest of the file.
        EXPECT_EQ(info2->size, 20u + 3 * 280 + 16);
        // Forward slashes resolve the same as backslashes.
        EXPECT_EQ(volume->stat("C:/Docs/kept.txt")->size, 100u);
        EXPECT_FALSE(volume->stat("C:\\Docs\\missing.txt").has_value());
        // A path that continues through a file, rather than a folder, is not found.
        EXPECT_FALSE(volume->stat("C:\\Docs\\kept.txt\\deeper").has_value());
        std::vector<LiveItem> items;
        // The folder name is matched case-insensitively, and only the names directly inside it are
        // returned.
        ASSERT_TRUE(volume->list("C:\\RECYCLED", items));
        std::set<std::string> names;
        for (const auto& item : items) {
            names.insert(item.name);
        }
        EXPECT_EQ(names, (std::set<std::string>{"Dc1.txt", "INFO2"}));
        // Listing a file fails.
        EXPECT_FALSE(volume->list("C:\\Docs\\kept.txt", items));
    }
}

TEST_F(RecycleBinTest, NtfsLookupsDoNotRereadTheMft) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("recover_ntfs.img")));
    auto volume = OpenLiveVolume('C');
    ASSERT_NE(volume, nullptr);
    // The first lookup builds the name index with one pass over the MFT.
    const auto beforeIndex = platform::readhooks::readCount();
    ASSERT_TRUE(volume->stat("C:\\Data\\spacer.bin").has_value());
    const auto indexReads = platform::readhooks::readCount() - beforeIndex;
    // Every later lookup reads a handful of clusters at most, whatever the size of the MFT.
    for (const char* path : {"C:\\Packed", "C:\\Data\\extension.bin", "C:\\Data"}) {
        const auto before = platform::readhooks::readCount();
        ASSERT_TRUE(volume->stat(path).has_value()) << path;
        // Each later lookup may cost at most 4 reads, whatever the size of the MFT.
        EXPECT_LE(platform::readhooks::readCount() - before, 4u) << path;
    }
    // The index pass must cost more than 4 reads, or the bound above would prove nothing.
    EXPECT_GT(indexReads, 4u);
}

}  // namespace
