// The exFAT reader on images made by mkfs.exfat and filled through exfat-fuse: geometry and allocation
// as The Sleuth Kit reports them, damaged boot regions, hostile entry sets and chains, and times.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <sstream>

#include "engine/exfat/exfat_directory.h"
#include "engine/exfat/exfat_volume.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/volume_facts.h"
#include "tests/exfat/exfat_test_support.h"
#include "tests/support/test_support.h"

using exfat_testing::findSet;
using exfat_testing::patchBytes;
using exfat_testing::rewriteSet;
using testing_support::commandOutput;
using testing_support::fixturePath;
using testing_support::TempDir;

namespace {

// Each test starts with an empty catalogue and an empty facts cache. m_volume holds the open
// handle so that TearDown can close it; a test that closes the handle itself must set it back to
// kInvalidHandle, or TearDown closes it a second time.
class ExfatReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DriveCatalogue::instance().clear();
        // Cleared together with the catalogue so that no volume facts from an earlier test's image
        // carry over to "C:".
        platform::resetVolumeFactsCache();
    }
    void TearDown() override {
        if (m_volume != kInvalidHandle) {
            EXPECT_EQ(EXFAT_CloseDevice(m_volume), kStatusOk);
        }
        platform::DriveCatalogue::instance().clear();
    }
    // The attached image is expected under "C:", which the reader then opens; the handle is also
    // kept in m_volume for TearDown.
    DeviceHandle open(const std::string& image) {
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        m_volume = EXFAT_OpenDevice("C:");
        return m_volume;
    }
    // Every set of a directory and below, by path.
    void walk(ExfatDirectory& directory, const std::string& prefix, std::set<std::string>& paths,
              int depth = 0) {
        ExfatFileInfo info;
        // Stops at the first status other than kStatusOk, which ends the directory as well as a
        // set it cannot read.
        while (EXFAT_GetNextEntrySet(&directory, &info) == kStatusOk) {
            paths.insert(prefix + "/" + info.name);
            ExfatDirectory child;
            // The depth limit of 16 bounds the recursion when a folder chain leads back to an
            // ancestor; a folder that fails to open is still listed but not entered.
            if (info.isDirectory && depth < 16 && EXFAT_OpenDirectory(m_volume, info, &child) == kStatusOk) {
                walk(child, prefix + "/" + info.name, paths, depth + 1);
            }
        }
    }
    std::set<std::string> walkAll() {
        std::set<std::string> paths;
        ExfatDirectory root;
        EXPECT_EQ(EXFAT_OpenRootDirectory(m_volume, &root), kStatusOk);
        walk(root, "", paths);
        return paths;
    }

    DeviceHandle m_volume = kInvalidHandle;
};

