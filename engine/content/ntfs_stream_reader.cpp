/*
 * Streams an NTFS data stream's bytes to a caller's sink in file order. ReadNtfsStream picks one
 * of three paths. A resident value is handed over whole, and a compressed stream goes to
 * ReadCompressedStream. Any other stream is read run by run in chunks of up to kClustersPerRead
 * clusters, with sparse runs given as zeros. ReadCompressedStream walks the runs with a cluster
 * cursor, one compression unit at a time, and sends each unit as stored, as zeros, or expanded
 * from LZNT1. Both paths stop on the first failed read or on a sink that returns false, and both
 * cut the last piece to the data size.
 */
#include "engine/content/ntfs_stream_reader.h"

#include <algorithm>
#include <vector>

#include "engine/ntfs/lznt1.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/aligned_buffer.h"
#include "platform/le_reader.h"

namespace {

// Compression units are 16 clusters on every NTFS volume; a header claiming more than 256 is damage.
constexpr unsigned kMaxCompressionUnitShift = 8;
// Clusters read at once from a run: large reads for long runs, a bounded buffer.
constexpr std::uint32_t kClustersPerRead = 64;

}  // namespace

// Takes both the unit size and the data size from the first extent's attribute bytes, not from a
// dataSize field.
bool ReadCompressedStream(DeviceHandle volume, const NtfsRun* runs, std::uint32_t runCount, NtfsAttribute header,
                          const ByteSink& sink) {
    platform::LeReader attribute(header);
    const unsigned unitShift = attribute.u16(0x22);
    std::uint64_t remaining = attribute.u64(0x30);
    std::uint32_t clusterSize = 0;
    // One ok() check covers both header reads. A unit shift over 8, a cluster size that cannot be
    // read, or a zero cluster size each ends the read before any buffer is sized.
    if (!attribute.ok() || unitShift > kMaxCompressionUnitShift ||
        GetNTFSClusterSize(volume, &clusterSize) != kStatusOk || clusterSize == 0) {
        return false;
    }
    // Shift 4 gives 16 clusters, so with 4096-byte clusters a unit is 65536 bytes; the cap of 8
    // keeps a unit at 256 clusters at most. unit holds the stored clusters, and output holds the
    // expanded or zeroed bytes.
    const std::uint64_t unitClusters = std::uint64_t{1} << unitShift;
    const std::size_t unitBytes = static_cast<std::size_t>(unitClusters * clusterSize);
    platform::AlignedBuffer unit(unitBytes);
    platform::AlignedBuffer output(unitBytes);
    if (unit.empty() || output.empty()) {
        return false;
    }
    // A cursor over the runs: run index and cluster offset inside it.
    std::uint32_t r = 0;
    std::uint64_t offset = 0;
    // Yields the next cluster's LCN and advances the cursor, skipping zero-length and used-up
    // runs; it returns false only once every run is used up. The cursor carries over between
    // units, so each unit starts where the previous one ended.
    auto nextCluster = [&](std::int64_t& lcn) -> bool {
        while (r < runCount && offset >= runs[r].length) {
            ++r;
            offset = 0;
        }
        if (r >= runCount) {
            return false;
        }
        // For a sparse run this yields the marker itself for every cluster, not the marker plus an
        // offset.
        lcn = runs[r].lcn == kSparseLcn ? kSparseLcn : runs[r].lcn + static_cast<std::int64_t>(offset);
        ++offset;
        return true;
    };
    while (remaining > 0) {
        // The unit's clusters up to its first sparse one are its stored data: all of them, a unit
        // stored uncompressed; none, a sparse unit of zeros; some, LZNT1 chunks.
        std::uint64_t got = 0;
        std::uint64_t consumed = 0;
        bool holeSeen = false;
        // Every cluster of the unit is taken from the cursor, sparse or not, so the next unit
        // starts in the right place; clusters after the first sparse one are passed over, not
        // read.
        for (; consumed < unitClusters; ++consumed) {
            std::int64_t lcn = 0;
            if (!nextCluster(lcn)) {
                break;
            }
            if (lcn == kSparseLcn) {
                holeSeen = true;
            } else if (!holeSeen) {
                // Stored clusters are packed one after another from the start of unit.
                if (ReadNTFSClusters(volume, static_cast<std::uint64_t>(lcn), 1, unit.data() + got * clusterSize) !=
                    kStatusOk) {
                    return false;
                }
                ++got;
            }
        }
        // Only a unit that gets no cluster at all fails; a unit that the runs end partway through
        // is handled with the clusters it got.
        if (consumed == 0) {
            return false;  // the runs end before the data size does
        }
        // The last unit is cut to what is left: 100000 remaining bytes with 65536-byte units sends
        // 65536, then 34464.
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(unitBytes, remaining));
        const std::uint8_t* data = output.data();
        // With 16-cluster units, 16 stored clusters are sent as read, and 0 means a sparse unit
        // whose output is zero-filled. With 5 stored and 11 sparse, the first 5 × clusterSize
        // bytes are decoded as LZNT1 into output.
        if (got == unitClusters) {
            data = unit.data();
        } else if (got == 0) {
            std::fill(output.data(), output.data() + bytes, std::uint8_t{0});
        } else {
            // The space behind the stored clusters is zeroed so that bytes from an earlier unit do
            // not linger there; only the stored part is passed to the decoder.
            std::fill(unit.data() + got * clusterSize, unit.data() + unitBytes, std::uint8_t{0});
            Lznt1DecompressUnit(unit.span().first(static_cast<std::size_t>(got * clusterSize)), output.span());
        }
        if (!sink({data, bytes})) {
            return false;
        }
        remaining -= bytes;
    }
    return true;
}

