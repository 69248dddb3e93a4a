// The deep scan: on volumes and a disk where real files were written and then lost by formatting the
// volume again, every file comes back at its first unit with its own bytes; the walk feeds every unit
// once, in order, units in use and unreadable ones as absent.

#include "engine/scan/deep_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "engine/device/raw_device.h"
#include "engine/device/settings.h"
#include "engine/device/trace.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "engine/filters/type_filter_set.h"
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
using testing_support::RecordingDialogs;
using testing_support::ScriptedProgress;

namespace {

class DeepScanTest : public testing_support::EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        TheTypeFilterSet().SetAllEnabled(true);
    }

    RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
};

// Each sample file and the type folder it must come back in; an empty folder: never listed
// (a TIFF under MinTiffFileSize).
const std::map<std::string, std::string>& expectedFolders() {
    static const std::map<std::string, std::string> folders = {
        {"archive.zip", "ZIP 文件"},         {"bigendian.tif", "Tiff 图像"},
        {"canon.tif", "Canon 原始图像"},     {"clip.avi", "AVI 文件"},
        {"data.xml", "XML 文件"},            {"document.pdf", "PDF 文档"},
        {"frames500.mp3", "MP3 文件"},       {"kodak.tif", "Kodak 原始图像"},
        {"letter.rtf", "RTF 文档"},          {"linearized.pdf", "PDF 文档"},
        {"nikon.tif", "Nikon 原始图像"},     {"notes.txt", "文本文件"},
        {"olympus.tif", "Olympus 原始图像"}, {"page.html", "HTML 文件"},
        {"photo.bmp", "BMP 图像"},           {"photo.jpg", "Jpeg 图像"},
        {"plain.tif", "Tiff 图像"},          {"progressive.jpg", "Jpeg 图像"},
        {"report.doc", "Microsoft Word 文档"}, {"sheet.xls", "Microsoft Excel 文档"},
        {"short.mp3", "MP3 文件"},           {"slides.ppt", "Microsoft PowerPoint 文档"},
        {"small.tif", ""},                   {"song.mp3", "MP3 文件"},
        // The types added after the original 22.
        {"ringtone.mp3", "MP3 文件"},        {"note_v1.mp3", "MP3 文件"},
        {"screen.png", "PNG 图像"},          {"picture.gif", "GIF 图像"},
        {"moving.gif", "GIF 图像"},          {"photo.heic", "HEIC 和 HEIF 图像"},
        {"clip.mp4", "MP4 和 MOV 视频音频"},  {"clip.mov", "MP4 和 MOV 视频音频"},
        {"voice.m4a", "MP4 和 MOV 视频音频"}, {"clip.3gp", "MP4 和 MOV 视频音频"},
        {"tone.wav", "WAV 音频"},            {"picture.webp", "WebP 图像"},
        {"tone.ogg", "Ogg 音频和视频"},      {"voice.opus", "Ogg 音频和视频"},
        {"clip.ogv", "Ogg 音频和视频"},      {"archive.7z", "7z 压缩包"},
        {"notes.sqlite", "SQLite 数据库"},   {"clip.mkv", "Matroska 和 WebM 视频"},
        {"clip.webm", "Matroska 和 WebM 视频"}, {"clip.mpg", "MPEG 视频"},
        {"photo.ppm", "PNM 图像"},           {"gray.pgm", "PNM 图像"},
        {"mono.pbm", "PNM 图像"},            {"book.epub", "ZIP 文件"},
        {"app.jar", "ZIP 文件"},             {"app.apk", "ZIP 文件"},
        // Office documents that are ZIP archives: types of their own, named with their extension.
        {"report.docx", "Microsoft Word 2007+ 文档"},
        {"sheet.xlsx", "Microsoft Excel 2007+ 文档"},
        {"slides.pptx", "Microsoft PowerPoint 2007+ 文档"},
        {"report.odt", "OpenDocument 文本"},
        {"sheet.ods", "OpenDocument 电子表格"},
        {"slides.odp", "OpenDocument 演示文稿"},
    };
    return folders;
}

