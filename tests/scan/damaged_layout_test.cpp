// Damaged and hostile layouts that once made a scan hang, run out of memory or stop working: boot
// sectors claiming more than the device holds, FAT folders reached by many paths, rescans that leaked
// their volumes, run lists far longer than the data, and live files that re-read the MFT for each
// file. Each runs on an image made by the real tools (patched where no tool goes) and must finish
// with the results an intact volume gives.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/content/live_files.h"
#include "engine/content/rating.h"
#include "engine/device/settings.h"
#include "engine/device/trace.h"
#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_volume.h"
#include "engine/inspect/file_viewer.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/recover/recovery_writer.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::RecordingDialogs;
using testing_support::ScriptedProgress;
using testing_support::TempDir;

namespace {

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void patchBytes(const std::string& path, std::uint64_t offset, std::uint64_t value, int width) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    for (int i = 0; i < width; ++i) {
        file.put(static_cast<char>(value >> (8 * i)));
    }
}

class DamagedLayoutTest : public testing_support::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        AppSettings().sameDriveWarn = false;
    }
    void TearDown() override {
        m_list.ClearAll();
        (void)OpenTraceFile(nullptr);
        EngineTest::TearDown();
    }

    FileTable& scan(const std::string& image, bool deep) {
        platform::DriveCatalogue::instance().clear();
        platform::resetVolumeFactsCache();
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image)) << image;
        ScriptedProgress progress;
        m_list.RemoveVolume("C:");
        EXPECT_TRUE(m_list.BuildFileList("C:", progress, deep, 0, 0)) << image;
        return *m_list.GetFileTable("C:");
    }

    static std::map<std::string, FileEntry*> tree(FileTable& table) {
        std::map<std::string, FileEntry*> byPath;
        forEachEntry(table, [&](const std::string& path, FileEntry& entry) { byPath[path] = &entry; });
        return byPath;
    }

    RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
};

// What a scan shows and what reading its deleted files gives, to compare two volumes by.
struct Findings {
    std::map<std::string, std::string> lines;  // path → size, rating, and the viewer's units
    std::map<std::string, std::vector<std::uint8_t>> recovered;
};

// A boot sector whose size field claims far more than the image (or a few sectors more) must change
// nothing inside the device: the same tree, ratings, viewer units, deep-scan finds and recovered
// bytes as the intact volume, each scan ending promptly, and the claim traced once per open.
TEST_F(DamagedLayoutTest, VolumeExtentStopsAtTheDeviceEnd) {
    struct Case {
        const char* image;
        std::uint64_t offset;  // the size field patched
        int width;
        bool huge;                      // 0xFF.. or the device's sectors + 8
        std::uint64_t clearOffset = 0;  // a 16-bit total that must read 0 to defer to the 32-bit one
    };
    const Case cases[] = {
        {"fat12.img", 0x20, 4, true, 0x13},
        {"fat12.img", 0x13, 2, false},
        {"scan_fat16.img", 0x20, 4, true, 0x13},
        {"scan_fat16.img", 0x20, 4, false},
        {"fat32.img", 0x20, 4, true},
        {"fat32.img", 0x20, 4, false},
        {"scan_ntfs.img", 0x28, 8, true},
        {"scan_ntfs.img", 0x28, 8, false},
        {"deep_ntfs.img", 0x28, 8, true},
    };
    TempDir dir;
    std::map<std::string, Findings> intact;
    auto findingsOf = [&](const std::string& image, bool deep) {
        Findings found;
        FileTable& table = scan(image, deep);
        TempDir out;
        for (const auto& [path, entry] : tree(table)) {
            std::string line = std::to_string(entry->size) + " " + RatingText(*entry);
            if (!entry->isDeleted || entry->isFolder) {
                found.lines[path] = line;
                continue;
            }
            FileViewer viewer;
            if (viewer.Open(*entry, m_dialogs)) {
                for (const UnitRecord& unit : viewer.units()) {
                    line += " " + std::to_string(unit.number) + (unit.isFree ? "f" : "u");
                }
            }
            found.lines[path] = line;
            // Each file into a folder of its own: names found on a disk may repeat.
            const std::filesystem::path folder = out.path() / std::to_string(entry->id);
            std::filesystem::create_directory(folder);
            ScriptedProgress progress;
            m_dialogs.folders = {folder.string()};
            (void)RecoverSelected(m_list, {entry}, nullptr, m_dialogs, progress);
            for (const auto& written : std::filesystem::directory_iterator(folder)) {
                found.recovered[path] = readFileBytes(written.path().string());
            }
        }
        return found;
    };
    for (const Case& c : cases) {
        const std::string source = fixturePath(c.image);
        SCOPED_TRACE(std::string(c.image) + (c.huge ? " huge" : " just past the end"));
        const auto checksum = testing_support::fileChecksum(source);
        for (const bool deep : {false, true}) {
            const std::string key = std::string(c.image) + (deep ? " deep" : "");
            if (!intact.contains(key)) {
                intact[key] = findingsOf(source, deep);
            }
        }
        const std::string copy = dir.file(std::string("patched-") + c.image);
        std::filesystem::copy_file(source, copy, std::filesystem::copy_options::overwrite_existing);
        const std::uint64_t sectors = std::filesystem::file_size(copy) / 512;
        patchBytes(copy, c.offset, c.huge ? UINT64_MAX : sectors + 8, c.width);
        if (c.clearOffset != 0) {
            patchBytes(copy, c.clearOffset, 0, 2);
        }
        // Warnings only: an INFO line for every allocation-table lookup would slow the deep scan tenfold.
        for (const char* module : {"FAT", "NTFS", "APP", "RAW"}) {
            GetLogger(module)->enabled[kTraceInfo] = 0;
        }
        ASSERT_TRUE(OpenTraceFile(dir.file("trace.log").c_str()));
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "deep" : "basic");
            const Findings found = findingsOf(copy, deep);
            const Findings& expected = intact[std::string(c.image) + (deep ? " deep" : "")];
            EXPECT_EQ(found.lines, expected.lines);
            EXPECT_EQ(found.recovered, expected.recovered);
        }
        (void)OpenTraceFile(nullptr);
        for (const char* module : {"FAT", "NTFS", "APP", "RAW"}) {
            GetLogger(module)->enabled[kTraceInfo] = 1;
        }
        // Said once per open (the basic and the deep scan each open the volume once), with both figures.
        const auto trace = readFileBytes(dir.file("trace.log"));
        const std::string text(trace.begin(), trace.end());
        const std::string claim =
            "boot block claims " +
            std::to_string(c.huge ? (c.width == 8 ? UINT64_MAX : UINT32_MAX) : sectors + 8) +
            " sectors, the device holds " + std::to_string(sectors) + "\r\n";
        std::size_t claims = 0;
        for (auto at = text.find("boot block claims"); at != std::string::npos;
             at = text.find("boot block claims", at + 1)) {
            ++claims;
        }
        EXPECT_EQ(claims, 2u) << text.substr(0, 2000);
        EXPECT_NE(text.find(claim), std::string::npos) << claim;
        std::filesystem::remove(dir.file("trace.log"));
        // The system's figures too: no more clusters than the intact volume has.
        platform::DiskFreeSpace patched;
        ASSERT_TRUE(platform::getDiskFreeSpace("C:\\", &patched));
        scan(source, false);
        platform::DiskFreeSpace original;
        ASSERT_TRUE(platform::getDiskFreeSpace("C:\\", &original));
        EXPECT_LE(patched.totalClusters, original.totalClusters + 1);
        EXPECT_EQ(patched.freeClusters, original.freeClusters);
        EXPECT_EQ(testing_support::fileChecksum(source), checksum);
    }
}

