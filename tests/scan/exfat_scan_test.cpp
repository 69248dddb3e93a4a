// Basic scans and recovery of exFAT volumes made by mkfs.exfat and exfat-fuse, checked against The
// Sleuth Kit: every deleted file and folder fls lists is in our tree at the same path and size, the
// recovered bytes equal the originals and icat's, ratings follow the allocation bitmap, and exFAT
// partitions are found whatever their type byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "engine/device/settings.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/filters/type_filter_set.h"
#include "engine/inspect/file_viewer.h"
#include "engine/inspect/search.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "engine/recover/recovery_writer.h"
#include "engine/scan/deep_scan.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/exfat/exfat_test_support.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::commandOutput;
using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::RecordingDialogs;
using testing_support::ScriptedProgress;
using testing_support::TempDir;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

struct Listed {
    std::uint64_t size = 0;
    bool folder = false;
    bool deleted = false;
    std::string inode;  // fls only
};

// fls -rdlp: path → entry; what it could not place ($OrphanFiles) is left out.
std::map<std::string, Listed> flsDeleted(const std::string& image, bool all = false) {
    std::map<std::string, Listed> listed;
    std::istringstream lines(commandOutput(std::string("fls -r") + (all ? "" : "d") + "lp " + image));
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        std::string field;
        while (std::getline(split, field, '\t')) {
            fields.push_back(field);
        }
        if (fields.size() < 7 || fields[1].starts_with("$OrphanFiles")) {
            continue;
        }
        const bool folder = line[2] == 'd';
        std::string inode = fields[0].substr(fields[0].rfind(' ') + 1);
        inode = inode.substr(0, inode.find(':'));
        listed["/" + fields[1]] = {folder ? 0 : std::stoull(fields[6]), folder,
                                   line.find(" * ") != std::string::npos, inode};
    }
    return listed;
}

class ExfatScanTest : public testing_support::EngineTest {
protected:
    void TearDown() override {
        for (const auto& [image, checksum] : m_checksums) {
            EXPECT_EQ(testing_support::fileChecksum(image), checksum) << image;
        }
        EngineTest::TearDown();
    }

    std::map<std::string, FileEntry*> scan(const std::string& image,
                                           const std::string& key = "C:", bool attach = true) {
        m_checksums.emplace_back(image, testing_support::fileChecksum(image));
        if (attach) {
            EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        }
        ScriptedProgress progress;
        EXPECT_TRUE(m_list.BuildFileList(key, progress, false, 0, 0));
        std::map<std::string, FileEntry*> tree;
        if (FileTable* table = m_list.GetFileTable(key)) {
            forEachEntry(*table, [&](const std::string& path, FileEntry& entry) { tree[path] = &entry; });
        }
        return tree;
    }

    // A fresh scan of a volume image as drive C:, basic or deep, with the given progress dialog.
    FileTable& build(const std::string& image, bool deep, CProgressDlg& progress) {
        platform::DriveCatalogue::instance().clear();
        m_list.RemoveVolume("C:");
        m_checksums.emplace_back(image, testing_support::fileChecksum(image));
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        EXPECT_TRUE(m_list.BuildFileList("C:", progress, deep, 0, 0));
        return *m_list.GetFileTable("C:");
    }

    std::vector<std::uint8_t> recover(FileEntry* entry, const TempDir& dir) {
        m_dialogs.folders.push_back(dir.path().string());
        ScriptedProgress progress;
        const RecoveryOutcome outcome = RecoverSelected(m_list, {entry}, nullptr, m_dialogs, progress);
        EXPECT_FALSE(outcome.anyFailed) << outcome.log;
        return readFileBytes(dir.file(entry->name));
    }

    TempDir m_copies;  // patched images; outlives TearDown's checksum check
    std::vector<std::pair<std::string, std::uint64_t>> m_checksums;
    RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
};

