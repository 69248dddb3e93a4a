/*
 * Test helpers that attach an NTFS fixture image, run The Sleuth Kit's commands and parse their
 * text, and rebuild a file's bytes through the reader's run decoding and cluster reads.
 * attachImage comes first: it resets the catalogue and the facts cache and returns the drive name
 * that OpenMFT takes. expandRuns puts decoded runs into the same per-cluster form that
 * istatDataClusters parses, with 0 for sparse clusters, so the two lists compare directly.
 * readData builds on decodeRuns and expandRuns, and it handles resident values, plain clusters and
 * 16-cluster compression units.
 */
#include "tests/ntfs/ntfs_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/lznt1.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/drive_catalogue.h"
#include "platform/le_reader.h"
#include "platform/text.h"
#include "platform/volume_facts.h"

namespace ntfs_test {

const std::vector<ImageCase>& imageCases() {
    // Fields follow ImageCase's order; for example, the 65536-byte-cluster image has compression
    // off and a fragment chunk of 65536. The static vector is built on the first call and lives
    // on, so the returned reference stays valid for every later caller.
    static const std::vector<ImageCase> cases = {
        {"ntfs_c512.img", 512, 1024, true, 8192},
        {"ntfs_c4096.img", 4096, 1024, true, 8192},
        {"ntfs_c65536.img", 65536, 1024, false, 65536},
        {"ntfs_s4096.img", 4096, 4096, true, 8192},
    };
    return cases;
}

std::string attachImage(const std::string& path) {
    auto& catalogue = platform::DriveCatalogue::instance();
    catalogue.clear();
    platform::resetVolumeFactsCache();
    EXPECT_TRUE(catalogue.attachVolume(path)) << path;
    // The just-attached volume is the last one in the catalogue; if the attach failed, the empty
    // name makes the later OpenMFT fail.
    if (catalogue.volumes().empty()) {
        return "";
    }
    return std::string(1, catalogue.volumes().back().letter) + ":";
}

std::string runCommand(const std::string& command) {
    // The pclose deleter closes the pipe on each return path, including the early failure return.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    if (!pipe) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0) {
        out.append(buffer, got);
    }
    return out;
}

std::vector<std::uint64_t> istatDataClusters(const std::string& image, std::uint64_t record) {
    std::istringstream lines(runCommand("istat '" + image + "' " + std::to_string(record)));
    std::vector<std::uint64_t> clusters;
    std::string line;
    bool inData = false;
    while (std::getline(lines, line)) {
        // Each "Type: " header starts a new attribute section. Collecting is switched on only for
        // the unnamed $DATA (type 128, "Name: N/A") and switched off by any other header.
        if (line.rfind("Type: ", 0) == 0) {
            inData = line.rfind("Type: $DATA (128-", 0) == 0 && line.find("Name: N/A") != std::string::npos;
            continue;
        }
        if (inData) {
            std::istringstream numbers(line);
            std::uint64_t n;
            // Cluster lines are whitespace-separated numbers, and a non-numeric token ends
            // extraction for that line.
            while (numbers >> n) {
                clusters.push_back(n);
            }
        }
    }
    return clusters;
}

std::vector<std::pair<std::uint32_t, std::uint64_t>> istatAttributeList(const std::string& image,
                                                                        std::uint64_t record) {
    std::istringstream lines(runCommand("istat '" + image + "' " + std::to_string(record)));
    // A line such as "Type: 48-3   MFT Entry: 17 ..." yields the pair (48, 17).
    static const std::regex entry(R"(^Type: (\d+)-\d+\s+MFT Entry: (\d+)\s)");
    std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_search(line, match, entry)) {
            out.emplace_back(static_cast<std::uint32_t>(std::stoul(match[1])), std::stoull(match[2]));
        }
    }
    return out;
}

