/*
 * Reads single sectors of physical disk 0 and turns the MBR and a boot record into report rows.
 * ReadDiskSector calls DescribeAnalysedDisk on every read, opens the device, reads one sector and
 * closes it again. The decodes pad their input to 512 bytes and produce RowValues keyed by row
 * index. These must match the layout that MbrRowLabels and BootRecordRowLabels build: entry rows
 * begin at firstRowOfEntry, and boot record fields follow the label order.
 */
#include "launcher/disk_records.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <memory>

#include "engine/device/string_table.h"
#include "launcher/launch_sources.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/le_reader.h"

namespace {

// The four 16-byte partition entries span bytes 446 to 509, ending where the two signature bytes
// begin at 510.
constexpr std::size_t kPartitionTableOffset = 446;
constexpr std::size_t kPartitionEntrySize = 16;
constexpr std::size_t kSignatureOffset = 510;
// The boot record decode reads only the first 40 bytes: its last field starts at 36 and is 4 bytes
// wide.
constexpr std::size_t kBootRecordHeaderSize = 40;
// Row 0 holds the boot code, rows 1 to 52 hold four entries of 13 rows each, row 53 is a dashed
// line and row 54 is the signature: 55 rows in all.
constexpr int kMbrRowCount = 55;
constexpr int kSignatureRow = 54;

// Upper-case hex without padding, so 0x0B gives "B"; callers pad with PadLeftZeros where a fixed
// width is wanted.
QString hex(std::uint64_t value) {
    return QString::number(value, 16).toUpper();
}
QString dec(std::uint64_t value) {
    return QString::number(value);
}

// A sector as the decodes see it: 512 bytes, the missing ones zero.
std::array<std::uint8_t, kDiskSectorSize> wholeSector(std::span<const std::uint8_t> bytes) {
    // Input longer than a sector is cut to 512 bytes, and shorter input is filled out with zeros.
    std::array<std::uint8_t, kDiskSectorSize> sector{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), sector.size()), sector.begin());
    return sector;
}

// Each entry takes thirteen rows: three heading rows above its first field row, then ten field
// rows. Entry 1 starts at row 17.
int firstRowOfEntry(int entry) {
    return 4 + 13 * entry;
}

// Takes the decimal text of the type byte, so 0x07 arrives as "7" and 0x0B as "11".
QString partitionTypeText(const QString& decimal) {
    if (decimal == "7") {
        return "分区类型:NTFS";
    }
    // 0x0C is FAT32 addressed by LBA, the type current systems write: the same file system as 0x0B.
    if (decimal == "11" || decimal == "12") {
        return "分区类型:FAT32";
    }
    return "分区类型:未知分区";
}

}  // namespace

AnalysedDisk DescribeAnalysedDisk() {
    const LaunchSources& given = GivenSources();
    // A disk the launcher was given but could not open is reported under its own path, before the
    // catalogue is consulted.
    if (!given.disks.empty() && !given.disks.front().failure.empty()) {
        const GivenSource& disk = given.disks.front();
        return {QFile::decodeName(QByteArray::fromStdString(disk.path)),
                QString("无法打开磁盘：%1").arg(QString::fromStdString(disk.failure))};
    }
    const platform::PhysicalDisk* disk = platform::DriveCatalogue::instance().disk(0);
    if (disk == nullptr) {
        return {{}, "没有可分析的物理磁盘。请用 --disk 指定磁盘或磁盘映像。"};
    }
    const QString path = QFile::decodeName(QByteArray::fromStdString(disk->sourcePath));
    const QString model = QString::fromStdString(disk->model);
    // An image's model is its file name (with the container's kind): the path says it already.
    const bool modelSaysMore = !model.isEmpty() && !model.startsWith(QFileInfo(path).fileName());
    // With path /img/disk.img and a model beginning with "disk.img", only the path is shown. Any
    // other non-empty model follows the path in brackets.
    return {modelSaysMore ? QString("%1（%2）").arg(path, model) : path, {}};
}