// Folders that share clusters without a loop: at each of 18 levels, A and B name the same folder.
// Each folder is walked once; the second entry is listed as an empty folder, not walked again (the
// walk by paths would list 2^19 entries).
TEST_F(DamagedLayoutTest, FoldersReachedByTwoPathsAreWalkedOnce) {
    const std::string image = fixturePath("damaged_fat_shared.img");
    const auto checksum = testing_support::fileChecksum(image);
    const auto byPath = tree(scan(image, false));
    std::string level;
    for (int depth = 1; depth <= 18; ++depth) {
        SCOPED_TRACE(depth);
        ASSERT_TRUE(byPath.contains(level + "/B"));
        const FileEntry& shared = *byPath.at(level + "/B");
        EXPECT_TRUE(shared.isFolder);
        EXPECT_TRUE(shared.children.empty());
        EXPECT_TRUE(byPath.contains(level + "/?ONE.TXT"));
        level += "/A";
        ASSERT_TRUE(byPath.contains(level));
    }
    EXPECT_EQ(byPath.size(), 18u * 3);  // A, B and the deleted file at each level
    EXPECT_EQ(FatOpenFileHandleCount(), 0u);
    EXPECT_EQ(testing_support::fileChecksum(image), checksum);
}

// A desktop program rescans all day: the volume (and the live volume of its recycle bin) a table
// opened is closed when the table goes, so 200 rescans of each kind neither run out of slots nor
// leave a descriptor behind.
TEST_F(DamagedLayoutTest, RescansCloseTheirVolumes) {
    platform::DriveCatalogue::instance().clear();
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("recycle_fat.img")));
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("recycle_ntfs.img")));
    ScriptedProgress warmUp;
    ASSERT_TRUE(m_list.BuildFileList("C:", warmUp, false, 0, 0));
    m_list.ClearAll();
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 200; ++i) {
        SCOPED_TRACE(i);
        for (const char* key : {"C:", "D:"}) {
            ScriptedProgress progress;
            m_list.RemoveVolume(key);
            const bool deep = i % 50 == 49;
            ASSERT_TRUE(m_list.BuildFileList(key, progress, deep, 0, 0)) << key;
            // A basic scan finds the recycle bin's files through the live volume each time.
            ASSERT_TRUE(deep || m_list.GetFileTable(key)->size() > 10) << key;
        }
    }
    EXPECT_TRUE(m_dialogs.messages.empty());
    const DeviceHandle fat = m_list.GetFileTable("C:")->Lookup(kRootId).device;
    const DeviceHandle ntfs = m_list.GetFileTable("D:")->Lookup(kRootId).device;
    m_list.ClearAll();
    EXPECT_EQ(FatVolumeOf(fat), nullptr);
    EXPECT_EQ(NtfsVolumeOf(ntfs), nullptr);
    EXPECT_EQ(openDescriptors(), before);

    // When every slot really is taken, the user is told so, not that the partition type is unknown.
    std::vector<DeviceHandle> held;
    for (DeviceHandle h = FAT_OpenDevice("C:"); h != kInvalidHandle; h = FAT_OpenDevice("C:")) {
        held.push_back(h);
    }
    EXPECT_EQ(held.size(), kFatVolumeSlots);
    ScriptedProgress progress;
    EXPECT_FALSE(m_list.BuildFileList("C:", progress, false, 0, 0));
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_NE(m_dialogs.messages[0].find(platform::errorMessage(EMFILE)), std::string::npos)
        << m_dialogs.messages[0];
    for (const DeviceHandle h : held) {
        EXPECT_EQ(FAT_CloseDevice(h), kStatusOk);
    }
}