TEST_F(DeepScanTest, LostFilesComeBackByteForByte) {
    struct Source {
        const char* image;
        bool disk;
    };
    for (const Source source : {Source{"deep_fat32.img", false}, Source{"deep_ntfs.img", false}, Source{"deep_exfat.img", false},
                                Source{"deep_disk.img", true}}) {
        SCOPED_TRACE(source.image);
        const std::string image = fixturePath(source.image);
        const auto checksum = testing_support::fileChecksum(image);
        platform::DriveCatalogue::instance().clear();
        const std::string key = source.disk ? PhysicalDiskKey(0) : "C:";
        if (source.disk) {
            ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(image));
        } else {
            ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        }
        ScriptedProgress progress;
        m_list.RemoveVolume(key);
        ASSERT_TRUE(m_list.BuildFileList(key, progress, true, 0, 0));
        FileTable& table = *m_list.GetFileTable(key);

        // Recover everything found, then look each original up in its type's folder.
        testing_support::TempDir out;
        std::vector<FileEntry*> folders;
        for (std::uint64_t id : table.Lookup(kRootId).children) {
            folders.push_back(table.Find(id));
        }
        m_dialogs.folders = {out.path().string()};
        const auto outcome = RecoverSelected(m_list, folders, nullptr, m_dialogs, progress);
        ASSERT_TRUE(outcome.started);
        EXPECT_FALSE(outcome.anyFailed) << outcome.log;
        for (const auto& [sample, folder] : expectedFolders()) {
            SCOPED_TRACE(sample);
            const auto original = readFileBytes(fixturePath("filters/" + sample));
            bool found = false;
            std::string extension;
            if (!folder.empty() && std::filesystem::exists(out.file(folder))) {
                for (const auto& file : std::filesystem::directory_iterator(out.file(folder))) {
                    if (!found && readFileBytes(file.path().string()) == original) {
                        found = true;
                        extension = file.path().extension().string();
                    }
                }
            }
            EXPECT_EQ(found, !folder.empty());
            if (folder.find("2007+") != std::string::npos || folder.starts_with("OpenDocument")) {
                EXPECT_EQ(extension, std::filesystem::path(sample).extension().string());
            }
        }
        EXPECT_FALSE(table.Find(kRootId)->children.empty());
        EXPECT_EQ(testing_support::fileChecksum(image), checksum);
    }
}

TEST_F(DeepScanTest, FilesInUseAreNeverReported) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("fat32.img")));
    ScriptedProgress progress;
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
    FileTable& table = *m_list.GetFileTable("C:");
    int carved = 0;
    forEachEntry(table, [&](const std::string& path, FileEntry& entry) {
        if (entry.isFolder) {
            return;
        }
        ++carved;
        std::uint64_t next = 0;
        std::uint32_t isEnd = 0;
        ASSERT_EQ(FAT_GetClusterEntry(entry.device, entry.firstUnit, &next, &isEnd), kStatusOk);
        EXPECT_EQ(next, 0u) << path << " starts in a cluster in use";
        EXPECT_TRUE(entry.name.starts_with("file" + std::to_string(entry.firstUnit) + "."));
    });
    // The two deleted text files; the two existing ones are not there.
    EXPECT_EQ(carved, 2);
}

// A PDF with one end marker is recorded when the next PDF starts; the last PDF of a scanned range
// (or volume) is recorded at the range's end, ending at its end marker.
TEST_F(DeepScanTest, TheLastPdfOfARangeIsFound) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("deep_fat32.img")));
    const auto pdf = readFileBytes(fixturePath("filters/document.pdf"));
    std::uint64_t start = 0;
    std::uint32_t clusterBytes = 0;
    {
        ScriptedProgress progress;
        ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
        forEachEntry(*m_list.GetFileTable("C:"), [&](const std::string&, FileEntry& entry) {
            if (entry.name.ends_with(".pdf") && entry.size == pdf.size()) {
                start = entry.firstUnit;
                ASSERT_EQ(FAT_GetClusterSize(entry.device, &clusterBytes), kStatusOk);
            }
        });
        ASSERT_NE(start, 0u);
    }
    // The range ends with the PDF's last cluster: no later "%PDF" cuts it.
    const std::uint64_t end = start + (pdf.size() + clusterBytes - 1) / clusterBytes;
    ScriptedProgress progress;
    m_list.RemoveVolume("C:");
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, start, end));
    int found = 0;
    forEachEntry(*m_list.GetFileTable("C:"), [&](const std::string&, FileEntry& entry) {
        if (entry.name == "file" + std::to_string(start) + ".pdf") {
            ++found;
            EXPECT_EQ(entry.size, pdf.size());
        }
    });
    EXPECT_EQ(found, 1);
}