DiskSector ReadDiskSector(std::uint32_t sector) {
    // Each read checks the disk description again and fails with its text when there is no disk to
    // read.
    const AnalysedDisk analysed = DescribeAnalysedDisk();
    if (!analysed.failure.isEmpty()) {
        return {{}, analysed.failure};
    }
    // The device is opened for this one read; the unique_ptr releases it on every return path.
    std::unique_ptr<platform::DeviceFile> disk = platform::openDevicePath(R"(\\.\PhysicalDrive0)");
    if (!disk) {
        return {{},
                QString("无法打开磁盘：%1")
                    .arg(QString::fromStdString(LastErrorText(analysed.name.toStdString())))};
    }
    // The byte offset is formed in 64 bits, because sector 0xFFFFFFFF times 512 would not fit in
    // 32.
    const std::uint64_t offset = std::uint64_t{sector} * kDiskSectorSize;
    if (offset >= disk->length()) {
        // The sector count rounds up: a 1000-byte disk has 2 sectors, and sector 2 (offset 1024)
        // is reported as past its end.
        return {{},
                QString("扇区 %1 在磁盘 %2 的末尾之后（磁盘共 %3 个扇区）。")
                    .arg(QString::number(sector), analysed.name,
                         QString::number((disk->length() + kDiskSectorSize - 1) / kDiskSectorSize))};
    }
    std::vector<std::uint8_t> bytes(kDiskSectorSize, 0);
    // The last sector of a disk whose length is not a whole number of sectors is read in part.
    const auto available =
        static_cast<std::size_t>(std::min<std::uint64_t>(kDiskSectorSize, disk->length() - offset));
    // Only the bytes present are read. On a 1000-byte disk, sector 1 reads 488 bytes and its last
    // 24 stay zero.
    if (!disk->readAt(offset, bytes.data(), available)) {
        return {{},
                QString("无法读取扇区 %1：%2")
                    .arg(QString::number(sector),
                         QString::fromStdString(LastErrorText(analysed.name.toStdString())))};
    }
    return {std::move(bytes), {}};
}

