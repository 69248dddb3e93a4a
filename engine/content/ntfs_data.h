#pragma once
// A data stream of an NTFS file (the unnamed one, or a named one such as "notes.txt:secret"), as the
// population, the rating, the recovery writer and the viewers need it: from the base record and,
// through the attribute list, from every extension record that holds a piece (extent) of it, joined
// in VCN order. A heavily fragmented file keeps its run list in several extents; reading only the
// first would cut the file short.

#include <cstdint>
#include <span>
#include <vector>

#include "engine/model/file_entry.h"
#include "engine/ntfs/run_list.h"

enum class DataStreamStatus { kOk, kRecordUnreadable, kNoData, kRunsUnreadable };

struct NtfsDataStream {
    bool resident = false;
    std::vector<std::uint8_t> residentValue;
    // The first extent's attribute (VCN 0): its header holds the data size, flags and compression unit.
    std::vector<std::uint8_t> header;
    // Every extent's runs in VCN order, up to the first gap, cut where the data ends: only the clusters
    // that hold the data size (rounded up to a whole compression unit), never more than the volume has.
    std::vector<NtfsRun> runs;
    std::uint64_t dataSize = 0;
    bool compressed = false;

    [[nodiscard]] NtfsAttribute headerAttribute() const { return header; }
};

// A record-sized copy of MFT record number (fix-ups applied); false when it cannot be read.
[[nodiscard]] bool ReadRecordCopy(DeviceHandle volume, std::uint64_t number, std::vector<std::uint8_t>& out);

// Reads a stream of the file whose base record is baseRecord (an extension record number is
// followed to its base record): the unnamed one, or the one whose name (UTF-16LE) is streamName.
[[nodiscard]] DataStreamStatus ReadNtfsDataStream(DeviceHandle volume, std::uint64_t baseRecord,
                                                  NtfsDataStream& out,
                                                  std::span<const std::uint8_t> streamName = {});

// A named data stream of a file: its name (UTF-16LE, as stored) and its data size (0 when the
// stream's first extent is not found).
struct NtfsNamedStream {
    std::vector<std::uint8_t> name;
    std::uint64_t dataSize = 0;
};

// The named data streams of the file whose base record (number baseNumber) is record, from the record
// and the extension records its attribute list names, sorted by name and at most kMaxNtfsStreams:
// a stream entry's id holds its place in this list.
[[nodiscard]] std::vector<NtfsNamedStream> ListNtfsStreams(DeviceHandle volume,
                                                           std::span<const std::uint8_t> record,
                                                           std::uint64_t baseNumber);

// The stream an NTFS record entry stands for: its file's unnamed data, or for a stream entry the
// named stream its id points at (kNoData when the file no longer has that many).
[[nodiscard]] DataStreamStatus ReadEntryDataStream(const FileEntry& entry, NtfsDataStream& out);