// Records every unit fed, and whether it came with data.
class RecordingFilter : public CTypeFilter {
public:
    explicit RecordingFilter(std::vector<std::pair<std::uint64_t, bool>>& fed) : m_fed(fed) {}
    void Reset() override {}
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t) override { m_fed.emplace_back(unit, data != nullptr); }
    const FoundFileList& GetResults() const override { return m_results; }
    const char* GetExtension() const override { return ".rec"; }
    const char* GetDescription() const override { return "recording"; }
    const char* GetCategory() const override { return "test"; }

private:
    std::vector<std::pair<std::uint64_t, bool>>& m_fed;
    FoundFileList m_results;
};

struct Walk {
    std::vector<std::pair<std::uint64_t, bool>> fed;
    std::uint64_t reads = 0;
};

Walk walk(FileEntry& root, std::uint64_t first, std::uint64_t end, unsigned cancelAfter = 0) {
    Walk result;
    std::vector<std::unique_ptr<CTypeFilter>> filters;
    filters.push_back(std::make_unique<RecordingFilter>(result.fed));
    CTypeFilterSet set(std::move(filters));
    FileTable table;
    std::uint64_t nextId = kFirstCounterId;
    ScriptedProgress progress(cancelAfter);
    const auto before = platform::readhooks::readCount();
    DeepScan(progress, table, root, nextId, first, end, set);
    result.reads = platform::readhooks::readCount() - before;
    return result;
}

TEST_F(DeepScanTest, EveryUnitIsFedOnceInOrder) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("fat32.img")));
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(fixturePath("deep_disk.img")));
    FileEntry fat;
    fat.source = kSourceFat;
    fat.device = FAT_OpenDevice("C:");
    ASSERT_NE(fat.device, kInvalidHandle);

    // Clusters 0 and 1 have non-zero table entries (media byte, end mark): fed as absent, not read.
    Walk w = walk(fat, 0, 4);
    EXPECT_EQ(w.fed, (std::vector<std::pair<std::uint64_t, bool>>{{0, false}, {1, false}, {2, false}, {3, false}}));
    // One free unit: read once, fed on the final pass.
    w = walk(fat, 100, 101);
    EXPECT_EQ(w.fed, (std::vector<std::pair<std::uint64_t, bool>>{{100, true}}));

    FileEntry disk;
    disk.source = kSourcePhysical;
    disk.device = RAW_OpenDevice(0);
    ASSERT_NE(disk.device, kInvalidHandle);
    // 40 sectors: steps of 16, 16 and 8, every sector fed once, in order, read in one batch.
    w = walk(disk, 0, 40);
    ASSERT_EQ(w.fed.size(), 40u);
    for (std::uint64_t i = 0; i < 40; ++i) {
        EXPECT_EQ(w.fed[i], std::make_pair(i, true));
    }
    EXPECT_EQ(w.reads, 1u);

    // A failed read in the middle: the batch is read again step by step, the failing step is traced,
    // and its units are fed as absent, never as stale bytes; the steps around it are read.
    testing_support::TempDir dir;
    ASSERT_TRUE(OpenTraceFile(dir.file("trace.log").c_str()));
    platform::readhooks::failReadsCovering(20 * 512);
    w = walk(disk, 0, 40);
    (void)OpenTraceFile(nullptr);
    ASSERT_EQ(w.fed.size(), 40u);
    for (std::uint64_t i = 0; i < 40; ++i) {
        EXPECT_EQ(w.fed[i], std::make_pair(i, i < 16 || i >= 32)) << i;
    }
    const auto trace = readFileBytes(dir.file("trace.log"));
    const std::string text(trace.begin(), trace.end());
    EXPECT_NE(text.find("DeepScan(handle=" + std::to_string(disk.device) + "): 读取簇 16 失败"), std::string::npos) << text;

    // Cancel: progress is polled every 100 steps; the walk stops there.
    platform::readhooks::reset();
    w = walk(disk, 0, 100000, 1);
    EXPECT_EQ(w.fed.size(), 99u * 16);
    (void)RAW_CloseDevice(disk.device);
    (void)FAT_CloseDevice(fat.device);
}