TEST_F(ExfatScanTest, EveryDeletedEntryTheSleuthKitListsIsInTheTree) {
    for (const char* name : {"exfat.img", "exfat_512.img"}) {
        SCOPED_TRACE(name);
        platform::DriveCatalogue::instance().clear();
        const std::string image = fixturePath(name);
        const auto tree = scan(image);
        const auto expected = flsDeleted(image);
        ASSERT_GE(expected.size(), 10u);
        for (const auto& [path, want] : expected) {
            SCOPED_TRACE(path);
            const auto found = tree.find(path);
            ASSERT_NE(found, tree.end());
            EXPECT_TRUE(found->second->isDeleted);
            EXPECT_EQ(found->second->isFolder, want.folder);
            EXPECT_EQ(found->second->size, want.size);
            EXPECT_EQ(found->second->source, kSourceExfat);
        }
        // Existing files are never listed, existing folders are.
        for (const auto& [path, entry] : tree) {
            SCOPED_TRACE(path);
            EXPECT_TRUE(entry->isFolder || entry->isDeleted);
        }
        EXPECT_TRUE(tree.at("/Many")->isFolder);
        EXPECT_FALSE(tree.contains("/Docs/keep.txt"));
        EXPECT_TRUE(m_dialogs.messages.empty());
    }
}

TEST_F(ExfatScanTest, RatingsFollowTheAllocationBitmap) {
    const auto tree = scan(fixturePath("exfat.img"));
    EXPECT_EQ(RatingText(*tree.at("/Docs/deleted.bin")), "可能较好");
    EXPECT_EQ(RatingText(*tree.at("/Gone/Inner/gone.txt")), "可能较好");
    EXPECT_EQ(RatingText(*tree.at("/Gone/empty_1.txt")), "不可恢复");  // nothing on disk
    // Its chain was cleared on delete: its clusters are the free ones after its first, all free.
    EXPECT_EQ(RatingText(*tree.at("/frag_a.bin")), "可能较好");
    // The same file's date column reads like FAT's.
    EXPECT_FALSE(DateText(*tree.at("/Docs/deleted.bin")).empty());
}

TEST_F(ExfatScanTest, RecoveredFilesEqualTheOriginalsAndIcat) {
    const std::string image = fixturePath("exfat.img");
    const auto tree = scan(image);
    const auto listed = flsDeleted(image);
    struct Case {
        const char* path;
        const char* original;
    };
    for (const Case c :
         {Case{"/Docs/deleted.bin", "exfat_deleted.orig"},
          Case{"/Docs/A very long file name that needs several name entries of fifteen.txt",
               "exfat_long.orig"},
          Case{"/照片/一个很长的中文文件名称用于测试多个名称条目的照片.jpg", "exfat_photo.orig"},
          Case{"/Gone/Inner/gone.txt", "exfat_gone.orig"},
          // Fragmented, its chain cleared on delete: the free clusters after its first.
          Case{"/frag_a.bin", "exfat_frag_a.orig"}}) {
        SCOPED_TRACE(c.path);
        TempDir dir;
        const auto recovered = recover(tree.at(c.path), dir);
        EXPECT_EQ(recovered, readFileBytes(fixturePath(c.original)));
        EXPECT_EQ(recovered, bytesOf(commandOutput("icat " + image + " " + listed.at(c.path).inode)));
    }
}

TEST_F(ExfatScanTest, FileDeletedTheWindowsWayIsRecoveredThroughItsChain) {
    // Windows leaves a deleted file's chain in the table and clears its in-use bits and bitmap bits:
    // a copy of the image where the live, fragmented frag_b.bin is deleted that way.
    const std::string image = m_copies.file("windows.img");
    std::filesystem::copy_file(fixturePath("exfat.img"), image);
    const auto original =
        bytesOf(commandOutput("icat " + image + " " + flsDeleted(image, true).at("/frag_b.bin").inode));
    ASSERT_EQ(original.size(), 40960u);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    const DeviceHandle volume = EXFAT_OpenDevice("C:");
    const ExfatFileInfo set = exfat_testing::findSet(volume, "/frag_b.bin");
    ASSERT_FALSE(set.noFatChain);
    std::vector<ExfatRun> runs;
    ASSERT_EQ(EXFAT_GetFileRuns(volume, set, &runs), kStatusOk);
    ASSERT_GT(runs.size(), 1u);  // really fragmented
    const ExfatVolume* v = ExfatVolumeOf(volume);
    const std::uint64_t bitmapStart =
        v->clusterHeapOffset * v->bytesPerSector +
        (v->bitmapRuns.front().firstCluster - 2) * std::uint64_t{v->clusterSize};
    (void)EXFAT_CloseDevice(volume);
    platform::DriveCatalogue::instance().clear();
    auto set_bytes = exfat_testing::readBytes(image, set.position * 32, std::size_t{set.entryCount} * 32);
    for (std::size_t at = 0; at < set_bytes.size(); at += 32) {
        set_bytes[at] &= 0x7F;
    }
    exfat_testing::patchBytes(image, set.position * 32, set_bytes);
    for (const ExfatRun& run : runs) {
        for (std::uint64_t c = run.firstCluster; c < run.firstCluster + run.count; ++c) {
            auto byte = exfat_testing::readBytes(image, bitmapStart + (c - 2) / 8, 1);
            byte[0] = static_cast<std::uint8_t>(byte[0] & ~(1u << ((c - 2) % 8)));
            exfat_testing::patchBytes(image, bitmapStart + (c - 2) / 8, byte);
        }
    }
    const auto tree = scan(image);
    ASSERT_TRUE(tree.contains("/frag_b.bin"));
    EXPECT_EQ(RatingText(*tree.at("/frag_b.bin")), "可能较好");
    TempDir out;
    EXPECT_EQ(recover(tree.at("/frag_b.bin"), out), original);
}

