#pragma once
// TableVolume: what the found-file model asks of the volume or disk a table's entries were found on.
// The scan that opens a volume installs one on its new table (FileTable::AdoptVolume), one kind per
// file system; the table owns it, and destroying it closes the volume. The model reads a disk only
// where a view first shows an entry (an NTFS file's recovery chance and last-write time live in its MFT
// record), and then only through this interface, never through a reader.

#include <cstdint>
#include <optional>

#include "engine/model/file_entry.h"

class TableVolume {
public:
    // The volume of the entries with this source code and device handle.
    TableVolume(std::uint8_t source, DeviceHandle device) : m_source(source), m_device(device) {}
    virtual ~TableVolume() = default;
    TableVolume(const TableVolume&) = delete;
    TableVolume& operator=(const TableVolume&) = delete;

    // Whether the entry's data is read from this volume.
    [[nodiscard]] bool Holds(const FileEntry& entry) const {
        return entry.source == m_source && entry.device == m_device;
    }
    [[nodiscard]] DeviceHandle device() const { return m_device; }

    // Rates a deleted file its scan left unrated, by what the volume holds now; stores the rating in
    // the entry and returns it.
    virtual std::uint8_t RateEntry(FileEntry& entry) = 0;
    // The last-write time (seconds since the epoch, UTC) of an entry whose DOS fields hold none;
    // nullopt when the volume keeps none for it.
    [[nodiscard]] virtual std::optional<std::int64_t> ReadModifiedTime(const FileEntry& entry) = 0;

private:
    std::uint8_t m_source;
    DeviceHandle m_device;
};
