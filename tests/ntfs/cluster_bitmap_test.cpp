// IsClusterFree against The Sleuth Kit's allocation status of every cluster of each image (blkls
// lists them all; the 512-byte-cluster volume's bitmap spans several clusters).

#include "engine/ntfs/cluster_bitmap.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/ntfs/ntfs_volume.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "tests/ntfs/ntfs_test_support.h"
#include "tests/support/test_support.h"

using namespace ntfs_test;
using testing_support::fixturePath;

namespace {

// blkls -l -e: "addr|a" or "addr|f" for every cluster of the volume.
std::vector<bool> oracleFree(const std::string& image) {
    std::istringstream lines(runCommand("blkls -l -e '" + image + "'"));
    std::vector<bool> free;
    std::string line;
    while (std::getline(lines, line)) {
        const auto bar = line.find('|');
        if (bar == std::string::npos || line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) {
            continue;
        }
        const std::uint64_t address = std::stoull(line.substr(0, bar));
        if (address != free.size()) {
            ADD_FAILURE() << "blkls skipped to " << address;
            break;
        }
        free.push_back(line.substr(bar + 1) == "f");
    }
    return free;
}

class NtfsClusterBitmapTest : public testing::TestWithParam<ImageCase> {
protected:
    void TearDown() override {
        platform::readhooks::reset();
        platform::DriveCatalogue::instance().clear();
    }
};

TEST_P(NtfsClusterBitmapTest, EveryClusterAgreesWithTheOracle) {
    const std::string image = fixturePath(GetParam().image);
    const std::vector<bool> expected = oracleFree(image);
    ASSERT_GT(expected.size(), 1000u);
    const DeviceHandle handle = OpenMFT(attachImage(image).c_str());
    ASSERT_NE(handle, kInvalidHandle);
    std::uint64_t mismatches = 0;
    std::uint64_t freeCount = 0;
    for (std::uint64_t c = 0; c < expected.size(); ++c) {
        std::uint32_t isFree = 7;
        ASSERT_EQ(IsClusterFree(handle, c, &isFree), kStatusOk) << c;
        mismatches += (isFree == 1) != expected[c];
        freeCount += isFree;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(freeCount, 0u);
    EXPECT_LT(freeCount, expected.size());

    // Past the volume's last cluster: 4, and isFree untouched, both just past the end (bits the
    // bitmap's last cluster still has) and past the bitmap itself.
    for (std::uint64_t beyond : {std::uint64_t{expected.size()}, std::uint64_t{1} << 40, UINT64_MAX}) {
        std::uint32_t isFree = 7;
        EXPECT_EQ(IsClusterFree(handle, beyond, &isFree), kStatusBadHandle) << beyond;
        EXPECT_EQ(isFree, 7u);
    }
    std::uint32_t isFree = 7;
    EXPECT_EQ(IsClusterFree(kNtfsVolumeSlots, 0, &isFree), kStatusBadHandle);
    EXPECT_EQ(CloseMFT(handle), 1u);
}

// The bitmap cluster is read once for a run of questions, and a failed read is 1 without poisoning
// the cache.
TEST_P(NtfsClusterBitmapTest, ReadsEachBitmapClusterOnceAndSurvivesAFailedRead) {
    const DeviceHandle handle = OpenMFT(attachImage(fixturePath(GetParam().image)).c_str());
    ASSERT_NE(handle, kInvalidHandle);
    std::uint32_t isFree = 0;
    ASSERT_EQ(IsClusterFree(handle, 0, &isFree), kStatusOk);
    EXPECT_EQ(isFree, 0u);  // the boot sector's cluster
    const std::uint64_t reads = platform::readhooks::readCount();
    for (std::uint64_t c = 1; c < 1000; ++c) {
        ASSERT_EQ(IsClusterFree(handle, c, &isFree), kStatusOk);
    }
    EXPECT_EQ(platform::readhooks::readCount(), reads);
    if (GetParam().clusterSize == 512) {
        // Cluster 4096 is bit 0 of byte 0 of the bitmap's second cluster.
        platform::readhooks::failNthRead(1);
        EXPECT_EQ(IsClusterFree(handle, 4096, &isFree), kStatusFailed);
        platform::readhooks::failNthRead(1);
        EXPECT_EQ(IsClusterFree(handle, 0, &isFree), kStatusFailed);
        EXPECT_EQ(IsClusterFree(handle, 0, &isFree), kStatusOk);
        EXPECT_EQ(isFree, 0u);
    }
    EXPECT_EQ(CloseMFT(handle), 1u);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsClusterBitmapTest, testing::ValuesIn(imageCases()),
                         [](const testing::TestParamInfo<ImageCase>& param) {
                             std::string name = param.param.image;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