TEST_F(ExfatScanTest, FolderDeletedTheWindowsWayIsWalkedThroughItsChain) {
    // The live folder Many spans two clusters that are not neighbours. Deleted as Windows deletes (its
    // set's in-use bits and its clusters' bitmap bits cleared, the chain left in the table), all 60
    // files in it are listed.
    const std::string image = m_copies.file("folder.img");
    std::filesystem::copy_file(fixturePath("exfat.img"), image);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    const DeviceHandle volume = EXFAT_OpenDevice("C:");
    const ExfatFileInfo set = exfat_testing::findSet(volume, "/Many");
    std::vector<ExfatRun> runs;
    ASSERT_EQ(EXFAT_GetFileRuns(volume, set, &runs), kStatusOk);
    ASSERT_EQ(runs.size(), 2u);
    const ExfatVolume* v = ExfatVolumeOf(volume);
    const std::uint64_t bitmapStart =
        v->clusterHeapOffset * v->bytesPerSector +
        (v->bitmapRuns.front().firstCluster - 2) * std::uint64_t{v->clusterSize};
    (void)EXFAT_CloseDevice(volume);
    platform::DriveCatalogue::instance().clear();
    auto bytes = exfat_testing::readBytes(image, set.position * 32, std::size_t{set.entryCount} * 32);
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
        bytes[at] &= 0x7F;
    }
    exfat_testing::patchBytes(image, set.position * 32, bytes);
    for (const ExfatRun& run : runs) {
        const std::uint64_t c = run.firstCluster;
        auto byte = exfat_testing::readBytes(image, bitmapStart + (c - 2) / 8, 1);
        byte[0] = static_cast<std::uint8_t>(byte[0] & ~(1u << ((c - 2) % 8)));
        exfat_testing::patchBytes(image, bitmapStart + (c - 2) / 8, byte);
    }
    const auto tree = scan(image);
    ASSERT_TRUE(tree.contains("/Many"));
    EXPECT_TRUE(tree.at("/Many")->isDeleted);
    EXPECT_EQ(tree.at("/Many")->children.size(), 60u);
    EXPECT_TRUE(tree.contains("/Many/file_60.bin"));
    EXPECT_TRUE(tree.at("/Many/file_60.bin")->isDeleted);
}

TEST_F(ExfatScanTest, BytesPastTheValidDataLengthAreZeros) {
    const std::string image = m_copies.file("vdl.img");
    std::filesystem::copy_file(fixturePath("exfat.img"), image);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    const DeviceHandle volume = EXFAT_OpenDevice("C:");
    const ExfatFileInfo set = exfat_testing::findSet(volume, "/Docs/deleted.bin");
    (void)EXFAT_CloseDevice(volume);
    platform::DriveCatalogue::instance().clear();
    // Valid data length 10,000 of 30,000 bytes (a file preallocated and partly written).
    exfat_testing::rewriteSet(image, set, [](std::vector<std::uint8_t>& bytes) {
        bytes[32 + 8] = 0x10;
        bytes[32 + 9] = 0x27;
        std::fill(bytes.begin() + 32 + 10, bytes.begin() + 32 + 16, 0);
    });
    const auto tree = scan(image);
    TempDir out;
    const auto recovered = recover(tree.at("/Docs/deleted.bin"), out);
    auto expected = readFileBytes(fixturePath("exfat_deleted.orig"));
    std::fill(expected.begin() + 10000, expected.end(), 0);
    EXPECT_EQ(recovered, expected);
}

