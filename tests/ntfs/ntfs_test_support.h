#pragma once
// Helpers of the NTFS reader's tests: attaching a fixture image as a drive, finding a record by its
// file name, reading a file's bytes through our runs, and asking The Sleuth Kit for its view.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/ntfs/run_list.h"

namespace ntfs_test {

// The fixture images with 512-, 4096- and 65536-byte clusters and the 4096-byte-sector one.
struct ImageCase {
    const char* image;
    std::uint32_t clusterSize;
    std::uint32_t recordSize;
    bool compression;             // ntfs-3g compresses only where clusters are at most 4096 bytes
    std::uint32_t fragmentChunk;  // bytes per interleaved append
};
[[nodiscard]] const std::vector<ImageCase>& imageCases();

// Attaches an image as a bare volume and returns its drive name ("C:"); the catalogue and the
// volume-facts cache are cleared first.
[[nodiscard]] std::string attachImage(const std::string& path);

// Runs a shell command and returns its standard output.
[[nodiscard]] std::string runCommand(const std::string& command);

// The clusters istat lists for the unnamed $DATA attribute of a record (sparse clusters as 0).
[[nodiscard]] std::vector<std::uint64_t> istatDataClusters(const std::string& image, std::uint64_t record);
// The (type, MFT entry) pairs of the record's attribute list as istat shows them.
[[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint64_t>> istatAttributeList(
    const std::string& image, std::uint64_t record);

// Our runs expanded to istat's listing: one cluster number per cluster, 0 for sparse ones.
[[nodiscard]] std::vector<std::uint64_t> expandRuns(const std::vector<NtfsRun>& runs);

[[nodiscard]] std::vector<std::uint8_t> readWholeFile(const std::string& path);

// The UTF-8 name in a $FILE_NAME value.
[[nodiscard]] std::string fileNameOf(std::span<const std::uint8_t> value);

// The decoded runs of a non-resident attribute.
[[nodiscard]] std::vector<NtfsRun> decodeRuns(NtfsAttribute attribute);

// A file's unnamed $DATA read through our runs (resident value, plain runs, or LZNT1 units).
[[nodiscard]] std::vector<std::uint8_t> readData(std::uint32_t handle, std::span<const std::uint8_t> record);

}  // namespace ntfs_test
