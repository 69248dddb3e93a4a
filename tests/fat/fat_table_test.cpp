// Allocation-table entries and cluster chains: the two-sector cache (one device read for entries in
// the same sector, a FAT12 entry across a sector edge), loops, the 100,000-link cap, free entries and
// read failures. Chains are written into copies of real images' tables where no tool makes them.

#include "engine/fat/fat_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/device/trace.h"
#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_volume.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "tests/fat/fat_test_support.h"

namespace {

using fat_testing::FatTest;
using fat_testing::Patch;

// The first allocation table of a fixture, to edit and write back as one patch.
struct Table {
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;

    static Table of(const std::string& image, std::uint64_t firstSector, std::size_t sectors) {
        return {firstSector * 512, testing_support::readFileBytes(testing_support::fixturePath(image),
                                                                  firstSector * 512, sectors * 512)};
    }
    void set12(std::uint64_t cluster, std::uint16_t value) {
        const std::size_t at = cluster + cluster / 2;
        std::uint16_t pair = static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
        pair = (cluster & 1) != 0 ? static_cast<std::uint16_t>((pair & 0x000F) | (value << 4))
                                  : static_cast<std::uint16_t>((pair & 0xF000) | (value & 0x0FFF));
        bytes[at] = static_cast<std::uint8_t>(pair);
        bytes[at + 1] = static_cast<std::uint8_t>(pair >> 8);
    }
    void set16(std::uint64_t cluster, std::uint16_t value) { std::memcpy(&bytes[cluster * 2], &value, 2); }
    void set32(std::uint64_t cluster, std::uint32_t value) { std::memcpy(&bytes[cluster * 4], &value, 4); }
    [[nodiscard]] Patch patch() const { return {offset, bytes}; }
};

class FatTableTest : public FatTest {
protected:
    DeviceHandle open() {
        const DeviceHandle handle = FAT_OpenDevice("C:");
        EXPECT_NE(handle, kInvalidHandle);
        return handle;
    }
    std::uint64_t entry(DeviceHandle handle, std::uint64_t cluster, std::uint32_t* isEnd = nullptr) {
        std::uint64_t next = 0;
        std::uint32_t end = 0;
        EXPECT_EQ(FAT_GetClusterEntry(handle, cluster, &next, &end), kStatusOk);
        if (isEnd != nullptr) {
            *isEnd = end;
        }
        return next;
    }
};

TEST_F(FatTableTest, EntriesInTheSameTableSectorReadTheDeviceOnce) {
    attachFixture("fat16.img");
    const DeviceHandle handle = open();
    const std::uint64_t before = platform::readhooks::readCount();
    (void)entry(handle, 2);
    (void)entry(handle, 200);
    (void)entry(handle, 255);  // the last entry of the first table sector
    (void)entry(handle, 256);  // the second sector is cached too, but the cache is keyed by its first
    EXPECT_EQ(platform::readhooks::readCount() - before, 2u);
    (void)entry(handle, 3);
    EXPECT_EQ(platform::readhooks::readCount() - before, 3u);
}

// Cluster 341's entry occupies the last byte of table sector 0 and the first of sector 1.
TEST_F(FatTableTest, Fat12EntryAcrossASectorEdgeDecodesWhole) {
    Table table = Table::of("fat12.img", 1, 9);
    table.set12(340, 0x123);
    table.set12(341, 0xABC);
    table.set12(342, 0xFF8);
    attachPatched("fat12.img", {table.patch()});
    const DeviceHandle handle = open();
    std::uint32_t isEnd = 1;
    const std::uint64_t before = platform::readhooks::readCount();
    EXPECT_EQ(entry(handle, 341, &isEnd), 0xABCu);
    EXPECT_EQ(isEnd, 0u);
    EXPECT_EQ(platform::readhooks::readCount() - before, 1u);
    EXPECT_EQ(entry(handle, 340), 0x123u);
    EXPECT_EQ(entry(handle, 342, &isEnd), 0xFF8u);
    EXPECT_EQ(isEnd, 1u);
}

TEST_F(FatTableTest, ChainSizeCountsSuccessorsAndStopsLoops) {
    Table table = Table::of("fat16.img", 4, 32);
    table.set16(40, 41);  // 40 -> 41 -> 40: a loop
    table.set16(41, 40);
    table.set16(50, 50);  // a cluster naming itself
    table.set16(60, 0);   // a chain that runs into a free entry goes on to cluster 0's media value
    table.set16(70, 0xFFFF);
    table.set16(80, 0xFFF7);  // a bad-cluster mark is no end
    attachPatched("fat16.img", {table.patch()});
    const DeviceHandle handle = open();
    struct Case {
        std::uint64_t start;
        std::uint32_t size;
        std::vector<std::uint64_t> chain;
    };
    const Case cases[] = {
        {40, 3, {41, 40, 41}},  // the first repeated cluster is counted once more
        {50, 2, {50, 50}},
        {60, 1, {0}},
        {70, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        std::uint32_t size = 99;
        ASSERT_EQ(FAT_GetClusterChainSize(handle, c.start, &size), kStatusOk);
        EXPECT_EQ(size, c.size);
        std::vector<std::uint64_t> chain(c.chain.size() + 1, 7);
        ASSERT_EQ(FAT_GetClusterChain(handle, c.start, chain.data(), size), kStatusOk);
        chain.resize(size);
        EXPECT_EQ(chain, c.chain);
    }
    std::uint32_t isEnd = 1;
    EXPECT_EQ(entry(handle, 80, &isEnd), 0xFFF7u);
    EXPECT_EQ(isEnd, 0u);
    // With count 1 the chain is the cluster's own entry: 0 for a free cluster.
    std::uint64_t first = 7;
    ASSERT_EQ(FAT_GetClusterChain(handle, 3000, &first, 1), kStatusOk);
    EXPECT_EQ(first, 0u);
}

// The cap: a chain of 100,000 links is followed whole, a longer one is reported as 100,001 and a
// file that has one gets no cluster list at all. The chains are written into a FAT32 table (no
// variant below it has that many clusters) and the root entry of KEEP.BIN is pointed at them.
TEST_F(FatTableTest, ChainsOverOneHundredThousandLinksAreCapped) {
    const std::uint64_t rootOffset = 2050 * 512;
    auto root = testing_support::readFileBytes(testing_support::fixturePath("fat32.img"), rootOffset, 512);
    const char kName[] = "KEEP    BIN";
    const auto at = std::search(root.begin(), root.end(), kName, kName + 11);
    ASSERT_NE(at, root.end());
    const std::uint64_t entryOffset = rootOffset + static_cast<std::uint64_t>(at - root.begin());

    struct Case {
        std::uint32_t links;
        std::uint32_t size;
        std::uint32_t clusterCount;
    };
    const Case cases[] = {{100000, 100000, 100001}, {100001, 100001, 0}, {120000, 100001, 0}};
    // Only the error lines are of interest here; a line for each of 300,000 lookups is not.
    Logger* log = GetLogger("FAT");
    log->enabled[kTraceInfo] = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.links);
        Table table = Table::of("fat32.img", 32, 1009);
        const std::uint32_t start = 1000;
        for (std::uint32_t i = 0; i < c.links; ++i) {
            table.set32(start + i, start + i + 1);
        }
        table.set32(start + c.links, 0x0FFFFFFF);
        attachPatched("fat32.img",
                      {table.patch(),
                       {entryOffset + 0x14, fat_testing::le16(0)},
                       {entryOffset + 0x1A, fat_testing::le16(start)}},
                      2051 * 512);
        const DeviceHandle handle = open();
        std::uint32_t size = 0;
        ASSERT_EQ(FAT_GetClusterChainSize(handle, start, &size), kStatusOk);
        EXPECT_EQ(size, c.size);

        std::uint32_t dir = 0;
        ASSERT_EQ(FAT_OpenRootDirectory(handle, &dir), kStatusOk);
        FatFileInfo info;
        bool seen = false;
        while (FAT_GetNextFile(dir, &info) == kStatusOk) {
            if (std::string(info.name) == "KEEP.BIN") {
                seen = true;
                EXPECT_EQ(info.firstCluster, start);
                EXPECT_EQ(info.clusterCount, c.clusterCount);
            }
            EXPECT_EQ(FAT_CloseHandle(info.handle), kStatusOk);
        }
        EXPECT_TRUE(seen);
        EXPECT_EQ(FAT_CloseHandle(dir), kStatusOk);
        EXPECT_EQ(trace().find("__PopulateClusterChain(): FAT_GetClusterChainSize() returned 100001 > "
                               "MAX_CLUSTER_CHAIN_SIZE") != std::string::npos,
                  c.clusterCount == 0);
        EXPECT_EQ(FAT_CloseDevice(handle), kStatusOk);
        platform::DriveCatalogue::instance().clear();
    }
    log->enabled[kTraceInfo] = 1;
}

