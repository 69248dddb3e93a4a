// The disk-analysis tool on disks partitioned by sfdisk with volumes made by mkfs.fat and mkntfs: the
// MBR and boot-record tables as the window fills them, the sector dump, the disk named below them or
// the reason it cannot be read (never zeros as data), and the text helpers.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <fstream>
#include <functional>

#include "engine/device/string_table.h"
#include "launcher/disk_analysis_window.h"
#include "launcher/disk_records.h"
#include "launcher/launch_sources.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

using testing_support::fileChecksum;
using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::TempDir;

namespace {

// A row's value cells: hex in column 1, decimal in 2 and the explanation in 3, while column 0
// holds the field label.
struct Cells {
    QString hex;
    QString dec;
    QString explanation;
};

Cells cells(const QTableWidget* list, int row) {
    return {list->item(row, 1)->text(), list->item(row, 2)->text(), list->item(row, 3)->text()};
}

void expectRow(const QTableWidget* list, int row, const Cells& expected) {
    // The trace shows the row number and its column-0 label.
    SCOPED_TRACE("row " + std::to_string(row) + " " + list->item(row, 0)->text().toStdString());
    const Cells actual = cells(list, row);
    EXPECT_EQ(actual.hex, expected.hex);
    EXPECT_EQ(actual.dec, expected.dec);
    EXPECT_EQ(actual.explanation, expected.explanation);
}

// attach records each image's checksum, and TearDown checks that every attached image is
// unchanged. TearDown also resets the catalogue, the read hooks and the launch sources, which are
// shared between tests.
class DiskAnalysisTest : public ::testing::Test {
protected:
    // Attaches the image as physical disk 0, as "zantro-launcher --disk IMAGE" does.
    std::string attach(const std::string& name) {
        const std::string path = fixturePath(name);
        // Clearing first leaves this image as the only attached disk, so it is physical disk 0.
        platform::DriveCatalogue::instance().clear();
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachDisk(path));
        m_checksums.emplace_back(path, fileChecksum(path));
        return path;
    }
    void TearDown() override {
        platform::DriveCatalogue::instance().clear();
        platform::readhooks::reset();
        GivenSources() = {};
        for (const auto& [path, sum] : m_checksums) {
            EXPECT_EQ(fileChecksum(path), sum) << path << " was changed";
        }
    }
    // A real mouse click on the second tab selects the page through the tab bar. An ASSERT failure
    // here ends only this helper.
    static void showBootRecordPage(DiskAnalysisWindow& window) {
        QTabBar* bar = window.tabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(1).center());
        ASSERT_EQ(window.tabs()->currentIndex(), 1);
    }

private:
    std::vector<std::pair<std::string, std::uint64_t>> m_checksums;
};

