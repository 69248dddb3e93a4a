#pragma once
// Reading a found file's bytes from its start, a bounded step at a time: the picture preview reads a
// whole picture, the preview pane and the thumbnails read pictures and the first bytes of other files.
// The readers of the volumes are not thread-safe, so a window reads on its own thread; stepping lets
// it read a large picture in pieces between the events it handles instead of in one long call.
//
// By source: a FAT file's clusters as FatFileRuns chooses them; NTFS deep-scan clusters and
// physical-disk sectors consecutive from the first unit, or along a joined carved file's runs; an NTFS record's data runs (sparse runs read as zeros, a resident value at once);
// exFAT clusters in file order (zeros past the valid data length); a recycle-bin file through the
// live volume, in one step since that reader streams from the file's start.
//
// A reader keeps a copy of what it needs of the entry, not the entry; the volume handle in it is only
// good while the drive's table lives, so whoever keeps a reader across events drops it before the
// table goes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/model/file_entry.h"
#include "platform/aligned_buffer.h"

enum class FileBytesStatus {
    kReading,           // more bytes are wanted: call Step again
    kDone,              // bytes() holds the wanted bytes
    kCompressed,        // an NTFS file whose data is compressed
    kRecordUnreadable,  // its MFT record cannot be read
    kFailed,            // no data, or a read failed
};

class FileByteReader {
public:
    // Prepares to read the first `wanted` bytes of the file (the whole file when it is shorter). An
    // NTFS record is read here, so fileSize() is known after Open; a resident value is taken at once.
    FileBytesStatus Open(const FileEntry& entry, std::uint64_t wanted);
    // Reads units until about budget more bytes are in (at least one unit).
    FileBytesStatus Step(std::size_t budget);
    // Steps until the wanted bytes are in or the read fails.
    FileBytesStatus ReadAll();

    [[nodiscard]] FileBytesStatus status() const { return m_status; }
    // The whole file's size: an NTFS record's data size, otherwise the entry's size.
    [[nodiscard]] std::uint64_t fileSize() const { return m_fileSize; }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes() const { return m_bytes; }
    [[nodiscard]] std::vector<std::uint8_t> TakeBytes() { return std::move(m_bytes); }

private:
    FileBytesStatus fail(FileBytesStatus status);

    FileBytesStatus m_status = FileBytesStatus::kFailed;
    std::uint64_t m_fileSize = 0;
    std::size_t m_filled = 0;
    std::vector<std::uint8_t> m_bytes;  // sized to the wanted bytes at Open
    std::uint32_t m_unitBytes = 0;
    platform::AlignedBuffer m_unit;
    // Reads the next unit of the file into a unit-sized buffer.
    std::function<bool(std::uint8_t*)> m_readNextUnit;
    // A source read in one call (recycle-bin files): fills m_bytes whole.
    std::function<bool(std::span<std::uint8_t>)> m_readWhole;
};

// The first `count` bytes of a file (fewer when it is shorter), read in one call; empty after a
// failure, which status tells.
[[nodiscard]] std::vector<std::uint8_t> ReadFirstBytes(const FileEntry& entry, std::size_t count,
                                                       FileBytesStatus& status);
