/*
 * Reads the first bytes of an entry, up to a wanted count, from whichever source it was found on.
 * Open builds a per-source closure that reads the next unit (a sector or cluster) into an aligned
 * buffer on each call. For recycle-bin entries it instead builds one that reads the live file
 * whole, and for resident NTFS data it copies the bytes at once. Step copies units into m_bytes
 * until a byte budget is spent, so a caller can spread the reading over several calls. ReadAll and
 * ReadFirstBytes run it to the end. fail drops the buffers and readers, so later Steps only return
 * the failed status.
 */
#include "engine/content/file_bytes.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/content/exfat_data.h"
#include "engine/content/fat_data.h"
#include "engine/content/live_files.h"
#include "engine/content/ntfs_data.h"
#include "engine/device/raw_device.h"
#include "engine/fat/fat_volume.h"
#include "engine/ntfs/ntfs_volume.h"

namespace {

// The entry's units in file order (consecutive from its first, or along a joined carved file's runs),
// read by readAt(unit, buffer).
template <typename ReadAt>
std::function<bool(std::uint8_t*)> entryUnits(const FileEntry& entry, ReadAt readAt) {
    // The closure owns its FileUnits and an index that advances once per call. At fails past the
    // last unit, and the read then returns false.
    return [units = FileUnits(entry), index = std::uint64_t{0}, readAt](std::uint8_t* buffer) mutable {
        std::uint64_t unit = 0;
        return units.At(index++, unit) && readAt(unit, buffer);
    };
}

// The clusters of the runs in order, read by readAt(cluster, buffer).
template <typename ReadAt>
std::function<bool(std::uint8_t*)> listedUnits(std::vector<ClusterRun> runs, ReadAt readAt) {
    return [runs = std::move(runs), readAt, run = std::size_t{0},
            inRun = std::uint64_t{0}](std::uint8_t* buffer) mutable {
        // Skip runs already used up, and runs of count 0, before taking the next cluster.
        while (run < runs.size() && inRun >= runs[run].count) {
            ++run;
            inRun = 0;
        }
        if (run >= runs.size()) {
            return false;  // the runs end before the file's size
        }
        return readAt(runs[run].first + inRun++, buffer);
    };
}

// An NTFS record's clusters in run order; a sparse run reads as zeros.
std::function<bool(std::uint8_t*)> ntfsRunUnits(DeviceHandle volume, std::vector<NtfsRun> runs,
                                                std::uint32_t clusterBytes) {
    return [volume, runs = std::move(runs), clusterBytes, run = std::size_t{0},
            inRun = std::uint64_t{0}](std::uint8_t* buffer) mutable {
        // As for FAT runs, runs of length 0 are skipped. The cluster's place within the run is
        // taken before inRun advances.
        while (run < runs.size() && inRun >= runs[run].length) {
            ++run;
            inRun = 0;
        }
        if (run >= runs.size()) {
            return false;  // the runs end before the data size says
        }
        const NtfsRun& current = runs[run];
        const std::uint64_t offset = inRun++;
        if (current.lcn == kSparseLcn) {
            std::memset(buffer, 0, clusterBytes);
            return true;
        }
        // A negative LCN that is not the sparse marker fails the read.
        return current.lcn >= 0 && ReadNTFSClusters(volume, static_cast<std::uint64_t>(current.lcn) + offset,
                                                    1, buffer) == kStatusOk;
    };
}

// An exFAT file's clusters in file order, zeros past the valid data length.
std::function<bool(std::uint8_t*)> exfatUnits(DeviceHandle volume,
                                              std::shared_ptr<const ExfatFileData> data) {
    // The data is held through a shared_ptr so the closure stays copyable for std::function.
    // offset follows each cluster's file position, so ReadExfatFileCluster knows where the zeros
    // begin.
    return [volume, data, run = std::size_t{0}, inRun = std::uint64_t{0},
            offset = std::uint64_t{0}](std::uint8_t* buffer) mutable {
        while (run < data->runs.size() && inRun >= data->runs[run].count) {
            ++run;
            inRun = 0;
        }
        if (run >= data->runs.size()) {
            return false;
        }
        const std::uint64_t cluster = data->runs[run].firstCluster + inRun++;
        const bool read = ReadExfatFileCluster(volume, *data, cluster, offset, buffer);
        // offset grows by a whole cluster even on a failed read; the reader stops anyway, since
        // Step fails on a false return.
        offset += data->clusterSize;
        return read;
    };
}

}  // namespace