TEST_F(ExfatScanTest, ExfatPartitionsGetLettersWhateverTheirType) {
    const std::string disk = fixturePath("exfat_disk.img");
    m_checksums.emplace_back(disk, testing_support::fileChecksum(disk));
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(disk));
    const auto& volumes = platform::DriveCatalogue::instance().volumes();
    ASSERT_EQ(volumes.size(), 4u);
    const char* systems[] = {"FAT32", "exFAT", "NTFS", "exFAT"};
    const std::uint8_t types[] = {0x0C, 0x07, 0x07, 0x83};
    for (std::size_t i = 0; i < 4; ++i) {
        platform::VolumeInformation info;
        const std::string root = std::string(1, static_cast<char>('C' + i)) + ":\\";
        ASSERT_TRUE(platform::getVolumeInformation(root, &info));
        EXPECT_EQ(info.fileSystemName, systems[i]);
        EXPECT_EQ(volumes[i].partitionType, types[i]);
    }
    // Type 0x07 is not sent to the NTFS reader, and 0x83 is not refused.
    for (const char* key : {"D:", "F:"}) {
        SCOPED_TRACE(key);
        const auto tree = scan(disk, key, false);
        ASSERT_TRUE(tree.contains("/Files/Lost picture.jpg"));
        TempDir out;
        EXPECT_EQ(recover(tree.at("/Files/Lost picture.jpg"), out),
                  readFileBytes(fixturePath("exfat_deleted.orig")));
    }
    EXPECT_TRUE(m_dialogs.messages.empty());
}

TEST_F(ExfatScanTest, ViewerAndSearchReadTheFileInItsOrder) {
    const auto tree = scan(fixturePath("exfat.img"));
    const auto original = readFileBytes(fixturePath("exfat_frag_a.orig"));
    // The fragmented file's clusters alternate with those of the file written beside it.
    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(*tree.at("/frag_a.bin"), m_dialogs));
    ASSERT_EQ(viewer.units().size(), 10u);
    EXPECT_EQ(viewer.unitSize(), 4096u);
    for (std::size_t i = 1; i < viewer.units().size(); ++i) {
        EXPECT_EQ(viewer.units()[i].number, viewer.units()[i - 1].number + 2);
        EXPECT_TRUE(viewer.units()[i].isFree);
    }
    std::vector<std::uint8_t> shown;
    std::string label;
    ASSERT_TRUE(viewer.ReadUnit(1, shown, label));
    EXPECT_EQ(shown, std::vector<std::uint8_t>(original.begin() + 4096, original.begin() + 8192));
    // The last unit of a 30,000-byte file shows its remainder.
    ASSERT_TRUE(viewer.Open(*tree.at("/Docs/deleted.bin"), m_dialogs));
    ASSERT_EQ(viewer.units().size(), 8u);
    ASSERT_TRUE(viewer.ReadUnit(7, shown, label));
    EXPECT_EQ(shown.size(), 30000u - 7 * 4096);

    // A pattern across the edge of its first two pieces is found; one that is nowhere is not.
    const std::vector<std::uint8_t> edge(original.begin() + 4090, original.begin() + 4102);
    EXPECT_TRUE(ContentMatches(*tree.at("/frag_a.bin"), BoyerMoore(edge, false)));
    const std::vector<std::uint8_t> absent = bytesOf("no such text in the file");
    EXPECT_FALSE(ContentMatches(*tree.at("/frag_a.bin"), BoyerMoore(absent, false)));

    // The picture preview reads the whole picture.
    std::vector<std::uint8_t> picture;
    ASSERT_TRUE(ReadPicture(*tree.at("/照片/一个很长的中文文件名称用于测试多个名称条目的照片.jpg"), picture,
                            m_dialogs));
    EXPECT_EQ(picture, readFileBytes(fixturePath("exfat_photo.orig")));
    EXPECT_TRUE(m_dialogs.messages.empty());
}