TEST_F(DeepScanTest, CancelKeepsWhatWasFound) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(fixturePath("deep_disk.img")));
    ScriptedProgress progress(10);  // after 1,000 steps of 16 sectors: the first files of the partition
    ASSERT_TRUE(m_list.BuildFileList(PhysicalDiskKey(0), progress, false, 0, 0));
    FileTable& table = *m_list.GetFileTable(PhysicalDiskKey(0));
    EXPECT_FALSE(table.Lookup(kRootId).children.empty());
    EXPECT_EQ(progress.pumps, 10u);
}

}  // namespace

// A photo written into the last 65 clusters of a FAT12 volume (2 to 2848) and deleted: the deep scan
// reads up to the last cluster and finds it whole. Its directory entry claims 3 clusters more than
// the volume holds: those clusters are not free (they do not exist), so the basic scan rates the file
// poor, and recovery stops at the volume's end with the write failure instead of reading past it.
TEST_F(DeepScanTest, TheLastClustersOfAFatVolumeAreScannedAndNothingPastThem) {
    const std::string image = fixturePath("edge_tail.img");
    const auto photo = readFileBytes(fixturePath("filters/photo.jpg"));
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    ScriptedProgress progress;
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
    FileEntry* carved = nullptr;
    forEachEntry(*m_list.GetFileTable("C:"), [&](const std::string& path, FileEntry& entry) {
        if (path == "/Jpeg 图像/file2784.jpg") {
            carved = &entry;
        }
    });
    ASSERT_NE(carved, nullptr);
    EXPECT_EQ(carved->size, photo.size());
    testing_support::TempDir out;
    m_dialogs.folders = {out.path().string()};
    EXPECT_FALSE(RecoverSelected(m_list, {carved}, nullptr, m_dialogs, progress).anyFailed);
    EXPECT_EQ(readFileBytes(out.file("file2784.jpg")), photo);

    m_list.RemoveVolume("C:");
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
    FileEntry* listed = nullptr;
    forEachEntry(*m_list.GetFileTable("C:"), [&](const std::string& path, FileEntry& entry) {
        if (path == "/?AIL.JPG") {
            listed = &entry;
        }
    });
    ASSERT_NE(listed, nullptr);
    EXPECT_EQ(listed->firstUnit, 2784u);
    EXPECT_EQ(listed->rating, kChancePoor);
    testing_support::TempDir again;
    m_dialogs.folders = {again.path().string()};
    EXPECT_TRUE(RecoverSelected(m_list, {listed}, nullptr, m_dialogs, progress).anyFailed);
    EXPECT_EQ(m_dialogs.messages.back(), "写入数据时发生错误");
    EXPECT_TRUE(std::filesystem::is_empty(again.path()));
}

// icat's bytes of the entry an fls row names ("r/r * 12:" is inode 12).
std::vector<std::uint8_t> icatBytes(const std::string& image, const std::string& entry) {
    const std::size_t start = entry.rfind(' ') + 1;
    return testing_support::commandBytes("icat " + image + " " + entry.substr(start, entry.find(':') - start));
}