TEST_F(ExfatReaderTest, GeometryLabelAndAllocationAgreeWithTheSleuthKit) {
    // The catalogue is emptied at the top of each round so that the second image is again the only
    // volume and is opened as "C:".
    for (const char* name : {"exfat.img", "exfat_512.img"}) {
        SCOPED_TRACE(name);
        platform::DriveCatalogue::instance().clear();
        const std::string image = fixturePath(name);
        const auto before = testing_support::fileChecksum(image);
        const DeviceHandle volume = open(image);
        ASSERT_NE(volume, kInvalidHandle);
        const std::string fsstat = commandOutput("fsstat " + image);
        std::uint32_t clusterSize = 0;
        std::uint64_t clusters = 0;
        ASSERT_EQ(EXFAT_GetClusterSize(volume, &clusterSize), kStatusOk);
        ASSERT_EQ(EXFAT_GetClusterCount(volume, &clusters), kStatusOk);
        EXPECT_NE(fsstat.find("Cluster Size: " + std::to_string(clusterSize) + "\n"), std::string::npos);
        // exFAT numbers its clusters from 2, so the last one is count + 1: for example, 1000
        // clusters give "2 - 1001".
        EXPECT_NE(fsstat.find("Cluster Range: 2 - " + std::to_string(clusters + 1) + "\n"),
                  std::string::npos);
        const ExfatVolume* record = ExfatVolumeOf(volume);
        EXPECT_NE(fsstat.find("Volume Label (from root directory): " + record->label + "\n"),
                  std::string::npos);
        EXPECT_FALSE(record->backupBootRegion);

        // The allocation of every cluster as blkls lists its sectors (a cluster is allocated when its
        // first sector is).
        std::set<std::uint64_t> allocatedSectors;
        // In list form blkls prints one allocated sector per line; header lines do not start with
        // a digit and are skipped.
        std::istringstream lines(commandOutput("blkls -a -l " + image));
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
                allocatedSectors.insert(std::stoull(line));
            }
        }
        // For example, 4096-byte clusters on 512-byte sectors give 8.
        const std::uint64_t sectorsPerCluster = clusterSize / record->bytesPerSector;
        std::uint64_t free = 0;
        for (std::uint64_t cluster = 2; cluster < clusters + 2; ++cluster) {
            std::uint32_t isFree = 0;
            ASSERT_EQ(EXFAT_IsClusterFree(volume, cluster, &isFree), kStatusOk);
            // The cluster's first sector: heap offset + (cluster − 2) × sectors per cluster, for
            // example 2048 + 3 × 8 = 2072 for cluster 5.
            const std::uint64_t sector = record->clusterHeapOffset + (cluster - 2) * sectorsPerCluster;
            ASSERT_EQ(isFree == 0, allocatedSectors.contains(sector)) << cluster;
            free += isFree;
        }
        std::uint32_t isFree = 0;
        // Numbers outside 2 … count + 1, on either side, are refused rather than read from outside
        // the FAT.
        EXPECT_EQ(EXFAT_IsClusterFree(volume, clusters + 2, &isFree), kStatusBadHandle);
        EXPECT_EQ(EXFAT_IsClusterFree(volume, 1, &isFree), kStatusBadHandle);
        // The platform's free-space figure is the same count.
        platform::DiskFreeSpace space;
        ASSERT_TRUE(platform::getDiskFreeSpace("C:\\", &space));
        EXPECT_EQ(space.freeClusters, free);
        EXPECT_EQ(space.totalClusters, clusters);
        EXPECT_EQ(EXFAT_CloseDevice(volume), kStatusOk);
        m_volume = kInvalidHandle;
        // Opening and reading the volume must leave the image byte for byte as it was.
        EXPECT_EQ(testing_support::fileChecksum(image), before);
    }
}

TEST_F(ExfatReaderTest, DamagedMainBootRegionFallsBackToTheBackup) {
    TempDir dir;
    const std::string image = dir.file("damaged.img");
    std::filesystem::copy_file(fixturePath("exfat.img"), image);
    // One byte of an extended boot sector: only the checksum tells.
    patchBytes(image, 3 * 512 + 100, {0x5A});
    ASSERT_NE(open(image), kInvalidHandle);
    EXPECT_TRUE(ExfatVolumeOf(m_volume)->backupBootRegion);
    EXPECT_TRUE(walkAll().contains("/Docs/deleted.bin"));
    EXPECT_EQ(EXFAT_CloseDevice(m_volume), kStatusOk);
    m_volume = kInvalidHandle;

    // The main region wiped: still offered, by its backup.
    platform::DriveCatalogue::instance().clear();
    // Sectors 0–11, the whole main boot region; the backup at sectors 12–23 stays intact.
    patchBytes(image, 0, std::vector<std::uint8_t>(12 * 512, 0));
    ASSERT_NE(open(image), kInvalidHandle);
    platform::VolumeInformation info;
    ASSERT_TRUE(platform::getVolumeInformation("C:\\", &info));
    EXPECT_EQ(info.fileSystemName, "exFAT");
    EXPECT_EQ(info.label, "ZANTRO");
    EXPECT_EQ(EXFAT_CloseDevice(m_volume), kStatusOk);
    m_volume = kInvalidHandle;

    // Both wiped: the volume is not offered, and the reader refuses it.
    platform::DriveCatalogue::instance().clear();
    // Sectors 12–23 as well: no valid boot region is left.
    patchBytes(image, 12 * 512, std::vector<std::uint8_t>(12 * 512, 0));
    EXPECT_FALSE(platform::DriveCatalogue::instance().attachVolume(image));
    EXPECT_EQ(EXFAT_OpenDevice("C:"), kInvalidHandle);
}

