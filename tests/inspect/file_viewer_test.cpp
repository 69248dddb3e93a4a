// The viewers' engine side on images made by mkfs.fat/mtools and mkntfs/ntfs-3g: unit lists with free
// flags by source, unit reads with the last unit cut to the size, the hex layout, and the picture
// read with its limit and messages.

#include "engine/inspect/file_viewer.h"

#include <gtest/gtest.h>

#include "engine/device/settings.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

// Exercises the file viewer on FAT and NTFS images: the fixture attaches an image as volume C:,
// builds its file list and finds entries by path, and each test opens a FileViewer or calls
// ReadPicture on an entry and checks the unit list, free flags, bytes read and recorded messages.
// m_image remembers which image is built, so later entry() calls on the same image reuse the list.
// m_dialogs collects every message of a test, so tests compare the whole list in order. entry()
// must run before Open, since the entry lives in m_list's table.
class FileViewerTest : public testing_support::EngineTest {
protected:
    FileEntry& entry(const std::string& image, const std::string& path) {
        // Rebuilds only when the image changes; the catalogue and list are cleared first so the
        // previous image's volume is not still attached as C:.
        if (m_image != image) {
            platform::DriveCatalogue::instance().clear();
            m_list.ClearAll();
            m_image = image;
            EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath(image)));
            testing_support::ScriptedProgress progress;
            EXPECT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
        }
        FileEntry* found = findEntryByPath(*m_list.GetFileTable("C:"), path);
        EXPECT_NE(found, nullptr) << path;
        // Shared by every call that misses; it lets the caller keep a reference while the EXPECT
        // above has already reported the missing path.
        static FileEntry none;
        return found != nullptr ? *found : none;
    }

    // Every unit's shown bytes, joined in list order.
    static std::vector<std::uint8_t> readAll(FileViewer& viewer) {
        std::vector<std::uint8_t> all;
        std::vector<std::uint8_t> shown;
        std::string label;
        for (std::size_t i = 0; i < viewer.units().size(); ++i) {
            EXPECT_TRUE(viewer.ReadUnit(i, shown, label));
            all.insert(all.end(), shown.begin(), shown.end());
        }
        return all;
    }

    // Starts empty, so the first entry() always builds; the deep-scan test stores a name no
    // fixture has, so the next entry() rebuilds instead of reusing the deep-scan list.
    std::string m_image;
    testing_support::RecordingDialogs m_dialogs;
    // Declared after m_dialogs, so the dialogs it is given are already constructed.
    CFileList m_list{m_dialogs};
};

TEST_F(FileViewerTest, FatFileOfTwoClustersShows904BytesOfTheSecond) {
    // The checksum taken before and compared at the end shows that viewing never writes to the
    // image file.
    const auto before = testing_support::fileChecksum(fixturePath("search_fat16.img"));
    FileViewer viewer;
    FileEntry& five = entry("search_fat16.img", "/Texts/Five.bin");
    ASSERT_TRUE(viewer.Open(five, m_dialogs));
    ASSERT_EQ(viewer.units().size(), 2u);
    EXPECT_EQ(viewer.unitSize(), 4096u);
    EXPECT_EQ(viewer.units()[0].number, five.firstUnit);
    EXPECT_EQ(viewer.units()[1].number, five.firstUnit + 1);
    EXPECT_TRUE(viewer.units()[0].isFree && viewer.units()[1].isFree);
    std::vector<std::uint8_t> shown;
    std::string label;
    ASSERT_TRUE(viewer.ReadUnit(1, shown, label));
    // The file spans two 4096-byte clusters; the last is cut to the file size, so 5000 bytes give
    // 4096 + 904.
    EXPECT_EQ(shown.size(), 904u);
    EXPECT_EQ(label, "数据查看器: 正在显示簇 " + std::to_string(five.firstUnit + 1));
    EXPECT_EQ(readAll(viewer), readFileBytes(fixturePath("search_five.orig")));
    // A read that fails leaves the display as it was.
    const auto previous = shown;
    // Makes the next device read fail, so the read of unit 0 fails and shown keeps unit 1's 904
    // bytes without any message.
    platform::readhooks::failNthRead(1);
    EXPECT_FALSE(viewer.ReadUnit(0, shown, label));
    EXPECT_EQ(shown, previous);
    EXPECT_TRUE(m_dialogs.messages.empty());
    EXPECT_EQ(testing_support::fileChecksum(fixturePath("search_fat16.img")), before);
}

TEST_F(FileViewerTest, FatClustersTakenByALaterFileAreUsed) {
    // partly.bin (40000 bytes, 2048-byte clusters) lost its first six clusters to reuser.bin (12000
    // bytes), written after it was deleted.
    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(entry("scan_fat16.img", "/Files/?artly.bin"), m_dialogs));
    // 40000 bytes in 2048-byte clusters need 20 units (19.53 rounded up); reuser.bin's 12000 bytes
    // fill ceil(12000 / 2048) = 6, which are the ones not flagged free.
    ASSERT_EQ(viewer.units().size(), 20u);
    for (std::size_t i = 0; i < viewer.units().size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(viewer.units()[i].isFree, i >= 6);
    }
}