TEST_F(FatTableTest, UnreadableTableSectorsFailWithoutPoisoningTheCache) {
    attachFixture("fat12.img");
    const DeviceHandle handle = open();
    platform::readhooks::failNthRead(1);
    std::uint32_t size = 0;
    EXPECT_EQ(FAT_GetClusterChainSize(handle, 2, &size), kStatusFailed);
    std::uint64_t out[4] = {};
    platform::readhooks::failNthRead(1);
    EXPECT_EQ(FAT_GetClusterChain(handle, 2, out, 4), kStatusFailed);
    const std::string text = trace();
    EXPECT_NE(text.find(" FAT ERROR  __GetClusterEntryInFAT(0x"), std::string::npos);
    EXPECT_NE(text.find("): __ReadSectors() failed\r\n"), std::string::npos);
    EXPECT_NE(text.find(" FAT ERROR  FAT_GetClusterChainSize(handle=0): __GetClusterEntryInFAT() failed\r\n"),
              std::string::npos);
    EXPECT_NE(text.find(" FAT ERROR  FAT_GetClusterChain(handle=0): __GetClusterEntryInFAT() failed\r\n"),
              std::string::npos);
    // The failed reads left nothing cached: the same sector is read again and answers.
    EXPECT_EQ(FAT_GetClusterChainSize(handle, 2, &size), kStatusOk);

    std::uint64_t next = 0;
    std::uint32_t isEnd = 0;
    EXPECT_EQ(FAT_GetClusterEntry(handle, UINT64_MAX, &next, &isEnd), kStatusFailed);
    EXPECT_EQ(FAT_GetClusterEntry(handle, 1ull << 40, &next, &isEnd), kStatusFailed);  // past the volume
    EXPECT_EQ(FAT_GetClusterEntry(handle + 1, 2, &next, &isEnd), kStatusBadHandle);
    EXPECT_EQ(FAT_GetClusterChain(50, 2, out, 1), kStatusBadHandle);
    EXPECT_EQ(FAT_GetClusterChainSize(50, 2, &size), kStatusBadHandle);
}

}  // namespace
