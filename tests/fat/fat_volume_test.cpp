// The FAT volume table: opening volumes by drive name through the catalogue, every failure path of
// the open with its trace line, the variant decided by the cluster count alone, the geometry
// getters and sector reads.

#include "engine/fat/fat_volume.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "engine/device/trace.h"
#include "engine/fat/fat_table.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "tests/fat/fat_test_support.h"

namespace {

using fat_testing::FatTest;
using fat_testing::le16;
using fat_testing::le32;
using fat_testing::Patch;

using FatVolumeTest = FatTest;

TEST_F(FatVolumeTest, OpenTracesTheFreeSpaceFiguresTheOemNameAndTheVariant) {
    attachFixture("fat12.img");
    const DeviceHandle handle = FAT_OpenDevice("C:");
    ASSERT_EQ(handle, 0u);
    const std::string text = trace();
    EXPECT_NE(text.find(" FAT INFO  FAT_OpenDevice(C:)\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" FAT INFO  FindFreeHandle(): returned 0\r\n"), std::string::npos);
    EXPECT_NE(text.find("FAT_OpenDevice(C:): SectorsPerCluster=1, BytesPerSector=512. NumberOfFreeClusters="),
              std::string::npos);
    EXPECT_NE(text.find(", TotalNumberOfClusters=2847\r\n"), std::string::npos);
    // mkfs.fat writes "mkfs.fat" as the OEM name; five bytes of it are shown.
    EXPECT_NE(text.find("FAT_OpenDevice(C:): Boot block OEM signature is mkfs.\r\n"), std::string::npos);
    EXPECT_NE(text.find("FAT_OpenDevice(C:): Device is FAT12\r\n"), std::string::npos);
    EXPECT_EQ(FAT_CloseDevice(handle), kStatusOk);
    EXPECT_NE(trace().find("FAT_CloseDevice(0)\r\n"), std::string::npos);
    EXPECT_EQ(FAT_CloseDevice(handle), kStatusBadHandle);
}

// Geometry against The Sleuth Kit's fsstat of the same images: root directory, cluster area start,
// last cluster. Clusters outside 2 to the last have no sector and no allocation-table entry.
TEST_F(FatVolumeTest, GeometryMatchesTheBootRecord) {
    struct Case {
        const char* image;
        std::uint32_t clusterSize;
        std::uint64_t rootSector;
        std::uint64_t cluster2;
        std::uint64_t cluster3;
        std::uint64_t lastCluster;
        std::vector<Patch> patches;
    };
    const std::vector<Case> cases = {
        {"fat12.img", 512, 19, 33, 34, 2848, {}},
        {"fat16.img", 2048, 68, 100, 104, 8168, {}},
        {"fat32.img", 512, 2050, 2050, 2051, 129023, {}},
        // A 16-bit table size of 0 defers to the 32-bit field, for the data area and the root alike.
        {"fat16.img", 2048, 68, 100, 104, 8168, {{0x16, le16(0)}, {0x24, le32(32)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.image) + (c.patches.empty() ? "" : " patched"));
        platform::DriveCatalogue::instance().clear();
        if (c.patches.empty()) {
            attachFixture(c.image);
        } else {
            attachPatched(c.image, c.patches);
        }
        const DeviceHandle handle = FAT_OpenDevice("C:");
        ASSERT_NE(handle, kInvalidHandle);
        std::uint32_t sectorSize = 0;
        std::uint32_t clusterSize = 0;
        std::uint64_t root = 0;
        std::uint64_t first2 = 0;
        std::uint64_t first3 = 0;
        ASSERT_EQ(FAT_GetSectorSize(handle, &sectorSize), kStatusOk);
        ASSERT_EQ(FAT_GetClusterSize(handle, &clusterSize), kStatusOk);
        ASSERT_EQ(FAT_GetRootDirSecNum(handle, &root), kStatusOk);
        ASSERT_EQ(FAT_GetFirstSectorOfCluster(handle, 2, &first2), kStatusOk);
        ASSERT_EQ(FAT_GetFirstSectorOfCluster(handle, 3, &first3), kStatusOk);
        EXPECT_EQ(sectorSize, 512u);
        EXPECT_EQ(clusterSize, c.clusterSize);
        EXPECT_EQ(root, c.rootSector);
        EXPECT_EQ(first2, c.cluster2);
        EXPECT_EQ(first3, c.cluster3);
        std::uint64_t count = 0;
        ASSERT_EQ(FAT_GetClusterCount(handle, &count), kStatusOk);
        EXPECT_EQ(count + 1, c.lastCluster);
        std::uint64_t sector = 0;
        EXPECT_EQ(FAT_GetFirstSectorOfCluster(handle, c.lastCluster, &sector), kStatusOk);
        for (std::uint64_t outside : {std::uint64_t{0}, std::uint64_t{1}, c.lastCluster + 1}) {
            EXPECT_EQ(FAT_GetFirstSectorOfCluster(handle, outside, &sector), kStatusBadHandle);
        }
        // Whole clusters read where the data area puts them; none outside it, nor a run past its end.
        std::vector<std::uint8_t> clusters(2 * std::size_t{clusterSize});
        ASSERT_EQ(FAT_ReadClusters(handle, c.lastCluster - 1, 2, clusters.data()), kStatusOk);
        EXPECT_EQ(clusters,
                  testing_support::readFileBytes(testing_support::fixturePath(c.image),
                                                 (sector - c.cluster3 + c.cluster2) * 512, clusters.size()));
        for (std::uint64_t outside : {std::uint64_t{0}, std::uint64_t{1}, c.lastCluster + 1}) {
            EXPECT_EQ(FAT_ReadClusters(handle, outside, 1, clusters.data()), kStatusBadHandle);
        }
        EXPECT_EQ(FAT_ReadClusters(handle, c.lastCluster, 2, clusters.data()), kStatusBadHandle);
        std::uint64_t next = 0;
        std::uint32_t isEnd = 0;
        EXPECT_EQ(FAT_GetClusterEntry(handle, c.lastCluster, &next, &isEnd), kStatusOk);
        EXPECT_EQ(FAT_GetClusterEntry(handle, c.lastCluster + 1, &next, &isEnd), kStatusFailed);
        EXPECT_EQ(FAT_CloseDevice(handle), kStatusOk);
    }
}

// mkfs.fat cannot be told an exact cluster count, so the total-sector field of a real FAT16 boot
// record is set to land on each side of both limits (data area at sector 100, 4 sectors a cluster),
// on a device long enough to hold what the field claims. The type text still says "FAT16": only the
// count decides.
TEST_F(FatVolumeTest, VariantIsDecidedByTheClusterCountAlone) {
    struct Case {
        std::uint16_t total16;
        std::uint32_t total32;
        const char* expected;
    };
    const Case cases[] = {
        {100 + 4084 * 4, 0, "Device is FAT12"},
        {100 + 4085 * 4, 0, "Device is FAT16"},
        {100 + 4085 * 4 + 3, 0, "Device is FAT16"},
        {0, 100 + 65524 * 4, "Device is FAT16"},  // a 16-bit total of 0 defers to the 32-bit field
        {0, 100 + 65525 * 4, "Device is FAT32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected + std::string(" at ") + std::to_string(c.total16) + "/" +
                     std::to_string(c.total32));
        platform::DriveCatalogue::instance().clear();
        (void)OpenTraceFile(m_dir.file("trace.log").c_str());
        const std::uint64_t claimed = c.total16 != 0 ? c.total16 : c.total32;
        attachPatched("fat16.img", {{0x13, le16(c.total16)}, {0x20, le32(c.total32)}}, 64 * 1024,
                      claimed * 512);
        const DeviceHandle handle = FAT_OpenDevice("C:");
        ASSERT_NE(handle, kInvalidHandle);
        EXPECT_NE(trace().find(std::string("FAT_OpenDevice(C:): ") + c.expected + "\r\n"), std::string::npos);
        EXPECT_EQ(FAT_CloseDevice(handle), kStatusOk);
    }
}

// Every way the open fails: 0xFFFF, the ERROR line, the platform's last error as the failing call
// left it, and the slot free again for the next open.
TEST_F(FatVolumeTest, FailedOpensLeaveTheSlotFree) {
    struct Case {
        const char* what;
        const char* name;
        std::vector<Patch> patches;  // written after attaching, so the catalogue still accepts it
        bool failRead;
        const char* line;
        int error;  // 0: not checked
    };
    const std::vector<Case> cases = {
        {"unknown drive", "Q:", {}, false, "FAT_OpenDevice(Q:): GetDiskFreeSpace failed", ENOENT},
        // The name is used as given: "C:\" has free-space figures but no device "\\.\C:\".
        {"trailing backslash",
         "C:\\",
         {},
         false,
         "FAT_OpenDevice(C:\\): CreateFile failed with code 2",
         ENOENT},
        {"unreadable first sector", "C:", {}, true, "FAT_OpenDevice(C:): ReadFile failed with code 5", EIO},
        {"no signature",
         "C:",
         {{0x1FE, {0x55, 0x00}}},
         false,
         "FAT_OpenDevice(C:): Boot block signature is incorrect",
         0},
        {"zero bytes per sector",
         "C:",
         {{0x0B, le16(0)}},
         false,
         "FAT_OpenDevice(C:): Boot block geometry is invalid",
         EINVAL},
        {"zero sectors per cluster",
         "C:",
         {{0x0D, {0}}},
         false,
         "FAT_OpenDevice(C:): Boot block geometry is invalid",
         EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::DriveCatalogue::instance().clear();
        const std::string copy = attachPatched("fat12.img", {});
        patchAttached(copy, c.patches);
        if (c.failRead) {
            platform::readhooks::failReadsCovering(0);
        }
        EXPECT_EQ(FAT_OpenDevice(c.name), kInvalidHandle);
        if (c.error != 0) {
            EXPECT_EQ(platform::lastError(), c.error);
        }
        EXPECT_NE(trace().find(std::string(" FAT ERROR  ") + c.line), std::string::npos) << trace();
        platform::readhooks::reset();
        patchAttached(copy, {{0x0B, le16(512)}, {0x0D, {1}}, {0x1FE, {0x55, 0xAA}}});
        const DeviceHandle handle = FAT_OpenDevice("C:");
        EXPECT_EQ(handle, 0u);
        EXPECT_EQ(FAT_CloseDevice(handle), kStatusOk);
    }
}

TEST_F(FatVolumeTest, TheFiftyFirstOpenFindsNoFreeSlot) {
    attachFixture("fat12.img");
    for (DeviceHandle expected = 0; expected < kFatVolumeSlots; ++expected) {
        ASSERT_EQ(FAT_OpenDevice("C:"), expected);
    }
    EXPECT_EQ(FAT_OpenDevice("C:"), kInvalidHandle);
    const std::string text = trace();
    EXPECT_NE(text.find(" FAT ERROR  FindFreeHandle(): no free handles available\r\n"), std::string::npos);
    EXPECT_NE(text.find(" FAT ERROR  FAT_OpenDevice(C:): FindFreeHandle failed\r\n"), std::string::npos);
    EXPECT_EQ(FAT_CloseDevice(17), kStatusOk);
    EXPECT_EQ(FAT_OpenDevice("C:"), 17u);
}

TEST_F(FatVolumeTest, ReadSectorsReturnsTheVolumesBytesAndFailsPastItsEnd) {
    attachFixture("fat12.img");
    const DeviceHandle handle = FAT_OpenDevice("C:");
    ASSERT_NE(handle, kInvalidHandle);
    std::vector<std::uint8_t> buffer(3 * 512);
    ASSERT_EQ(FAT_ReadSectors(handle, 19, 3, buffer.data()), kStatusOk);
    EXPECT_EQ(buffer,
              testing_support::readFileBytes(testing_support::fixturePath("fat12.img"), 19 * 512, 3 * 512));
    EXPECT_NE(trace().find("__ReadSectors(handle=0x"), std::string::npos);
    EXPECT_NE(trace().find("): reading 3 sectors, start sector is 19)\r\n"), std::string::npos);

    EXPECT_EQ(FAT_ReadSectors(handle, 2879, 2, buffer.data()), kStatusFailed);  // the last sector is 2879
    EXPECT_NE(trace().find("): ReadFile() failed with code 6\r\n"), std::string::npos);  // ENXIO
    EXPECT_EQ(FAT_ReadSectors(handle, UINT64_MAX / 2, 1, buffer.data()), kStatusFailed);
    EXPECT_NE(trace().find("): SetFilePointer() failed with code 22\r\n"), std::string::npos);
}

// A partition inside a partitioned disk image opens like a bare volume image.
TEST_F(FatVolumeTest, OpensVolumesInsideAPartitionedDisk) {
    const std::string disk = testing_support::fixturePath("mbr.img");
    const std::uint64_t checksum = testing_support::fileChecksum(disk);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(disk));
    const DeviceHandle fat16 = FAT_OpenDevice("C:");
    const DeviceHandle fat32 = FAT_OpenDevice("D:");
    ASSERT_NE(fat16, kInvalidHandle);
    ASSERT_NE(fat32, kInvalidHandle);
    EXPECT_NE(trace().find("FAT_OpenDevice(C:): Device is FAT16\r\n"), std::string::npos);
    EXPECT_NE(trace().find("FAT_OpenDevice(D:): Device is FAT32\r\n"), std::string::npos);
    // Sector 0 of D: is the partition's boot record at disk sector 43008.
    std::vector<std::uint8_t> sector(512);
    ASSERT_EQ(FAT_ReadSectors(fat32, 0, 1, sector.data()), kStatusOk);
    EXPECT_EQ(sector, testing_support::readFileBytes(disk, 43008ull * 512, 512));
    EXPECT_EQ(testing_support::fileChecksum(disk), checksum);
}

TEST_F(FatVolumeTest, OperationsOnAHandleNotOpenAnswerFour) {
    attachFixture("fat12.img");
    const DeviceHandle open = FAT_OpenDevice("C:");
    ASSERT_EQ(open, 0u);
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::uint8_t buffer[512];
    for (const DeviceHandle handle : {DeviceHandle{1}, DeviceHandle{49}, DeviceHandle{50}, kInvalidHandle}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(FAT_GetSectorSize(handle, &u32), kStatusBadHandle);
        EXPECT_EQ(FAT_GetClusterSize(handle, &u32), kStatusBadHandle);
        EXPECT_EQ(FAT_GetRootDirSecNum(handle, &u64), kStatusBadHandle);
        EXPECT_EQ(FAT_GetFirstSectorOfCluster(handle, 2, &u64), kStatusBadHandle);
        EXPECT_EQ(FAT_ReadSectors(handle, 0, 1, buffer), kStatusBadHandle);
        EXPECT_EQ(FAT_ReadClusters(handle, 2, 1, buffer), kStatusBadHandle);
        EXPECT_EQ(FAT_CloseDevice(handle), kStatusBadHandle);
    }
}

}  // namespace