TEST_F(FileViewerTest, NtfsRecordUnitsFollowTheRuns) {
    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(entry("recover_ntfs.img", "/Data/fragmented.bin"), m_dialogs));
    EXPECT_FALSE(viewer.resident());
    EXPECT_EQ(readAll(viewer), readFileBytes(fixturePath("recover_fragmented.orig")));
    bool jumps = false;
    for (std::size_t i = 1; i < viewer.units().size(); ++i) {
        // True once any neighbouring pair of units is not consecutive.
        jumps = jumps || viewer.units()[i].number != viewer.units()[i - 1].number + 1;
    }
    EXPECT_TRUE(jumps);  // the list crosses from one run to the next

    // Sparse runs add no units: 20000 bytes and 12000 bytes of data around the hole.
    FileViewer sparse;
    ASSERT_TRUE(sparse.Open(entry("recover_ntfs.img", "/Data/sparse.bin"), m_dialogs));
    // With 4096-byte units, 20000 bytes need 5 units and 12000 bytes need 3; the hole between them
    // adds none.
    EXPECT_EQ(sparse.units().size(), 5u + 3u);

    // Compressed data is shown raw, after the notice.
    FileViewer compressed;
    ASSERT_TRUE(compressed.Open(entry("recover_ntfs.img", "/Packed/compressed.txt"), m_dialogs));
    EXPECT_FALSE(compressed.units().empty());
    // The whole list is compared, so the earlier Opens in this test added no message.
    EXPECT_EQ(m_dialogs.messages,
              std::vector<std::string>{"该文件已被压缩。查看器将按其存储在磁盘上的原样显示原始的压缩数据。"});
}

TEST_F(FileViewerTest, ResidentNtfsFileHasNoUnitList) {
    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(entry("ntfs.img", "/Docs/deleted small.txt"), m_dialogs));
    EXPECT_TRUE(viewer.resident());
    EXPECT_TRUE(viewer.units().empty());
    // Resident data comes straight from the record as 300 bytes, with no units to read.
    ASSERT_EQ(viewer.residentData().size(), 300u);
    EXPECT_EQ(std::string(viewer.residentData().begin(), viewer.residentData().begin() + 18),
              "Line 1 of seed 11:");
}

TEST_F(FileViewerTest, RecycleBinFileIsShownIn4096ByteBlocks) {
    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(entry("recycle_ntfs.img", "/Docs/report.txt"), m_dialogs));
    ASSERT_EQ(viewer.units().size(), 1u);
    EXPECT_EQ(viewer.units()[0].number, 0u);
    EXPECT_TRUE(viewer.units()[0].isFree);
    EXPECT_EQ(readAll(viewer), readFileBytes(fixturePath("recycle_report.orig")));
}

TEST_F(FileViewerTest, EmptyAndDamagedFilesShowNothing) {
    // A copy, so changing its size below leaves the list's entry as it was.
    FileEntry five = entry("search_fat16.img", "/Texts/Five.bin");
    struct Case {
        std::uint64_t size;
        bool opens;
        const char* message;
    };
    // 100000 units of 4096 bytes (409600000 bytes) is the largest size that opens; one byte more
    // is refused as damaged, and size 0 as empty.
    for (const Case c : {Case{0, false, "该文件是空的"}, Case{100000ull * 4096, true, nullptr},
                         Case{100000ull * 4096 + 1, false, "该文件已损坏"}}) {
        SCOPED_TRACE(c.size);
        m_dialogs.messages.clear();
        five.size = c.size;
        FileViewer viewer;
        EXPECT_EQ(viewer.Open(five, m_dialogs), c.opens);
        EXPECT_EQ(m_dialogs.messages.empty(), c.message == nullptr);
        if (c.message != nullptr) {
            EXPECT_EQ(m_dialogs.messages.at(0), c.message);
            EXPECT_TRUE(viewer.units().empty());
        }
    }
}

TEST_F(FileViewerTest, NtfsDeepScanResultUsesItsOwnClusters) {
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("deep_ntfs.img")));
    testing_support::ScriptedProgress progress;
    // The true argument asks for the deep scan that produces carved entries.
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
    m_image = "deep_ntfs.img (deep)";
    FileEntry* bmp = nullptr;
    forEachEntry(*m_list.GetFileTable("C:"), [&](const std::string& path, FileEntry& found) {
        if (path.rfind("/BMP 图像/file", 0) == 0) {
            bmp = &found;
        }
    });
    ASSERT_NE(bmp, nullptr);
    ASSERT_TRUE(bmp->isCarved());
    FileViewer viewer;
    ASSERT_TRUE(viewer.Open(*bmp, m_dialogs));
    // Units are counted by rounding the size up to whole 4096-byte units, e.g. 4097 bytes give 2.
    ASSERT_EQ(viewer.units().size(), (bmp->size + 4095) / 4096);
    for (std::size_t i = 0; i < viewer.units().size(); ++i) {
        EXPECT_EQ(viewer.units()[i].number, bmp->firstUnit + i);
        EXPECT_TRUE(viewer.units()[i].isFree);  // the volume was formatted over it
    }
    const auto original = readFileBytes(fixturePath("filters/photo.bmp"));
    EXPECT_EQ(readAll(viewer), original);
    std::vector<std::uint8_t> bytes;
    // ReadPicture on the carved entry yields the same bytes as reading its units one by one.
    ASSERT_TRUE(ReadPicture(*bmp, bytes, m_dialogs));
    EXPECT_EQ(bytes, original);
}