TEST_F(ExfatScanTest, DeepScanReadsOnlyFreeClusters) {
    const std::string image = fixturePath("exfat.img");
    m_checksums.emplace_back(image, testing_support::fileChecksum(image));
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    ScriptedProgress progress;
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
    FileTable& table = *m_list.GetFileTable("C:");
    int carved = 0;
    forEachEntry(table, [&](const std::string& path, FileEntry& entry) {
        if (entry.isFolder) {
            return;
        }
        ++carved;
        std::uint32_t isFree = 0;
        ASSERT_EQ(EXFAT_IsClusterFree(entry.device, entry.firstUnit, &isFree), kStatusOk);
        EXPECT_EQ(isFree, 1u) << path << " starts in a cluster in use";
        EXPECT_EQ(entry.source, kSourceExfat);
    });
    // The deleted 9,000-byte text comes back as text (the live ones are in use, gone.txt is too short).
    EXPECT_GE(carved, 1);
}

TEST_F(ExfatScanTest, RecycleBinFilesAreListedAndCopiedFromTheLiveVolume) {
    const auto tree = scan(fixturePath("exfat.img"));
    ASSERT_TRUE(tree.contains("/Docs/paper.pdf"));
    FileEntry* recycled = tree.at("/Docs/paper.pdf");
    EXPECT_EQ(recycled->source, kSourceRecycleBin);
    EXPECT_EQ(RatingText(*recycled), "极好");
    TempDir out;
    EXPECT_EQ(recover(recycled, out), readFileBytes(fixturePath("exfat_recycled.orig")));

    // With the setting off, nothing is added.
    platform::DriveCatalogue::instance().clear();
    AppSettings().scanRecycleBin = false;
    m_list.RemoveVolume("C:");
    EXPECT_FALSE(scan(fixturePath("exfat.img")).contains("/Docs/paper.pdf"));
}

// Layouts no tool makes but a damaged or hostile volume brings (tests/fixtures/build_exfat_faults.sh):
// a boot region claiming four billion clusters on 1 MiB, and 511 nested deleted folders each claiming
// the rest of a heap of sets whose checksums fail. Every scan of them ends well inside a second.
TEST_F(ExfatScanTest, HostileLayoutsEndWellInsideASecond) {
    for (const char* name : {"exfat_claims.img", "exfat_nested.img"}) {
        for (const bool deep : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << (deep ? " deep" : " basic"));
            ScriptedProgress progress;
            const auto start = std::chrono::steady_clock::now();
            FileTable& table = build(fixturePath(name), deep, progress);
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
            forEachEntry(table, [](const std::string& path, FileEntry& entry) {
                EXPECT_TRUE(path.starts_with("/Nest")) << path;
                EXPECT_TRUE(entry.isFolder && entry.isDeleted) << path;
            });
        }
    }
    // The claimed clusters lie past the device's end: the volume has none.
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("exfat_claims.img")));
    const DeviceHandle claims = EXFAT_OpenDevice("D:");
    std::uint64_t clusters = 0;
    ASSERT_EQ(EXFAT_GetClusterCount(claims, &clusters), kStatusOk);
    EXPECT_EQ(clusters, 0u);
    (void)EXFAT_CloseDevice(claims);

    // The nest is listed folder in folder until the walk has listed as many folder clusters as the
    // volume allows; the clusters after that hold the sets of folders it then lists but does not open.
    ScriptedProgress progress;
    FileTable& nest = build(fixturePath("exfat_nested.img"), false, progress);
    std::size_t deepest = 0;
    std::size_t folders = 0;
    forEachEntry(nest, [&](const std::string& path, FileEntry&) {
        deepest = std::max<std::size_t>(deepest, std::count(path.begin(), path.end(), '/'));
        ++folders;
    });
    EXPECT_GE(deepest, 30u);
    EXPECT_EQ(folders, 511u);
    // A cancel is seen at the first folder cluster, though no set there adds an entry.
    ScriptedProgress cancelling(1);
    FileTable& cancelled = build(fixturePath("exfat_nested.img"), false, cancelling);
    EXPECT_LE(cancelled.size(), 2u);
}