std::vector<std::uint64_t> expandRuns(const std::vector<NtfsRun>& runs) {
    std::vector<std::uint64_t> clusters;
    for (const NtfsRun& run : runs) {
        for (std::uint64_t i = 0; i < run.length; ++i) {
            // A run at LCN 100 of length 3 gives 100, 101 and 102; a sparse run gives one 0 per
            // cluster.
            clusters.push_back(run.lcn == kSparseLcn ? 0 : static_cast<std::uint64_t>(run.lcn) + i);
        }
    }
    return clusters;
}

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string fileNameOf(std::span<const std::uint8_t> value) {
    platform::LeReader v(value);
    // The length byte counts UTF-16 code units, so the name takes twice as many bytes.
    const unsigned length = v.u8(kFileNameLength);
    return platform::utf16leToUtf8(v.sub(kFileNameText, 2 * length));
}

std::vector<NtfsRun> decodeRuns(NtfsAttribute attribute) {
    std::uint32_t count = 0;
    // The count is taken first to size the vector; with EXPECT, a mismatch still returns whatever
    // was decoded.
    EXPECT_EQ(GetRunCountFromAttr(attribute, &count), kStatusOk);
    std::vector<NtfsRun> runs(count);
    std::uint32_t decoded = 0;
    EXPECT_EQ(GetRunListFromAttr(attribute, count, &decoded, runs.data()), kStatusOk);
    EXPECT_EQ(decoded, count);
    return runs;
}

std::vector<std::uint8_t> readData(std::uint32_t handle, std::span<const std::uint8_t> record) {
    NtfsAttribute data;
    EXPECT_EQ(FindAttribute(record, _AH_TYPE_DA, &data), kStatusOk);
    platform::LeReader a(data);
    // A zero non-resident byte means the value sits in the record, at the offset in 0x14 with the
    // length in 0x10.
    if (a.u8(0x08) == 0) {
        const auto value = a.sub(a.u16(0x14), a.u32(0x10));
        return {value.begin(), value.end()};
    }
    const std::uint64_t size = a.u64(0x30);
    // Sparse files carry a compression unit too: the attribute's flags tell compression apart.
    const bool compressed = (a.u16(0x0C) & 0x0001) != 0;
    std::uint32_t clusterSize = 0;
    EXPECT_EQ(GetNTFSClusterSize(handle, &clusterSize), kStatusOk);
    const std::vector<std::uint64_t> clusters = expandRuns(decodeRuns(data));
    std::vector<std::uint8_t> out;
    std::vector<std::uint8_t> cluster(clusterSize);
    if (!compressed) {
        for (std::uint64_t lcn : clusters) {
            // A 0 here is a sparse cluster from expandRuns, and it reads as zeros.
            if (lcn == 0) {
                out.insert(out.end(), clusterSize, 0);
            } else {
                EXPECT_EQ(ReadNTFSClusters(handle, lcn, 1, cluster.data()), kStatusOk);
                out.insert(out.end(), cluster.begin(), cluster.end());
            }
        }
    } else {
        // Units of 16 clusters: all on disk = stored as is, none = zeros, some = LZNT1.
        const std::size_t unitBytes = std::size_t{kCompressionUnitClusters} * clusterSize;
        std::vector<std::uint8_t> unit(unitBytes);
        std::vector<std::uint8_t> plain(unitBytes);
        for (std::size_t first = 0; first < clusters.size(); first += kCompressionUnitClusters) {
            std::fill(unit.begin(), unit.end(), 0);
            std::size_t got = 0;
            // On-disk clusters are packed at the start of the unit in order, and got counts them.
            for (std::size_t i = first; i < clusters.size() && i < first + kCompressionUnitClusters; ++i) {
                if (clusters[i] != 0) {
                    EXPECT_EQ(ReadNTFSClusters(handle, clusters[i], 1, unit.data() + got * clusterSize),
                              kStatusOk);
                    ++got;
                }
            }
            // When got is 0, the unit is still all zeros from the fill.
            if (got == kCompressionUnitClusters || got == 0) {
                out.insert(out.end(), unit.begin(), unit.end());
            } else {
                EXPECT_EQ(DecompressUnit(handle, unit.data(), plain.data()), kStatusOk);
                out.insert(out.end(), plain.begin(), plain.end());
            }
        }
    }
    // The output is built from whole clusters or units, so it is cut back to the data size. For
    // example, a 5000-byte file on 4096-byte clusters builds 8192 bytes and keeps 5000.
    if (out.size() > size) {
        out.resize(size);
    }
    return out;
}

}  // namespace ntfs_test