TEST_F(DiskAnalysisTest, MbrOfFourEntriesIsDecodedFieldByField) {
    const std::string image = attach("analysis_fat32.img");
    DiskAnalysisWindow window;
    window.show();
    QTest::mouseClick(window.findChild<QPushButton*>("parseMbrButton"), Qt::LeftButton);
    const QTableWidget* list = window.mbrList();
    // Entries are 13 rows apart: the type rows are 8, 21, 34 and 47 for entries A to D. Row 54
    // holds the end mark.
    ASSERT_EQ(list->rowCount(), 55);
    EXPECT_EQ(window.diskLine()->text(), "磁盘：" + QString::fromStdString(image));

    const std::vector<std::uint8_t> sector = readFileBytes(image, 0, 512);
    // The decimal cell lists the three jump bytes separately, separated by spaces.
    expectRow(list, 0,
              {HexDumpBytes(std::span(sector).first(3)),
               QString("%1 %2 %3").arg(sector[0]).arg(sector[1]).arg(sector[2]), "Jmp *"});
    // Entry A: active FAT32 (0x0B) at 2048, 81920 sectors.
    expectRow(list, 4, {"80", "128", "活动分区"});
    expectRow(list, 8, {"0B", "11", "分区类型:FAT32"});
    expectRow(list, 12, {"00000800", "2048", "起始扇区号:2048"});
    expectRow(list, 13, {"00014000", "81920", "总扇区数:81920"});
    // Entry B: NTFS, not active; C: FAT32 with LBA addressing (0x0C); D: a Linux partition.
    expectRow(list, 17, {"00", "0", "非活动分区"});
    expectRow(list, 21, {"07", "7", "分区类型:NTFS"});
    // B starts at 0x14800 = 83968 = 2048 + 81920, right after A ends. The 32-bit fields are padded
    // to eight hex digits.
    expectRow(list, 25, {"00014800", "83968", "起始扇区号:83968"});
    expectRow(list, 34, {"0C", "12", "分区类型:FAT32"});
    expectRow(list, 47, {"83", "131", "分区类型:未知分区"});
    // The end mark shows each byte in decimal: 0x55 is 85 and 0xAA is 170.
    expectRow(list, 54, {"55AA", "85 170", "正常主引导记录结尾标记"});
    // The CHS bytes are shown as stored, with their own explanation texts.
    const std::uint8_t* entryA = sector.data() + 446;
    expectRow(list, 5,
              {PadLeftZeros(QString::number(entryA[1], 16).toUpper(), 2), QString::number(entryA[1]),
               "该分区起始磁头号:" + QString::number(entryA[1])});
    expectRow(list, 10,
              {PadLeftZeros(QString::number(entryA[6], 16).toUpper(), 2), QString::number(entryA[6]),
               "终止柱面号高2位：6位终止扇区号:" + QString::number(entryA[6])});
    // The fixed columns keep their layout texts.
    EXPECT_EQ(list->item(2, 0)->text(), "分区表A:");
    EXPECT_EQ(list->item(27, 0)->text(), QString(31, u'-'));
    EXPECT_EQ(list->item(28, 0)->text(), "分区表C:");
    EXPECT_EQ(list->item(35, 0)->text(), "该分区终止磁头号");
    // Column 4 holds the field's name and column 5 its length in bytes.
    EXPECT_EQ(list->item(12, 4)->text(), "StartLBA");
    EXPECT_EQ(list->item(12, 5)->text(), "4");
    // Parsing the MBR sets FirstPartitionStart to entry A's start sector.
    EXPECT_EQ(FirstPartitionStart(), 2048u);
}

