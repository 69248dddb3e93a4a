#pragma once
// The unnamed data stream of an NTFS file, as the population, the rating, the recovery writer and
// the viewers need it: from the base record and, through the attribute list, from every extension
// record that holds a piece (extent) of it, joined in VCN order. A heavily fragmented file keeps its
// run list in several extents; reading only the first would cut the file short.

#include <cstdint>
#include <vector>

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

// Reads the stream of the file whose base record is baseRecord (an extension record number is
// followed to its base record).
[[nodiscard]] DataStreamStatus ReadNtfsDataStream(DeviceHandle volume, std::uint64_t baseRecord, NtfsDataStream& out);