// /Grow got its second cluster after OTHER.BIN was written, then was deleted with its files: no
// folder's walk reaches that cluster. The deep scan lists its four entries under ORPHAN by their long
// names (file 5's pieces end the first cluster, its short entry opens the lost one: joined by the
// checksum), rated, and recovered byte for byte (The Sleuth Kit's orphans and icat as the oracle).
// The entries of the first cluster, which the walk reaches, are not repeated there.
TEST_F(DeepScanTest, LostDirectoryBlocksOfDeletedFoldersAreListedUnderOrphan) {
    const std::string image = fixturePath("edge_orphan.img");
    const auto checksum = testing_support::fileChecksum(image);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    ScriptedProgress progress;
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
    FileTable& table = *m_list.GetFileTable("C:");
    std::map<std::string, FileEntry*> orphans;
    forEachEntry(table, [&](const std::string& path, FileEntry& entry) {
        if (path.starts_with("/ORPHAN/")) {
            orphans[path.substr(8)] = &entry;
        }
    });
    std::vector<std::string> names;
    for (const auto& [name, entry] : orphans) {
        names.push_back(name);
        EXPECT_EQ(entry->rating, kChancePossiblyGood) << name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Grown file number 5.bin", "Grown file number 6.bin",
                                               "Grown file number 7.bin", "Grown file number 8.bin"}));

    // fls lists the same four as orphans: size → icat's bytes.
    std::map<std::uint64_t, std::vector<std::uint8_t>> icatBySize;
    for (const auto& fields : testing_support::flsDeletedRows(image)) {
        if (fields[1].starts_with("$OrphanFiles/")) {
            icatBySize[std::stoull(fields[6])] = icatBytes(image, fields[0]);
        }
    }
    EXPECT_EQ(icatBySize.size(), 4u);

    testing_support::TempDir out;
    m_dialogs.folders = {out.path().string()};
    std::vector<FileEntry*> folder = {table.Find(kOrphanId)};
    ASSERT_NE(folder[0], nullptr);
    const auto outcome = RecoverSelected(m_list, folder, nullptr, m_dialogs, progress);
    EXPECT_FALSE(outcome.anyFailed) << outcome.log;
    for (int i = 5; i <= 8; ++i) {
        SCOPED_TRACE(i);
        const auto original = readFileBytes(fixturePath("edge_orphan/Grown file number " + std::to_string(i) + ".bin"));
        const auto recovered =
            readFileBytes(out.file("ORPHAN/Grown file number " + std::to_string(i) + ".bin"));
        EXPECT_EQ(recovered, original);
        EXPECT_EQ(recovered, icatBySize[original.size()]);
    }
    EXPECT_EQ(testing_support::fileChecksum(image), checksum);
}

// /Album's 30 long names (two to four pieces) straddle its cluster edges; with the allocation tables
// zeroed only its first cluster is reached, and every later one is a lost block. Each name whose pieces
// end one cluster and whose short entry opens the next (the reached first cluster or a lost block) is
// listed by its long name, and recovered under it with the bytes icat gives. The Sleuth Kit lists the
// same entries as orphans by their short names.
TEST_F(DeepScanTest, LongNamesAreJoinedAcrossLostDirectoryBlocks) {
    const std::string image = fixturePath("fatruns_names.img");
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    ScriptedProgress progress;
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
    FileTable& table = *m_list.GetFileTable("C:");
    std::set<std::string> orphans;
    forEachEntry(table, [&](const std::string& path, FileEntry&) {
        if (path.starts_with("/ORPHAN/")) {
            orphans.insert(path.substr(8));
        }
    });

    // fls: the entries of the reached cluster under Album, the others as orphans (size → icat's bytes).
    std::set<std::string> reached;
    std::map<std::uint64_t, std::vector<std::uint8_t>> icatBySize;
    for (const auto& fields : testing_support::flsDeletedRows(image)) {
        if (fields[1].starts_with("Album/")) {
            reached.insert(fields[1].substr(6));
        } else if (fields[1].starts_with("$OrphanFiles/")) {
            icatBySize[std::stoull(fields[6])] = icatBytes(image, fields[0]);
        }
    }
    std::set<std::string> expected;
    for (const auto& file : std::filesystem::directory_iterator(fixturePath("fatruns/Album"))) {
        const std::string name = file.path().filename().string();
        if (!reached.contains(name)) {
            expected.insert(name);
        }
    }
    EXPECT_EQ(reached.size(), 3u);
    EXPECT_EQ(orphans, expected);
    EXPECT_EQ(icatBySize.size(), expected.size());

    testing_support::TempDir out;
    m_dialogs.folders = {out.path().string()};
    const auto outcome = RecoverSelected(m_list, {table.Find(kOrphanId)}, nullptr, m_dialogs, progress);
    EXPECT_FALSE(outcome.anyFailed) << outcome.log;
    for (const std::string& name : expected) {
        SCOPED_TRACE(name);
        const auto original = readFileBytes(fixturePath("fatruns/Album/" + name));
        const auto recovered = readFileBytes(out.file("ORPHAN/" + name));
        EXPECT_EQ(recovered, original);
        EXPECT_EQ(recovered, icatBySize[original.size()]);
    }
}