TEST_F(ExfatReaderTest, HostileEntrySetsAndChainsEndPromptly) {
    TempDir dir;
    const std::string image = dir.file("hostile.img");
    std::filesystem::copy_file(fixturePath("exfat.img"), image);
    ExfatFileInfo deleted;
    ExfatFileInfo many;
    ExfatFileInfo photo;
    {
        // Positions are taken from the unpatched fixture; the copy is changed only after this
        // handle is closed.
        ASSERT_NE(open(fixturePath("exfat.img")), kInvalidHandle);
        deleted = findSet(m_volume, "/Docs/deleted.bin");
        many = findSet(m_volume, "/Many");
        photo = findSet(m_volume, "/照片/一个很长的中文文件名称用于测试多个名称条目的照片.jpg");
        ASSERT_NE(deleted.position, 0u);
        ASSERT_NE(many.position, 0u);
        // More than three entries: the file entry, the stream extension and at least two name
        // entries.
        ASSERT_GT(photo.entryCount, 3u);
        EXPECT_FALSE(many.noFatChain);
        EXPECT_EQ(EXFAT_CloseDevice(m_volume), kStatusOk);
        m_volume = kInvalidHandle;
        platform::DriveCatalogue::instance().clear();
    }
    // The FAT's location is read from the copy before any patch, because the patches below write
    // into FAT entries directly.
    const ExfatVolume geometry = [&] {
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        const DeviceHandle h = EXFAT_OpenDevice("C:");
        ExfatVolume copy;
        copy.fatOffset = ExfatVolumeOf(h)->fatOffset;
        copy.bytesPerSector = ExfatVolumeOf(h)->bytesPerSector;
        (void)EXFAT_CloseDevice(h);
        platform::DriveCatalogue::instance().clear();
        return copy;
    }();
    // A name length past the set's one name entry: the name is what the entry holds.
    rewriteSet(image, deleted, [](std::vector<std::uint8_t>& set) { set[32 + 3] = 255; });
    // A set whose secondary count runs past its name entries into the next set: not sound, skipped,
    // and the set after it is still found.
    rewriteSet(image, photo, [](std::vector<std::uint8_t>& set) { set[1] = 18; });
    // A folder chain that loops: Many's second cluster points back at its first.
    std::vector<ExfatRun> runs;
    {
        ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        m_volume = EXFAT_OpenDevice("C:");
        // The runs are read before the FAT is changed; the two runs locate the second cluster
        // whose entry is redirected.
        ASSERT_EQ(EXFAT_GetFileRuns(m_volume, many, &runs), kStatusOk);
        (void)EXFAT_CloseDevice(m_volume);
        m_volume = kInvalidHandle;
        platform::DriveCatalogue::instance().clear();
    }
    ASSERT_EQ(runs.size(), 2u);
    // Each FAT entry is 4 bytes at the FAT's byte offset + cluster × 4, for example 128 × 512 + 10
    // × 4 = 65,576 for cluster 10.
    const std::uint64_t secondEntry = geometry.fatOffset * geometry.bytesPerSector + runs[1].firstCluster * 4;
    const auto first = static_cast<std::uint32_t>(runs[0].firstCluster);
    // Written little-endian, low byte first, as exFAT stores FAT entries.
    patchBytes(image, secondEntry,
               {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(first >> 8),
                static_cast<std::uint8_t>(first >> 16), static_cast<std::uint8_t>(first >> 24)});
    // The root's chain loops onto itself.
    patchBytes(image, geometry.fatOffset * geometry.bytesPerSector + 5 * 4, {5, 0, 0, 0});

    const auto start = std::chrono::steady_clock::now();
    ASSERT_NE(open(image), kInvalidHandle);
    const auto paths = walkAll();
    // Loops in both chains must not stall the walk; 20 seconds is a generous upper bound.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(paths.contains("/Docs/deleted.bin"));
    // The set with the inflated secondary count is dropped, but the files after it in the same
    // walk are still found.
    EXPECT_FALSE(paths.contains("/照片/一个很长的中文文件名称用于测试多个名称条目的照片.jpg"));
    EXPECT_TRUE(paths.contains("/Many/file_1.bin"));
    EXPECT_TRUE(paths.contains("/frag_b.bin"));
    // The looping chain is not whole: the folder is read as consecutive clusters, and ends.
    ExfatFileInfo loopingMany = findSet(m_volume, "/Many");
    ASSERT_EQ(EXFAT_GetFileRuns(m_volume, loopingMany, &runs), kStatusOk);
    // One run of two clusters starting at the folder's first cluster, instead of following the
    // loop.
    EXPECT_EQ(runs, (std::vector<ExfatRun>{{loopingMany.firstCluster, 2}}));
}