TEST_F(ExfatScanTest, ASetCrossingTheEndOfAShrunkFolderIsListedAndRecovered) {
    // exfat-fuse shrank D to one cluster after both its files were deleted; the 254-character name's
    // set runs on into the next cluster of the volume. The Sleuth Kit lists both files (the long one
    // with the part of its name inside D).
    const std::string image = fixturePath("exfat_shrunk.img");
    const auto listed = flsDeleted(image);
    ASSERT_EQ(listed.size(), 2u);
    const std::string longName = std::string(250, 'L') + ".txt";
    const auto tree = scan(image);
    ASSERT_TRUE(tree.contains("/D/a.txt"));
    ASSERT_TRUE(tree.contains("/D/" + longName));
    for (const auto& [path, fls] : listed) {
        SCOPED_TRACE(path);
        const bool isLong = path.starts_with("/D/LLL");
        FileEntry* entry = tree.at(isLong ? "/D/" + longName : path);
        EXPECT_TRUE(entry->isDeleted);
        EXPECT_EQ(entry->size, fls.size);
        EXPECT_EQ(RatingText(*entry), "可能较好");
        TempDir out;
        const auto recovered = recover(entry, out);
        EXPECT_EQ(recovered, bytesOf(commandOutput("icat " + image + " " + fls.inode)));
        EXPECT_EQ(recovered,
                  readFileBytes(fixturePath(isLong ? "exfat_shrunk_long.orig" : "exfat_shrunk_a.orig")));
    }
}

// Records which units the deep scan fed with data.
class ReadUnits : public CTypeFilter {
public:
    explicit ReadUnits(std::vector<std::uint64_t>& units) : m_units(units) {}
    void Reset() override {}
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t) override {
        if (data != nullptr) {
            m_units.push_back(unit);
        }
    }
    const FoundFileList& GetResults() const override { return m_results; }
    const char* GetExtension() const override { return ".rec"; }
    const char* GetDescription() const override { return "recording"; }
    const char* GetCategory() const override { return "test"; }

private:
    std::vector<std::uint64_t>& m_units;
    FoundFileList m_results;
};

TEST_F(ExfatScanTest, WithoutABitmapChancesAreUnknownAndTheDeepScanReadsEveryCluster) {
    // exfat_nobitmap.img is exfat_shrunk.img with its bitmap entry marked unused.
    const std::string image = fixturePath("exfat_nobitmap.img");
    const auto tree = scan(image);
    const std::string longName = std::string(250, 'L') + ".txt";
    for (const auto& [path, original] : {std::pair{std::string("/D/a.txt"), "exfat_shrunk_a.orig"},
                                         std::pair{"/D/" + longName, "exfat_shrunk_long.orig"}}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(tree.contains(path));
        EXPECT_EQ(RatingText(*tree.at(path)), "未知");
        TempDir out;
        EXPECT_EQ(recover(tree.at(path), out), readFileBytes(fixturePath(original)));
    }

    // The deep scan reads every cluster (nothing tells which are free) and finds both texts where
    // their sets say they start.
    const std::map<std::uint64_t, std::uint64_t> deleted = {{tree.at("/D/a.txt")->firstUnit, 3000},
                                                            {tree.at("/D/" + longName)->firstUnit, 5000}};
    ScriptedProgress progress;
    FileTable& table = build(image, true, progress);
    std::map<std::uint64_t, std::uint64_t> carved;  // first cluster → size
    forEachEntry(table, [&](const std::string&, FileEntry& entry) {
        if (!entry.isFolder) {
            carved[entry.firstUnit] = entry.size;
        }
    });
    EXPECT_EQ(carved, deleted);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    FileEntry root;
    root.source = kSourceExfat;
    root.device = EXFAT_OpenDevice("D:");
    std::uint64_t clusters = 0;
    ASSERT_EQ(EXFAT_GetClusterCount(root.device, &clusters), kStatusOk);
    std::vector<std::uint64_t> read;
    std::vector<std::unique_ptr<CTypeFilter>> filters;
    filters.push_back(std::make_unique<ReadUnits>(read));
    CTypeFilterSet set(std::move(filters));
    FileTable scratch;
    std::uint64_t nextId = kFirstCounterId;
    DeepScan(progress, scratch, root, nextId, 2, clusters + 2, set);
    EXPECT_EQ(read.size(), clusters);
    (void)EXFAT_CloseDevice(root.device);
}

}  // namespace