bool ReadNtfsStream(DeviceHandle volume, const NtfsDataStream& stream, const ByteSink& sink) {
    if (stream.resident) {
        return sink(stream.residentValue);
    }
    // The compressed path takes the runs as a pointer and a count, and it reads the data size from
    // the header rather than from dataSize.
    if (stream.compressed) {
        return ReadCompressedStream(volume, stream.runs.data(), static_cast<std::uint32_t>(stream.runs.size()),
                                    stream.headerAttribute(), sink);
    }
    std::uint32_t clusterSize = 0;
    if (GetNTFSClusterSize(volume, &clusterSize) != kStatusOk || clusterSize == 0) {
        return false;
    }
    // With 4096-byte clusters the buffer is 262144 bytes, however long the runs are.
    platform::AlignedBuffer buffer(std::size_t{kClustersPerRead} * clusterSize);
    if (buffer.empty()) {
        return false;
    }
    std::uint64_t remaining = stream.dataSize;
    for (const NtfsRun& run : stream.runs) {
        // With 4096-byte clusters, a 100-cluster run with 300000 bytes left is read first as 64
        // clusters, sending 262144 bytes. It is then read as 36 clusters, of which only 37856
        // bytes are sent. The inner loops of any later runs then do nothing, because remaining is
        // 0.
        for (std::uint64_t done = 0; done < run.length && remaining > 0;) {
            const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(kClustersPerRead, run.length - done));
            const std::uint64_t bytes = std::min<std::uint64_t>(std::uint64_t{count} * clusterSize, remaining);
            // A sparse chunk is zeros and needs no read; other chunks start at run.lcn plus the
            // clusters already done.
            if (run.lcn == kSparseLcn) {
                std::fill(buffer.data(), buffer.data() + bytes, std::uint8_t{0});
            } else if (ReadNTFSClusters(volume, static_cast<std::uint64_t>(run.lcn) + done, count, buffer.data()) !=
                       kStatusOk) {
                return false;
            }
            if (!sink({buffer.data(), static_cast<std::size_t>(bytes)})) {
                return false;
            }
            remaining -= bytes;
            done += count;
        }
    }
    // True only if the runs covered the whole data size; runs that end early leave remaining above
    // zero.
    return remaining == 0;
}