QString HexDumpBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size() * 3));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            text += u' ';
        }
        text += QChar(kDigits[bytes[i] >> 4]);
        text += QChar(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

QString PadLeftZeros(const QString& text, int width) {
    return text.size() >= width ? text : QString(width - text.size(), u'0') + text;
}

// There is no separator, so 0x01 0x23 and 0x0D 0x05 both give "135".
QString BytesToDecimalText(std::span<const std::uint8_t> bytes) {
    QString text;
    for (const std::uint8_t byte : bytes) {
        text += QString::number(byte);
    }
    return text;
}

std::vector<RowValues> DecodeMbrRows(std::span<const std::uint8_t> bytes) {
    const auto sector = wholeSector(bytes);
    platform::LeReader reader(sector);
    std::vector<RowValues> rows;
    // Row 0 shows only the first three bytes of the boot code, in hex and as three decimals.
    rows.push_back({0, HexDumpBytes(reader.sub(0, 3)),
                    QString("%1 %2 %3").arg(sector[0]).arg(sector[1]).arg(sector[2]), "Jmp *"});

    for (int entry = 0; entry < 4; ++entry) {
        const std::size_t at = kPartitionTableOffset + kPartitionEntrySize * static_cast<std::size_t>(entry);
        const int r = firstRowOfEntry(entry);
        const auto byteRow = [&](int row, std::size_t field, const QString& label) {
            const std::uint8_t value = reader.u8(at + field);
            rows.push_back({row, PadLeftZeros(hex(value), 2), dec(value), label + dec(value)});
        };
        // Only 0x80 (decimal 128) is shown as active; every other value is shown as inactive.
        const std::uint8_t active = reader.u8(at);
        rows.push_back(
            {r, PadLeftZeros(hex(active), 2), dec(active), dec(active) == "128" ? "活动分区" : "非活动分区"});
        byteRow(r + 1, 1, "该分区起始磁头号:");
        byteRow(r + 2, 2, "起始柱面号高2位：6位起始扇区号:");
        byteRow(r + 3, 3, "起始柱面号低8位:");
        const std::uint8_t type = reader.u8(at + 4);
        rows.push_back({r + 4, PadLeftZeros(hex(type), 2), dec(type), partitionTypeText(dec(type))});
        byteRow(r + 5, 5, "该分区终止磁头号:");
        byteRow(r + 6, 6, "终止柱面号高2位：6位终止扇区号:");
        byteRow(r + 7, 7, "终止柱面号低8位:");
        // StartLBA and TotalSector are the 32-bit fields at offsets 8 and 12 of the entry, shown
        // padded to eight hex digits.
        const std::uint32_t startLba = reader.u32(at + 8);
        const std::uint32_t totalSectors = reader.u32(at + 12);
        rows.push_back({r + 8, PadLeftZeros(hex(startLba), 8), dec(startLba), "起始扇区号:" + dec(startLba)});
        rows.push_back(
            {r + 9, PadLeftZeros(hex(totalSectors), 8), dec(totalSectors), "总扇区数:" + dec(totalSectors)});
    }

    const std::uint8_t mark0 = sector[kSignatureOffset];
    const std::uint8_t mark1 = sector[kSignatureOffset + 1];
    // hex() does not pad, so "55AA" results only from the bytes 0x55 and 0xAA; 0x05 0x5A gives
    // "55A".
    const QString markHex = hex(mark0) + hex(mark1);
    rows.push_back({kSignatureRow, markHex, QString("%1 %2").arg(mark0).arg(mark1),
                    markHex == "55AA" ? "正常主引导记录结尾标记" : "未知的数据结尾"});
    return rows;
}

std::uint32_t FirstPartitionStartOf(std::span<const std::uint8_t> bytes) {
    const auto sector = wholeSector(bytes);
    // Entry A's StartLBA sits at 446 + 8 = 454, so a sector shorter than 458 bytes gives bytes
    // from the zero padding.
    return platform::LeReader(sector).u32(kPartitionTableOffset + 8);
}

std::vector<RowValues> DecodeBootRecordRows(std::span<const std::uint8_t> bytes) {
    const auto sector = wholeSector(bytes);
    // The reader sees only the first 40 bytes, so every field read below must end by byte 40.
    platform::LeReader reader(std::span<const std::uint8_t>(sector).first(kBootRecordHeaderSize));
    std::vector<RowValues> rows;
    rows.push_back({0, hex(sector[0]) + " " + hex(sector[1]), QString("%1 %2").arg(sector[0]).arg(sector[1]),
                    "2字节跳转指令,跳转到引导代码"});
    const auto nop = reader.sub(2, 1);
    rows.push_back(
        {1, HexDumpBytes(nop), BytesToDecimalText(nop), "1字节nop指令:" + BytesToDecimalText(nop)});
    const auto oem = reader.sub(3, 8);
    // The OEM name stops at its first zero byte and is read as Latin-1, while the hex and decimal
    // columns keep all eight bytes.
    const auto oemEnd = std::find(oem.begin(), oem.end(), std::uint8_t{0});
    const QString oemText =
        QString::fromLatin1(reinterpret_cast<const char*>(oem.data()), oemEnd - oem.begin());
    rows.push_back({2, HexDumpBytes(oem), BytesToDecimalText(oem), "厂商名称:" + oemText});

    struct Field {
        std::size_t offset;
        unsigned width;
        const char* label;
    };
    static const Field kFields[] = {
        {11, 2, "每个扇区的字节数:"}, {13, 1, "每个簇的扇区数:"},
        {14, 2, "保留扇区数目:"},     {16, 1, "卷上FAT数据结构的数目:"},
        {17, 2, "目录项的数目:"},     {19, 2, "卷上的扇区总数:"},
        {21, 1, "介质类型:"},         {22, 2, "FAT结构占有的扇区数:"},
        {24, 2, "每个磁道的扇区数:"}, {26, 2, "每个柱面的磁头数:"},
        {28, 4, "隐藏扇区数:"},       {32, 4, "卷上的所有扇区数目:"},
        {36, 4, "FAT的大小:"},
    };
    // Rows 3 to 15 follow kFields in order, which matches BootRecordRowLabels from BytesPerSector
    // on, so a field added here needs a label there.
    int row = 3;
    for (const Field& field : kFields) {
        const std::uint64_t value = reader.read(field.offset, field.width);
        rows.push_back({row++, hex(value), dec(value), QString::fromUtf8(field.label) + dec(value)});
    }
    return rows;
}

std::vector<RowLabels> MbrRowLabels() {
    std::vector<RowLabels> rows(kMbrRowCount);
    const QString dashes30(30, u'-');
    const QString dashes31(31, u'-');
    rows[0] = {"引导代码", "BootCode", "446"};
    const char* const kEntryNames[] = {"分区表A:", "分区表B:", "分区表C:", "分区表D:"};
    for (int entry = 0; entry < 4; ++entry) {
        const int r = firstRowOfEntry(entry);
        // Each heading sits between two dashed lines; the line above entry C's is one dash longer.
        rows[r - 3].description = entry == 2 ? dashes31 : dashes30;
        rows[r - 2].description = kEntryNames[entry];
        rows[r - 1].description = dashes30;
        rows[r + 0] = {"启动标志", "active", "1"};
        rows[r + 1] = {"起始磁头号", "StartHead", "1"};
        rows[r + 2] = {"起始柱面号高2位：6位起始扇区号", "StartSector", "1"};
        rows[r + 3] = {"起始柱面号低8位", "StartCylinder", "1"};
        rows[r + 4] = {"分区类型", "PartitionType", "1"};
        // Entries C and D use a different wording for the end head than entries A and B.
        rows[r + 5] = {entry < 2 ? "终止磁头号" : "该分区终止磁头号", "EndHead", "1"};
        rows[r + 6] = {"终止柱面号高2位：6位终止扇区号", "EndSector", "1"};
        rows[r + 7] = {"终止柱面号低8位", "EndCylinder", "1"};
        rows[r + 8] = {"起始扇区号", "StartLBA", "4"};
        rows[r + 9] = {"总扇区数", "TotalSector", "4"};
    }
    rows[53].description = dashes31;
    rows[kSignatureRow] = {"结束标志", "Signature", "2"};
    return rows;
}

std::vector<RowLabels> BootRecordRowLabels() {
    // Sixteen rows in the order DecodeBootRecordRows writes them: rows 0 to 2 for the jump, nop
    // and OEM name, then one row for each kFields entry.
    return {
        {"跳转", "JmpCode", "2"},
        {"空指令", "NopCode", "1"},
        {"OEM名称", "OEMName", "8"},
        {"扇区的字节数", "BytesPerSector", "2"},
        {"簇的扇区数", "SectorsPerCluster", "1"},
        {"卷的第一个扇区开始的保留扇区数目", "ReservedSectors", "2"},
        {"FAT数据结构的数目", "NumberOfFATs", "1"},
        {"目录项的数目", "RootEntries", "2"},
        {"卷上的扇区总数", "NumberOfSectors16", "2"},
        {"介质类型", "MediaDescriptor", "1"},
        {"FAT结构占有的扇区数", "SectorsPerFAT16", "2"},
        {"每个磁道的扇区数", "SectorsPerTrack", "2"},
        {"每个柱面的磁头数", "HeadsPerCylinder", "2"},
        {"隐藏扇区数", "HiddenSectors", "4"},
        {"所有扇区数目", "NumberOfSectors32", "4"},
        {"FAT的大小", "SectorsPerFAT32", "4"},
    };
}
