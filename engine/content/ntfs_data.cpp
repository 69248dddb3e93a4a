#include "engine/content/ntfs_data.h"

#include <algorithm>
#include <array>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/le_reader.h"

namespace {

constexpr std::uint64_t kReferenceMask = 0x0000FFFFFFFFFFFF;
// Attribute header flags: the low byte names the compression method.
constexpr std::uint16_t kCompressionMask = 0x00FF;
// A bound on the runs gathered for one file (24 bytes each).
constexpr std::size_t kMaxRuns = 1 << 20;
// Compression units are 2^shift clusters; NTFS writes 16, and more than 256 is damage.
constexpr unsigned kMaxCompressionUnitShift = 8;

struct Extent {
    std::uint64_t lowestVcn = 0;
    std::vector<std::uint8_t> bytes;
};

// The clusters of a non-resident stream that hold its data: the data size rounded up to clusters,
// and to a whole compression unit where the attribute has one (a unit is read whole: how many of its
// clusters are stored tells whether it is compressed); never more than the volume has. A damaged or
// hostile record may list runs far past its data (119 runs of a million clusters for an 8 KB file):
// those clusters are none of the file's, and counting them costs minutes and gigabytes downstream.
std::uint64_t dataClusters(DeviceHandle volume, platform::LeReader& header, std::uint64_t dataSize) {
    std::uint32_t clusterSize = 0;
    std::uint64_t volumeClusters = 0;
    if (GetNTFSClusterSize(volume, &clusterSize) != kStatusOk || clusterSize == 0 ||
        GetNTFSTotalClusters(volume, &volumeClusters) != kStatusOk) {
        return 0;
    }
    std::uint64_t clusters = dataSize / clusterSize + (dataSize % clusterSize != 0 ? 1 : 0);
    const unsigned unitShift = header.u16(0x22);
    if (unitShift != 0 && unitShift <= kMaxCompressionUnitShift) {
        const std::uint64_t unit = std::uint64_t{1} << unitShift;
        clusters = clusters <= UINT64_MAX - unit ? (clusters + unit - 1) / unit * unit : clusters;
    }
    return std::min(clusters, volumeClusters);
}

void addExtent(std::vector<Extent>& extents, NtfsAttribute attribute) {
    if (attribute.empty()) {
        return;
    }
    platform::LeReader r(attribute);
    const std::uint64_t lowestVcn = r.u8(0x08) != 0 ? r.u64(0x10) : 0;
    extents.push_back({lowestVcn, std::vector<std::uint8_t>(attribute.begin(), attribute.end())});
}

}  // namespace

bool ReadRecordCopy(DeviceHandle volume, std::uint64_t number, std::vector<std::uint8_t>& out) {
    std::uint32_t size = 0;
    if (GetMFTRecordSize(volume, &size) != kStatusOk || size == 0) {
        return false;
    }
    out.assign(size, 0);
    return ReadMFTRecord(volume, number, out.data()) == kStatusOk;
}

DataStreamStatus ReadNtfsDataStream(DeviceHandle volume, std::uint64_t baseRecord, NtfsDataStream& out) {
    out = NtfsDataStream{};
    std::vector<std::uint8_t> record;
    if (!ReadRecordCopy(volume, baseRecord, record)) {
        return DataStreamStatus::kRecordUnreadable;
    }
    platform::LeReader header(record);
    const std::uint64_t base = header.u64(0x20) & kReferenceMask;
    if (base != 0 && base != baseRecord) {
        if (!ReadRecordCopy(volume, base, record)) {
            return DataStreamStatus::kRecordUnreadable;
        }
        baseRecord = base;
    }

    std::vector<Extent> extents;
    addExtent(extents, FindUnnamedAttribute(record, _AH_TYPE_DA));
    std::array<std::uint64_t, kMaxMftExtensionRecords> numbers{};
    std::uint32_t count = static_cast<std::uint32_t>(numbers.size());
    if (GetExtendedMFTRecordNum(volume, record, _AH_TYPE_DA, numbers.data(), &count) == kStatusOk) {
        std::sort(numbers.begin(), numbers.begin() + std::min<std::size_t>(count, numbers.size()));
        std::vector<std::uint8_t> extension;
        for (std::uint32_t i = 0; i < count && i < numbers.size(); ++i) {
            const bool repeated = i > 0 && numbers[i] == numbers[i - 1];
            if (!repeated && numbers[i] != baseRecord && ReadRecordCopy(volume, numbers[i], extension)) {
                addExtent(extents, FindUnnamedAttribute(extension, _AH_TYPE_DA));
            }
        }
    }
    if (extents.empty()) {
        return DataStreamStatus::kNoData;
    }
    std::stable_sort(extents.begin(), extents.end(),
                     [](const Extent& a, const Extent& b) { return a.lowestVcn < b.lowestVcn; });

    out.header = extents.front().bytes;
    platform::LeReader first(out.header);
    if (first.u8(0x08) == 0) {
        const auto value = first.sub(first.u16(0x14), first.u32(0x10));
        if (!first.ok()) {
            return DataStreamStatus::kRunsUnreadable;
        }
        out.resident = true;
        out.residentValue.assign(value.begin(), value.end());
        out.dataSize = value.size();
        return DataStreamStatus::kOk;
    }
    out.dataSize = first.u64(0x30);
    out.compressed = (first.u16(0x0C) & kCompressionMask) != 0 && first.u16(0x22) != 0;
    if (!first.ok() || extents.front().lowestVcn != 0) {
        return DataStreamStatus::kRunsUnreadable;
    }
    const std::uint64_t endVcn = dataClusters(volume, first, out.dataSize);
    std::uint64_t nextVcn = 0;
    for (const Extent& extent : extents) {
        if (nextVcn >= endVcn) {
            break;
        }
        if (extent.lowestVcn != nextVcn) {
            break;  // a missing extent: the stream is known only up to here
        }
        const NtfsAttribute attribute(extent.bytes);
        std::uint32_t runCount = 0;
        if (platform::LeReader(attribute).u8(0x08) == 0 || GetRunCountFromAttr(attribute, &runCount) != kStatusOk ||
            out.runs.size() + runCount > kMaxRuns) {
            return out.runs.empty() ? DataStreamStatus::kRunsUnreadable : DataStreamStatus::kOk;
        }
        std::vector<NtfsRun> runs(runCount);
        std::uint32_t decoded = 0;
        if (runCount != 0 && GetRunListFromAttr(attribute, runCount, &decoded, runs.data()) != kStatusOk) {
            return out.runs.empty() ? DataStreamStatus::kRunsUnreadable : DataStreamStatus::kOk;
        }
        for (std::uint32_t i = 0; i < decoded && nextVcn < endVcn; ++i) {
            NtfsRun run = runs[i];
            run.length = std::min(run.length, endVcn - nextVcn);
            if (run.length != 0) {
                out.runs.push_back(run);
            }
            nextVcn += run.length;
        }
    }
    return DataStreamStatus::kOk;
}
