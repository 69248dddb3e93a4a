#pragma once
// What the disk-analysis tool reads and how it writes it out: one raw sector of the first physical
// disk, and the row texts of the master boot record and of a volume boot record. No window here, so
// the decodes can be checked on their own.

#include <QString>
#include <cstdint>
#include <span>
#include <vector>

constexpr std::size_t kDiskSectorSize = 512;

// The disk the tool examines: physical disk 0 ("\\.\PhysicalDrive0" in the drive catalogue), which is
// the first disk the launcher was given, or else the host's first disk.
struct AnalysedDisk {
    QString name;     // the image's path, or the block device's path and model
    QString failure;  // why it cannot be examined (it could not be opened, or there is none)
};
[[nodiscard]] AnalysedDisk DescribeAnalysedDisk();

// One sector of that disk, or the reason it could not be read: the disk cannot be opened, the read
// fails, or the sector lies past the disk's end. Nothing is ever made up: no zeros stand in for bytes
// that were not read.
struct DiskSector {
    std::vector<std::uint8_t> bytes;  // kDiskSectorSize bytes when read (a disk's last, partial sector
                                      // is read as far as it goes and padded with zeros)
    QString failure;                  // for the user; empty when read
    [[nodiscard]] bool ok() const { return failure.isEmpty(); }
};
[[nodiscard]] DiskSector ReadDiskSector(std::uint32_t sector);

// "EB 58 90": two upper-case digits a byte, one space between bytes.
[[nodiscard]] QString HexDumpBytes(std::span<const std::uint8_t> bytes);
// "800" padded to 8 gives "00000800"; a text already that long comes back unchanged.
[[nodiscard]] QString PadLeftZeros(const QString& text, int width);
// The decimal value of each byte, written one after another: 0x4D 0x53 gives "7783".
[[nodiscard]] QString BytesToDecimalText(std::span<const std::uint8_t> bytes);

// The three value columns of one report row.
struct RowValues {
    int row = 0;
    QString hex;
    QString dec;
    QString explanation;
};

// The rows of the master boot record report that a decode fills; a sector shorter than 512 bytes
// decodes as if the rest were zeros.
[[nodiscard]] std::vector<RowValues> DecodeMbrRows(std::span<const std::uint8_t> sector);
// StartLBA of partition entry A.
[[nodiscard]] std::uint32_t FirstPartitionStartOf(std::span<const std::uint8_t> sector);
// The 16 rows of the boot record report, from the first 40 bytes of the sector.
[[nodiscard]] std::vector<RowValues> DecodeBootRecordRows(std::span<const std::uint8_t> sector);

// The fixed columns of the two reports: "说明", "英文名称" and "字节数" of every row.
struct RowLabels {
    QString description;
    QString englishName;
    QString byteCount;
};
[[nodiscard]] std::vector<RowLabels> MbrRowLabels();
[[nodiscard]] std::vector<RowLabels> BootRecordRowLabels();
