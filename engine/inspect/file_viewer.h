#pragma once
// The engine side of the viewers: the file viewer's unit list (clusters, sectors or 4096-byte blocks
// of a found file, each with a free flag) and the reading of one unit for the hex dump; and the
// picture preview's read of a whole deleted picture into memory.
//
// A FileViewer is made for one entry and lives as long as the viewer dialog; it keeps one unit-sized
// buffer. Messages the user must see go to the UserDialogs it was opened with. Unit numbers are the
// ones RecoverSelected takes for "recover selection".

#include <cstdint>
#include <string>
#include <vector>

#include "engine/model/file_entry.h"
#include "platform/aligned_buffer.h"

class UserDialogs;

struct UnitRecord {
    std::uint64_t number = 0;  // cluster, sector, or block index of a recycle-bin file
    bool isFree = false;       // not used by any other file now
};

class FileViewer {
public:
    // Builds the unit list. False when the viewer shows nothing (empty file "该文件是空的", damaged
    // "该文件已损坏", no data "无法查看该文件，因为未找到数据"); the message has been shown. A compressed
    // NTFS file shows its notice first and then its raw clusters.
    [[nodiscard]] bool Open(const FileEntry& entry, UserDialogs& dialogs);

    [[nodiscard]] const std::vector<UnitRecord>& units() const { return m_units; }
    [[nodiscard]] std::uint32_t unitSize() const { return m_unitSize; }
    [[nodiscard]] std::uint64_t fileSize() const { return m_fileSize; }
    // A deleted FAT or exFAT file whose units skip clusters in use that its consecutive clusters would
    // have taken in (the units listed are the ones read and recovered).
    [[nodiscard]] bool skipsUsedClusters() const { return m_skipsUsed; }
    // A resident NTFS file: its bytes, shown at once with no unit list.
    [[nodiscard]] bool resident() const { return m_resident; }
    [[nodiscard]] const std::vector<std::uint8_t>& residentData() const { return m_residentData; }

    // Reads the unit at index into shown: the whole unit, or for the last unit of the list only the
    // file size's remainder (the whole unit when it is 0). label becomes "数据查看器: 正在显示簇 %d".
    // False when it cannot be read: the caller leaves the display as it was.
    [[nodiscard]] bool ReadUnit(std::size_t index, std::vector<std::uint8_t>& shown, std::string& label);

private:
    [[nodiscard]] bool readRaw(std::uint64_t number, std::uint8_t* out);

    FileEntry m_entry;
    std::vector<UnitRecord> m_units;
    std::uint32_t m_unitSize = 0;
    std::uint64_t m_fileSize = 0;
    bool m_resident = false;
    bool m_skipsUsed = false;
    std::vector<std::uint8_t> m_residentData;
    platform::AlignedBuffer m_buffer;
};

// The hex viewer's text for a block: rows of bytesPerRow bytes, each "ADDRESS  HH HH ...  chars" with
// the address in addressDigits upper-case hex digits, upper-case pairs separated by blanks, and a
// character column where bytes outside printable ASCII show ".".
[[nodiscard]] std::string HexDump(const std::vector<std::uint8_t>& bytes, unsigned addressDigits,
                                  unsigned bytesPerRow);

// Picture preview.
enum class PictureType { kJpeg, kBmp, kGif, kPng, kIcon, kTiff, kTga, kPcx, kWbmp, kUnknown };

constexpr std::uint64_t kMaxPictureBytes = 10000000;

// Whether the name ends in one of the picture extensions (any case).
[[nodiscard]] bool IsPictureName(const std::string& name);
// The decoder's type for the name's extension; kUnknown (detect by content) for any other, PNM included.
[[nodiscard]] PictureType PictureTypeOf(const std::string& name);

// Reads the whole file into out (exactly its size) by source. False after showing the message:
// too large (string 19), compressed (162), MFT record unreadable (139), any other failure (161).
[[nodiscard]] bool ReadPicture(const FileEntry& entry, std::vector<std::uint8_t>& out, UserDialogs& dialogs);
