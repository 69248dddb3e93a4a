#pragma once
// The data of an exFAT entry, as the recovery writer, the viewers and the search read it: the clusters
// in file order and how many bytes of them are valid. Entries found through their entry set read the
// set again (EXFAT_ReadEntrySet) for the valid data length and the no-FAT-chain flag; deep-scan results
// are consecutive clusters of their size.

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "engine/exfat/exfat_volume.h"
#include "engine/model/file_entry.h"

struct ExfatFileData {
    std::vector<ExfatRun> runs;  // ceil(dataLength / clusterSize) clusters in file order
    std::uint64_t dataLength = 0;
    std::uint64_t validDataLength = 0;  // bytes from here to dataLength read as zeros
    std::uint32_t clusterSize = 0;
};

enum class ExfatDataStatus {
    kOk,
    kNoEntry,  // the entry set is no longer where the scan found it (or the volume is closed)
    kNoData,   // its clusters lie outside the volume
};

[[nodiscard]] ExfatDataStatus ReadExfatFileData(const FileEntry& entry, ExfatFileData& data);

// Visits the file's clusters in order: cluster number, the file offset it starts at, and how many bytes
// of it belong to the file (the last one's remainder). Stops when visit returns false; false then.
bool ForEachExfatCluster(
    const ExfatFileData& data,
    const std::function<bool(std::uint64_t cluster, std::uint64_t offset, std::uint32_t bytes)>& visit);

// Reads one cluster of the file into buffer (clusterSize bytes): the volume's bytes up to the valid data
// length, zeros past it (a cluster wholly past it is not read).
[[nodiscard]] bool ReadExfatFileCluster(DeviceHandle volume, const ExfatFileData& data, std::uint64_t cluster,
                                        std::uint64_t offset, std::uint8_t* buffer);

// Reads the whole file in order, handing sink each cluster's bytes of the file (zeros past the valid
// data length). False when the data cannot be found or read, or sink returns false.
bool ReadExfatFile(const FileEntry& entry, const std::function<bool(std::span<const std::uint8_t>)>& sink);

// The file viewer's unit list: each cluster of the file with whether the bitmap marks it free, at most
// maxClusters of them. kNoData also for a longer file.
[[nodiscard]] ExfatDataStatus ExfatClusterList(const FileEntry& entry, std::uint64_t maxClusters,
                                               std::vector<std::pair<std::uint64_t, bool>>& clusters,
                                               std::uint32_t& clusterSize);

// The rating of a deleted exFAT file by the allocation bitmap: 3 when every cluster it would occupy is
// free, 2 when some are, 1 when none is (or the file is empty, or its clusters are unknown); 0 (shown
// as unknown) on a volume whose bitmap is lost.
[[nodiscard]] std::uint8_t RateExfatRuns(DeviceHandle volume, const std::vector<ExfatRun>& runs);