TEST_F(DiskAnalysisTest, BootRecordsOfFat32AndNtfsVolumes) {
    struct Case {
        const char* image;
        Cells jump;
        Cells oem;
        Cells bytesPerSector;
        Cells hiddenSectors;
    } const cases[] = {
        {"analysis_fat32.img",
         {"EB 58", "235 88", "2字节跳转指令,跳转到引导代码"},
         {"4D 53 44 4F 53 35 2E 30", "7783687983534648", "厂商名称:MSDOS5.0"},
         {"200", "512", "每个扇区的字节数:512"},
         {"800", "2048", "隐藏扇区数:2048"}},
        {"analysis_ntfs.img",
         {"EB 52", "235 82", "2字节跳转指令,跳转到引导代码"},
         {"4E 54 46 53 20 20 20 20", "7884708332323232", "厂商名称:NTFS    "},
         {"200", "512", "每个扇区的字节数:512"},
         {"800", "2048", "隐藏扇区数:2048"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        const std::string image = attach(c.image);
        DiskAnalysisWindow window;
        window.show();
        // Selecting the page decodes at once.
        showBootRecordPage(window);
        const QTableWidget* list = window.bootRecordList();
        ASSERT_EQ(list->rowCount(), 16);
        // The OEM row's decimal cell joins the byte values with no separator: 0x4D, 0x53 gives
        // "7783". Hidden sectors and bytes per sector are shown unpadded, for example "800".
        expectRow(list, 0, c.jump);
        expectRow(list, 1, {"90", "144", "1字节nop指令:144"});
        expectRow(list, 2, c.oem);
        expectRow(list, 3, c.bytesPerSector);
        expectRow(list, 13, c.hiddenSectors);
        // Bytes 36-39 are always read as SectorsPerFAT32, whatever the volume.
        const std::vector<std::uint8_t> boot = readFileBytes(image, 2048 * 512, 40);
        const std::uint32_t field = boot[36] | boot[37] << 8 | boot[38] << 16 | std::uint32_t{boot[39]} << 24;
        expectRow(list, 15,
                  {QString::number(field, 16).toUpper(), QString::number(field),
                   "FAT的大小:" + QString::number(field)});
    }
}

TEST_F(DiskAnalysisTest, EmptyFirstEntryDecodesSectorZeroAsBootRecord) {
    const std::string image = attach("analysis_no_a.img");
    DiskAnalysisWindow window;
    window.show();
    QTest::mouseClick(window.findChild<QPushButton*>("parseBootRecordButton"), Qt::LeftButton);
    // With entry A empty the start is 0, so the boot-record page decodes sector 0, which is the
    // MBR itself.
    EXPECT_EQ(FirstPartitionStart(), 0u);
    const std::vector<std::uint8_t> mbr = readFileBytes(image, 0, 512);
    // The disk signature sfdisk wrote lies in bytes 440-443, beyond the 40 decoded bytes: the rows show
    // the MBR's boot-code area, which sfdisk leaves zero.
    expectRow(window.bootRecordList(), 2,
              {HexDumpBytes(std::span(mbr).subspan(3, 8)), BytesToDecimalText(std::span(mbr).subspan(3, 8)),
               "厂商名称:"});
    expectRow(window.bootRecordList(), 3, {"0", "0", "每个扇区的字节数:0"});
    expectRow(window.mbrList(), 4, {"00", "0", "非活动分区"});
    expectRow(window.mbrList(), 21, {"83", "131", "分区类型:未知分区"});
}

TEST_F(DiskAnalysisTest, FirstPartitionStartOutlivesTheWindow) {
    attach("analysis_fat32.img");
    {
        DiskAnalysisWindow window;
        // ParseMbr is called directly, without showing the window; the start it sets is kept after
        // the window is destroyed.
        window.ParseMbr();
    }
    EXPECT_EQ(FirstPartitionStart(), 2048u);
    DiskAnalysisWindow reopened;
    // A new window starts with the layout's rows and empty value columns.
    EXPECT_EQ(reopened.mbrList()->item(12, 1)->text(), "");
    EXPECT_EQ(reopened.mbrList()->item(12, 0)->text(), "起始扇区号");
}

TEST_F(DiskAnalysisTest, SectorDump) {
    const std::string image = attach("analysis_fat32.img");
    DiskAnalysisWindow window;
    window.show();
    auto* read = window.findChild<QPushButton*>("readSectorButton");
    const auto dumpOf = [&](const QString& text) {
        window.sectorEdit()->setText(text);
        QTest::mouseClick(read, Qt::LeftButton);
        return window.dump()->toPlainText();
    };
    const QString second = dumpOf("1");
    // Each of the 512 bytes prints as two digits, with single spaces between them: 512 * 3 - 1 =
    // 1535 characters.
    EXPECT_EQ(second.size(), 1535);
    EXPECT_EQ(second, HexDumpBytes(readFileBytes(image, 512, 512)));
    // Sector 2048 is the FAT32 boot sector; past the end of the 64 MiB disk there is nothing to show,
    // and the line below says why instead of the bytes of the sector read before.
    EXPECT_TRUE(dumpOf("2048").startsWith("EB 58 90 4D 53 44 4F 53 35 2E 30"));
    const QString path = QString::fromStdString(image);
    // The disk has 131072 sectors of 512 bytes, which is 64 MiB. Both 131072 and the 32-bit
    // maximum give an empty dump and the past-the-end message.
    for (const char* beyond : {"131072", "4294967295"}) {
        EXPECT_EQ(dumpOf(beyond), "");
        EXPECT_EQ(window.diskLine()->text(),
                  QString("扇区 %1 在磁盘 %2 的末尾之后（磁盘共 131072 个扇区）。").arg(beyond, path));
    }
    // Text that is not a number reads sector 0.
    EXPECT_EQ(dumpOf("abc"), HexDumpBytes(readFileBytes(image, 0, 512)));
    // A successful read puts the disk's path back on the line after the earlier error.
    EXPECT_EQ(window.diskLine()->text(), "磁盘：" + path);
}

// Every value cell of a report; empty when nothing was decoded.
QStringList valueCells(const QTableWidget* list) {
    // Only non-empty cells in columns 1 to 3 are collected, so a zero that was shown would appear
    // here.
    QStringList values;
    for (int row = 0; row < list->rowCount(); ++row) {
        for (int column = 1; column <= 3; ++column) {
            if (!list->item(row, column)->text().isEmpty()) {
                values << list->item(row, column)->text();
            }
        }
    }
    return values;
}

TEST_F(DiskAnalysisTest, ADiskThatCannotBeReadShowsTheReasonAndNoValues) {
    TempDir folder;
    const std::string empty = folder.file("empty.img");
    std::ofstream(empty).flush();
    const std::string missing = folder.file("missing.img");
    const std::string fixture = fixturePath("analysis_fat32.img");
    // The same launcher arguments main() reads.
    const auto given = [](const std::string& path) {
        const char* argv[] = {"zantro-launcher", "--disk", path.c_str()};
        std::string message;
        ASSERT_TRUE(ParseLaunchArguments(3, argv, &GivenSources(), &message)) << message;
        AttachLaunchSources(GivenSources());
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        QString reason;
    } const cases[] = {
        {"no disk at all", [] {}, "没有可分析的物理磁盘。请用 --disk 指定磁盘或磁盘映像。"},
        {"a path that does not exist", [&] { given(missing); },
         QString("无法打开磁盘：%1").arg(QString::fromStdString(SystemErrorText(ENOENT, missing)))},
        {"an empty image", [&] { given(empty); },
         QString("无法打开磁盘：%1").arg(QString::fromStdString(SystemErrorText(ENXIO, empty)))},
        {"a disk whose reads fail",
         [&] {
             given(fixture);
             // Any read covering byte offset 0 now fails, so sector 0 cannot be read.
             platform::readhooks::failReadsCovering(0);
         },
         QString("无法读取扇区 0：%1").arg(QString::fromStdString(SystemErrorText(EIO, fixture)))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Shared state is reset before each case so that one case's disk or read hook cannot reach
        // the next.
        GivenSources() = {};
        platform::DriveCatalogue::instance().clear();
        platform::readhooks::reset();
        c.prepare();
        DiskAnalysisWindow window;
        window.show();
        QTest::mouseClick(window.findChild<QPushButton*>("parseMbrButton"), Qt::LeftButton);
        EXPECT_TRUE(window.diskLine()->text().startsWith(c.reason))
            << window.diskLine()->text().toStdString();
        EXPECT_EQ(valueCells(window.mbrList()), QStringList());
        showBootRecordPage(window);
        EXPECT_EQ(valueCells(window.bootRecordList()), QStringList());
        QTest::mouseClick(window.findChild<QPushButton*>("readSectorButton"), Qt::LeftButton);
        EXPECT_EQ(window.dump()->toPlainText(), "");
        // After a failed sector read the line still begins with the same reason.
        EXPECT_TRUE(window.diskLine()->text().startsWith(c.reason));
    }
}

TEST_F(DiskAnalysisTest, AFailedReadEmptiesWhatAnEarlierReadShowed) {
    attach("analysis_fat32.img");
    DiskAnalysisWindow window;
    window.show();
    // Selecting the page filled both tables, since the MBR's start cell already reads 2048.
    showBootRecordPage(window);
    EXPECT_EQ(window.mbrList()->item(12, 2)->text(), "2048");
    EXPECT_EQ(window.bootRecordList()->item(3, 2)->text(), "512");
    // The boot record lies at sector 2048; only its reads fail now.
    platform::readhooks::failReadsCovering(2048 * 512);
    QTest::mouseClick(window.findChild<QPushButton*>("parseBootRecordButton"), Qt::LeftButton);
    EXPECT_EQ(window.mbrList()->item(12, 2)->text(), "2048");
    EXPECT_EQ(valueCells(window.bootRecordList()), QStringList());
    EXPECT_TRUE(window.diskLine()->text().contains("无法读取扇区 2048："));
}

// Values no partitioning tool writes, patched into a real MBR and boot sector.
TEST(DiskRecordsTest, DecodesEveryValueUnsigned) {
    const std::vector<std::uint8_t> real = readFileBytes(fixturePath("analysis_fat32.img"), 0, 512);
    // mbrRow returns the decoded row with that number, or a default RowValues; the check of
    // values.row catches a missing row.
    const auto mbrRow = [](const std::vector<std::uint8_t>& sector, int row) {
        for (const RowValues& values : DecodeMbrRows(sector)) {
            if (values.row == row) {
                return values;
            }
        }
        return RowValues{};
    };
    struct Case {
        const char* what;
        std::size_t offset;
        std::vector<std::uint8_t> bytes;
        int row;
        const char* hex;
        const char* dec;
        const char* explanation;
    } const cases[] = {
        {"StartLBA 2^31",
         446 + 8,
         {0x00, 0x00, 0x00, 0x80},
         12,
         "80000000",
         "2147483648",
         "起始扇区号:2147483648"},
        {"TotalSector all ones",
         446 + 12,
         {0xFF, 0xFF, 0xFF, 0xFF},
         13,
         "FFFFFFFF",
         "4294967295",
         "总扇区数:4294967295"},
        {"type 0x0C", 462 + 4, {0x0C}, 21, "0C", "12", "分区类型:FAT32"},
        {"start head 254", 446 + 1, {0xFE}, 5, "FE", "254", "该分区起始磁头号:254"},
        {"active 0x81 is not 128", 446, {0x81}, 4, "81", "129", "非活动分区"},
        {"broken end mark", 510, {0x55, 0x00}, 54, "550", "85 0", "未知的数据结尾"},
    };
    // Each case patches a copy of the real sector. 0x80000000 shows as 2147483648, so fields
    // decode as unsigned. Only exactly 0x80 counts as active, so 0x81 does not. The hex cell joins
    // unpadded per-byte digits, so 0x55, 0x00 shows as "550".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> sector = real;
        std::copy(c.bytes.begin(), c.bytes.end(), sector.begin() + static_cast<std::ptrdiff_t>(c.offset));
        const RowValues values = mbrRow(sector, c.row);
        EXPECT_EQ(values.row, c.row);
        EXPECT_EQ(values.hex, c.hex);
        EXPECT_EQ(values.dec, c.dec);
        EXPECT_EQ(values.explanation, c.explanation);
    }

    std::vector<std::uint8_t> boot = readFileBytes(fixturePath("analysis_fat32.img"), 2048 * 512, 512);
    // Bytes 19 and 20 read little-endian give 0xF800 = 63488, which is row 8.
    boot[19] = 0x00;  // NumberOfSectors16 = 0xF800
    boot[20] = 0xF8;
    const std::vector<RowValues> rows = DecodeBootRecordRows(boot);
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows[8].hex, "F800");
    EXPECT_EQ(rows[8].dec, "63488");
    EXPECT_EQ(rows[8].explanation, "卷上的扇区总数:63488");
    // A record shorter than the header decodes as zeros, never past its end.
    EXPECT_EQ(DecodeBootRecordRows(std::span(boot).first(5))[3].dec, "0");
}

TEST(DiskRecordsTest, TextHelpers) {
    const std::uint8_t bytes[] = {0x4D, 0x53, 0x00, 0xFF};
    // Bytes are dumped as upper-case hex separated by spaces; empty input gives empty text.
    EXPECT_EQ(HexDumpBytes(bytes), "4D 53 00 FF");
    EXPECT_EQ(HexDumpBytes({}), "");
    EXPECT_EQ(BytesToDecimalText(std::span(bytes).first(2)), "7783");
    // Decimal text does not pad bytes: 0x00, 0xFF gives "0255".
    EXPECT_EQ(BytesToDecimalText(std::span(bytes).subspan(2)), "0255");
    EXPECT_EQ(PadLeftZeros("800", 8), "00000800");
    EXPECT_EQ(PadLeftZeros("B", 2), "0B");
    // PadLeftZeros only pads and never cuts a longer text.
    EXPECT_EQ(PadLeftZeros("12345", 2), "12345");
}

}  // namespace