TEST(HexDumpLayout, AddressCharactersAndUpperCasePairs) {
    std::vector<std::uint8_t> bytes(18);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(0x41 + i);
    }
    bytes[1] = 0x0A;
    bytes[2] = 0xFE;
    // Four address digits and 16 bytes a row; bytes outside printable ASCII show as '.', and the
    // short last row is padded so its characters start in the same column.
    EXPECT_EQ(HexDump(bytes, 4, 16),
              "0000  41 0A FE 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  A..DEFGHIJKLMNOP\n"
              "0010  51 52                                            QR\n");
}

TEST(PictureTypes, ExtensionsMapToDecoderTypes) {
    struct Case {
        const char* name;
        bool picture;
        PictureType type;
    };
    const Case cases[] = {
        {"a.JPG", true, PictureType::kJpeg},     {"a.jpeg", true, PictureType::kJpeg},
        {"a.Bmp", true, PictureType::kBmp},      {"a.gif", true, PictureType::kGif},
        {"a.png", true, PictureType::kPng},      {"a.ico", true, PictureType::kIcon},
        {"a.tif", true, PictureType::kTiff},     {"a.TIFF", true, PictureType::kTiff},
        {"a.tga", true, PictureType::kTga},      {"a.pcx", true, PictureType::kPcx},
        {"a.wbmp", true, PictureType::kWbmp},    {"a.pnm", true, PictureType::kUnknown},
        {"a.txt", false, PictureType::kUnknown}, {"jpg", false, PictureType::kUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A .pnm name counts as a picture but maps to kUnknown, leaving the type to content
        // detection; a bare "jpg" with no dot is not a picture name.
        EXPECT_EQ(IsPictureName(c.name), c.picture);
        EXPECT_EQ(PictureTypeOf(c.name), c.type);
    }
}

TEST_F(FileViewerTest, PictureOfExactly10000000BytesIsReadAndOneByteMoreRefused) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(ReadPicture(entry("search_fat16.img", "/Pictures/Exact.jpg"), bytes, m_dialogs));
    EXPECT_EQ(bytes, readFileBytes(fixturePath("search_exact.orig")));
    // Counting reads before the refused call shows the size check comes before any device read.
    const auto reads = platform::readhooks::readCount();
    EXPECT_FALSE(ReadPicture(entry("search_fat16.img", "/Pictures/Over.jpg"), bytes, m_dialogs));
    EXPECT_EQ(platform::readhooks::readCount(), reads);  // refused before reading
    // A refusal also empties the buffer left over from the previous successful read.
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(m_dialogs.messages, std::vector<std::string>{"无法预览大于 10 MB 的图片"});
}

TEST_F(FileViewerTest, PictureReadsBySourceAndItsMessages) {
    std::vector<std::uint8_t> bytes;
    // NTFS records: runs in order, sparse runs as zeros; compressed data refused.
    ASSERT_TRUE(ReadPicture(entry("recover_ntfs.img", "/Data/fragmented.bin"), bytes, m_dialogs));
    EXPECT_EQ(bytes, readFileBytes(fixturePath("recover_fragmented.orig")));
    ASSERT_TRUE(ReadPicture(entry("recover_ntfs.img", "/Data/sparse.bin"), bytes, m_dialogs));
    EXPECT_EQ(bytes, readFileBytes(fixturePath("recover_sparse.orig")));
    EXPECT_FALSE(ReadPicture(entry("recover_ntfs.img", "/Packed/compressed.txt"), bytes, m_dialogs));
    // A read error on the way.
    platform::readhooks::failNthRead(3);
    EXPECT_FALSE(ReadPicture(entry("recover_ntfs.img", "/Data/fragmented.bin"), bytes, m_dialogs));
    platform::readhooks::reset();
    // Only the two failures add messages, in call order; the successful reads add none.
    EXPECT_EQ(m_dialogs.messages, (std::vector<std::string>{"无法预览压缩图片", "读取文件数据时错误"}));
    // A recycle-bin entry is read from its live file.
    ASSERT_TRUE(ReadPicture(entry("recycle_fat.img", "/Docs/report.txt"), bytes, m_dialogs));
    EXPECT_EQ(bytes, readFileBytes(fixturePath("recycle_report.orig")));
}

}  // namespace