TEST_F(ExfatReaderTest, EntrySetAtTheEndOfADirectoryIsSkipped) {
    TempDir dir;
    const std::string image = dir.file("end.img");
    std::filesystem::copy_file(fixturePath("exfat_512.img"), image);
    ASSERT_NE(open(image), kInvalidHandle);
    const ExfatVolume* v = ExfatVolumeOf(m_volume);
    // The root's last slot of its last cluster: a file entry claiming two secondaries that do not exist.
    ExfatDirectory root;
    ASSERT_EQ(EXFAT_OpenRootDirectory(m_volume, &root), kStatusOk);
    // The root's final cluster, so that the planted entry lies in its last 32-byte slot.
    const std::uint64_t lastCluster = root.clusters.back();
    // The cluster's end is the heap start + (cluster − 1) × cluster size, and 32 before it is the
    // last slot. For example: 2048 × 512 + 4 × 4096 − 32 = 1,064,928 for cluster 5 with 4096-byte
    // clusters.
    const std::uint64_t lastSlot =
        v->clusterHeapOffset * v->bytesPerSector + (lastCluster - 1) * std::uint64_t{v->clusterSize} - 32;
    // Unused slots before it become unknown deleted entries, so the walk reaches it.
    const std::uint64_t clusterStart = lastSlot + 32 - v->clusterSize;
    auto bytes = exfat_testing::readBytes(image, clusterStart, v->clusterSize);
    for (std::size_t at = 0; at < bytes.size(); at += 32) {
        // 0x00 marks the end of a directory and would stop the walk before the last slot; 0x01
        // keeps the walk going.
        if (bytes[at] == 0x00) {
            bytes[at] = 0x01;
        }
    }
    // 0x85 is a file entry, and byte 1 is its secondary count; the two secondaries it claims would
    // lie past the end of the directory.
    bytes[bytes.size() - 32] = 0x85;
    bytes[bytes.size() - 31] = 2;
    patchBytes(image, clusterStart, bytes);
    // Opened again so that the root is read after the patch.
    root = ExfatDirectory{};
    ASSERT_EQ(EXFAT_OpenRootDirectory(m_volume, &root), kStatusOk);
    ExfatFileInfo info;
    Status status = kStatusOk;
    int sets = 0;
    // The limit of 1000 keeps the loop finite if the reader never stops returning sets.
    while ((status = EXFAT_GetNextEntrySet(&root, &info)) == kStatusOk && sets < 1000) {
        ++sets;
    }
    // The walk ends with kStatusNotFound, as at the end of any directory.
    EXPECT_EQ(status, kStatusNotFound);
    EXPECT_GT(sets, 0);
    // Read directly by its slot index, the same set is refused as well.
    EXPECT_EQ(EXFAT_ReadEntrySet(m_volume, lastSlot / 32, &info), kStatusNotFound);
}

TEST_F(ExfatReaderTest, TimesAreShiftedByTheirUtcOffsetIntoLocalTime) {
    // With the local zone set to UTC, the result depends only on the stored offset.
    setenv("TZ", "UTC", 1);
    tzset();
    // 2023-11-14 22:13:20 stored: date (43 << 9) | (11 << 5) | 14, time (22 << 11) | (13 << 5) | 10.
    const std::uint32_t stored =
        (std::uint32_t{(43u << 9) | (11u << 5) | 14u} << 16) | ((22u << 11) | (13u << 5) | 10u);
    struct Case {
        std::uint8_t offset;
        std::uint16_t date;
        std::uint16_t time;
    };
    // Bit 7 marks the offset as valid, and the low 7 bits are a signed count of 15-minute steps.
    // 32 steps are +8 h, so 22:13 becomes 14:13. 0x6C is 108 − 128 = −20 steps, or −5 h, so the
    // time moves to 03:13 on the 15th. 0x00 is not valid, and the stored time is kept.
    for (const Case c :
         {Case{0x00, (43u << 9) | (11u << 5) | 14u, (22u << 11) | (13u << 5) | 10u},           // not valid
          Case{0x80, (43u << 9) | (11u << 5) | 14u, (22u << 11) | (13u << 5) | 10u},           // UTC
          Case{0x80 | 32, (43u << 9) | (11u << 5) | 14u, (14u << 11) | (13u << 5) | 10u},      // +8 h
          Case{0x80 | 0x6C, (43u << 9) | (11u << 5) | 15u, (3u << 11) | (13u << 5) | 10u}}) {  // -5 h
        SCOPED_TRACE(c.offset);
        const ExfatDosTime local = ExfatLocalDosTime(stored, c.offset);
        EXPECT_EQ(local.date, c.date);
        EXPECT_EQ(local.time, c.time);
    }
}

}  // namespace