FileBytesStatus FileByteReader::fail(FileBytesStatus status) {
    m_status = status;
    m_bytes.clear();
    // shrink_to_fit releases the buffer's memory, not just its contents.
    m_bytes.shrink_to_fit();
    // With both readers cleared, Step returns the stored status at once.
    m_readNextUnit = nullptr;
    m_readWhole = nullptr;
    return status;
}

FileBytesStatus FileByteReader::Open(const FileEntry& entry, std::uint64_t wanted) {
    // Every piece of state is reset, so one reader can be opened again for another entry.
    m_status = FileBytesStatus::kReading;
    m_filled = 0;
    m_bytes.clear();
    m_unitBytes = 0;
    m_readNextUnit = nullptr;
    m_readWhole = nullptr;
    // The entry's size is the default file size; the NTFS paths below replace it with the size of
    // the stream.
    m_fileSize = entry.size;

    const DeviceHandle device = entry.device;
    switch (entry.source) {
        case kSourceFat:
            if (FAT_GetClusterSize(device, &m_unitBytes) != kStatusOk || m_unitBytes == 0) {
                return fail(FileBytesStatus::kFailed);
            }
            // A deleted file's clusters as the recovery writes them: consecutive, or those that skip
            // clusters now in use.
            m_readNextUnit =
                listedUnits(FatFileRuns(entry).runs, [device](std::uint64_t cluster, std::uint8_t* buffer) {
                    return FAT_ReadClusters(device, cluster, 1, buffer) == kStatusOk;
                });
            break;
        case kSourcePhysical:
            if (RAW_GetSectorSize(device, &m_unitBytes) != kStatusOk || m_unitBytes == 0) {
                return fail(FileBytesStatus::kFailed);
            }
            m_readNextUnit = entryUnits(entry, [device](std::uint64_t sector, std::uint8_t* buffer) {
                return RAW_ReadSectors(device, sector, 1, buffer) == kStatusOk;
            });
            break;
        case kSourceNtfs: {
            if (GetNTFSClusterSize(device, &m_unitBytes) != kStatusOk || m_unitBytes == 0) {
                return fail(FileBytesStatus::kFailed);
            }
            // A deep-scan NTFS result has a first unit set and is read along its units. A record
            // found in the MFT has firstUnit 0 and is read through its data stream.
            if (entry.firstUnit != 0) {  // a deep-scan result
                m_readNextUnit = entryUnits(entry, [device](std::uint64_t cluster, std::uint8_t* buffer) {
                    return ReadNTFSClusters(device, cluster, 1, buffer) == kStatusOk;
                });
                break;
            }
            NtfsDataStream stream;
            switch (ReadEntryDataStream(entry, stream)) {
                case DataStreamStatus::kOk:
                    break;
                case DataStreamStatus::kRecordUnreadable:
                    return fail(FileBytesStatus::kRecordUnreadable);
                default:
                    return fail(FileBytesStatus::kFailed);
            }
            if (stream.compressed) {
                return fail(FileBytesStatus::kCompressed);
            }
            if (stream.resident) {
                // Resident data is complete in memory, so the reader is done here and Step never
                // runs. The byte count is limited to wanted.
                m_fileSize = stream.residentValue.size();
                const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, m_fileSize));
                m_bytes.assign(stream.residentValue.begin(), stream.residentValue.begin() + count);
                m_filled = count;
                m_status = FileBytesStatus::kDone;
                return m_status;
            }
            m_fileSize = stream.dataSize;
            m_readNextUnit = ntfsRunUnits(device, std::move(stream.runs), m_unitBytes);
            break;
        }
        case kSourceExfat: {
            auto data = std::make_shared<ExfatFileData>();
            if (ReadExfatFileData(entry, *data) != ExfatDataStatus::kOk || data->clusterSize == 0) {
                return fail(FileBytesStatus::kFailed);
            }
            m_unitBytes = data->clusterSize;
            m_readNextUnit = exfatUnits(device, std::move(data));
            break;
        }
        case kSourceRecycleBin:
            m_readWhole = [letter = entry.driveLetter, path = entry.livePath](std::span<std::uint8_t> out) {
                std::size_t got = 0;
                (void)ReadLiveFile(letter, path, [&](std::span<const std::uint8_t> bytes) {
                    // out.size() - got is never negative, since the callback stops asking once out
                    // is full.
                    const std::size_t count = std::min(bytes.size(), out.size() - got);
                    std::memcpy(out.data() + got, bytes.data(), count);
                    got += count;
                    return got < out.size();  // stop once the wanted bytes are in
                });
                // A live file shorter than the bytes asked for makes the read fail.
                return got == out.size();
            };
            break;
        default:
            return fail(FileBytesStatus::kFailed);
    }

    // What cannot be held in memory here cannot be a preview: the caller's limit is the real bound.
    const std::uint64_t count = std::min(wanted, m_fileSize);
    // Counts above half the size_t range are turned away before m_bytes is allocated.
    if (count > std::numeric_limits<std::size_t>::max() / 2) {
        return fail(FileBytesStatus::kFailed);
    }
    m_bytes.assign(static_cast<std::size_t>(count), 0);
    if (m_readNextUnit != nullptr) {
        // The unit buffer is needed only by the unit readers; m_readWhole writes straight into
        // m_bytes.
        m_unit = platform::AlignedBuffer(m_unitBytes);
        if (m_unit.empty()) {
            return fail(FileBytesStatus::kFailed);
        }
    }
    // A zero count (an empty file, or wanted 0) finishes at once, without any unit being read.
    if (m_bytes.empty()) {
        m_status = FileBytesStatus::kDone;
    }
    return m_status;
}