// An 8 KB deleted file whose record lists 119 runs of 1,000,000 clusters: the rating, the viewer's
// unit list and the recovery take the two clusters that hold its data.
TEST_F(DamagedLayoutTest, RunsPastTheDataAreNotTheFiles) {
    const std::string image = fixturePath("damaged_ntfs_runs.img");
    const auto checksum = testing_support::fileChecksum(image);
    std::ifstream recordFile(fixturePath("damaged_ntfs_runs.record"));
    std::uint64_t record = 0;
    recordFile >> record;
    FileTable& table = scan(image, false);
    FileEntry* gone = table.Find(record);
    ASSERT_NE(gone, nullptr);
    ASSERT_TRUE(gone->isDeleted);
    EXPECT_EQ(gone->size, 8192u);
    EXPECT_EQ(RateNtfsEntry(*gone), kChancePossiblyGood);

    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(*gone, m_dialogs));
    ASSERT_EQ(viewer.units().size(), 2u);
    EXPECT_EQ(viewer.units()[1].number, viewer.units()[0].number + 1);
    std::vector<std::uint8_t> shown;
    std::string label;
    ASSERT_TRUE(viewer.ReadUnit(1, shown, label));
    const auto original = readFileBytes(fixturePath("damaged_runs.orig"));
    EXPECT_TRUE(std::equal(shown.begin(), shown.end(), original.begin() + 4096));

    TempDir out;
    ScriptedProgress progress;
    m_dialogs.folders = {out.path().string()};
    const auto outcome = RecoverSelected(m_list, {gone}, nullptr, m_dialogs, progress);
    EXPECT_FALSE(outcome.anyFailed);
    EXPECT_EQ(readFileBytes(out.file("gone.bin")), original);
    EXPECT_EQ(testing_support::fileChecksum(image), checksum);
}

// Recovering 200 recycled files reads the volume's MFT once: the live volume, with its name index,
// is opened once per scanned drive and kept until the drive's table goes.
TEST_F(DamagedLayoutTest, RecycledFilesShareOneLiveVolume) {
    const std::string image = fixturePath("damaged_recycle_ntfs.img");
    const auto checksum = testing_support::fileChecksum(image);
    FileTable& table = scan(image, false);
    std::vector<FileEntry*> recycled;
    for (auto& [id, entry] : table) {
        if (entry.source == kSourceRecycleBin && !entry.isFolder) {
            recycled.push_back(&entry);
        }
    }
    ASSERT_EQ(recycled.size(), 200u);

    // One pass over this MFT, as a fresh live volume makes it to find a file.
    std::uint64_t start = platform::readhooks::readCount();
    {
        auto fresh = OpenLiveVolume('C');
        ASSERT_NE(fresh, nullptr);
        ASSERT_TRUE(fresh->stat("C:\\Docs").has_value());
    }
    const std::uint64_t onePass = platform::readhooks::readCount() - start;

    TempDir out;
    ScriptedProgress progress;
    m_dialogs.folders = {out.path().string()};
    start = platform::readhooks::readCount();
    const auto outcome = RecoverSelected(m_list, recycled, nullptr, m_dialogs, progress);
    const std::uint64_t recovering = platform::readhooks::readCount() - start;
    EXPECT_FALSE(outcome.anyFailed) << outcome.log;
    EXPECT_LT(recovering, onePass) << "one pass: " << onePass;
    for (const FileEntry* entry : recycled) {
        SCOPED_TRACE(entry->name);
        EXPECT_EQ(std::filesystem::file_size(out.file(entry->name)), entry->size);
    }

    // The viewer reads a block through the same live volume.
    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(*recycled.front(), m_dialogs));
    start = platform::readhooks::readCount();
    std::vector<std::uint8_t> shown;
    std::string label;
    ASSERT_TRUE(viewer.ReadUnit(0, shown, label));
    EXPECT_LT(platform::readhooks::readCount() - start, onePass);
    EXPECT_EQ(testing_support::fileChecksum(image), checksum);
}

}  // namespace