FileBytesStatus FileByteReader::Step(std::size_t budget) {
    if (m_status != FileBytesStatus::kReading) {
        return m_status;
    }
    if (m_readWhole != nullptr) {
        return m_readWhole(m_bytes) ? (m_status = FileBytesStatus::kDone) : fail(FileBytesStatus::kFailed);
    }
    // The budget is counted in bytes copied, and the do-while reads at least one unit even with
    // budget 0. With 4096-byte units, 10000 bytes and budget 8192, the first Step copies two
    // units, and the second copies 1808 bytes of the third and is done.
    std::size_t stepped = 0;
    do {
        if (!m_readNextUnit(m_unit.data())) {
            return fail(FileBytesStatus::kFailed);
        }
        // The last unit is copied only as far as m_bytes reaches.
        const std::size_t count = std::min<std::size_t>(m_unitBytes, m_bytes.size() - m_filled);
        std::memcpy(m_bytes.data() + m_filled, m_unit.data(), count);
        m_filled += count;
        stepped += count;
    } while (m_filled < m_bytes.size() && stepped < budget);
    if (m_filled == m_bytes.size()) {
        m_status = FileBytesStatus::kDone;
    }
    return m_status;
}

FileBytesStatus FileByteReader::ReadAll() {
    while (m_status == FileBytesStatus::kReading) {
        (void)Step(std::numeric_limits<std::size_t>::max());
    }
    return m_status;
}

std::vector<std::uint8_t> ReadFirstBytes(const FileEntry& entry, std::size_t count, FileBytesStatus& status) {
    FileByteReader reader;
    (void)reader.Open(entry, count);
    status = reader.ReadAll();
    // Bytes are handed back only when the read completed; any other status gives an empty vector.
    return status == FileBytesStatus::kDone ? reader.TakeBytes() : std::vector<std::uint8_t>{};
}
