// The drive catalogue, partition tables and volume facts, on images made by sfdisk, mkfs.fat and
// mkntfs; free counts are checked against mtools and ntfsinfo.

#include "platform/drive_catalogue.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/volume_facts.h"
#include "tests/support/test_support.h"

using namespace platform;
using testing_support::commandOutput;
using testing_support::fixturePath;

namespace {

// Each test starts and ends with an empty catalogue singleton and an empty volume facts cache, so
// drive letters start again at C and no facts from an earlier test's images can answer for the
// next one.
class CatalogueTest : public ::testing::Test {
protected:
    void SetUp() override {
        DriveCatalogue::instance().clear();
        resetVolumeFactsCache();
    }
    void TearDown() override {
        DriveCatalogue::instance().clear();
        resetVolumeFactsCache();
    }
    DriveCatalogue& catalogue() { return DriveCatalogue::instance(); }
};

// Positions are in 512-byte sectors and are multiplied by 512 for the byte offset and length the
// catalogue reports; type is the byte getPartitionType returns.
struct ExpectedVolume {
    char letter;
    const char* fileSystem;
    std::uint8_t type;
    std::uint64_t firstSector;
    std::uint64_t sectors;
    const char* label;
};

// Volumes are compared by index, so expected entries must be listed in the catalogue's own order,
// not sorted by letter.
void expectVolumes(const std::vector<ExpectedVolume>& expected) {
    const auto& volumes = DriveCatalogue::instance().volumes();
    ASSERT_EQ(volumes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(std::string(1, expected[i].letter));
        // Partition type and volume information are asked for by root path, such as "D:\".
        const std::string root = std::string(1, expected[i].letter) + ":\\";
        EXPECT_EQ(volumes[i].letter, expected[i].letter);
        EXPECT_EQ(volumes[i].offset, expected[i].firstSector * 512);
        EXPECT_EQ(volumes[i].length, expected[i].sectors * 512);
        EXPECT_EQ(getPartitionType(root), expected[i].type);
        VolumeInformation info;
        ASSERT_TRUE(getVolumeInformation(root, &info));
        EXPECT_EQ(info.fileSystemName, expected[i].fileSystem);
        EXPECT_EQ(info.label, expected[i].label);
    }
}

// The image's checksum is taken before attaching and compared afterwards, so attaching must leave
// the file unchanged.
TEST_F(CatalogueTest, MbrWithPrimaryAndLogicalPartitions) {
    const std::string image = fixturePath("mbr.img");
    const auto before = testing_support::fileChecksum(image);
    ASSERT_TRUE(catalogue().attachDisk(image));
    ASSERT_EQ(catalogue().disks().size(), 1u);
    EXPECT_EQ(catalogue().disks()[0].byteLength, 112u << 20);
    EXPECT_EQ(catalogue().disks()[0].model, "mbr.img");
    // E starts at sector 190464, which is 2048 sectors past its EBR at 188416, the sector patched
    // in DamagedPartitionTablesStayBounded; D starts at 43008 × 512 = 22020096 bytes.
    expectVolumes({{'C', "FAT", 0x06, 2048, 40960, "FAT16VOL"},
                   {'D', "FAT32", 0x0C, 43008, 145408, "FAT32VOL"},
                   {'E', "NTFS", 0x07, 190464, 32768, "NTFSVOL"}});
    EXPECT_EQ(testing_support::fileChecksum(image), before);
}

TEST_F(CatalogueTest, GptPartitionsGetTheTypeOfTheirFileSystem) {
    ASSERT_TRUE(catalogue().attachDisk(fixturePath("gpt.img")));
    // GPT entries carry no MBR type byte, yet the expected types are the ones the file systems
    // would have under MBR: 0x0C for FAT32 and 0x07 for NTFS.
    expectVolumes({{'C', "FAT32", 0x0C, 2048, 145408, "GPTFAT"}, {'D', "NTFS", 0x07, 147456, 32768, "NTFSVOL"}});
}

TEST_F(CatalogueTest, DisksComeFirstThenBareVolumesAndSuperfloppies) {
    ASSERT_TRUE(catalogue().attachDisk(fixturePath("gpt.img")));
    ASSERT_TRUE(catalogue().attachVolume(fixturePath("ntfs.img")));
    // A disk whose first sector is a boot sector is one volume, as the system mounts a USB stick.
    ASSERT_TRUE(catalogue().attachDisk(fixturePath("fat12.img")));
    expectVolumes({{'C', "FAT32", 0x0C, 2048, 145408, "GPTFAT"},
                   {'D', "NTFS", 0x07, 147456, 32768, "NTFSVOL"},
                   {'E', "NTFS", 0x07, 0, 32768, "ZANTRO"},
                   {'F', "FAT", 0x01, 0, 2880, "ZANTRO"}});
    // The bare volume belongs to no disk, so its disk number is -1; fat12.img is the second disk
    // attached, after gpt.img, and is numbered 1.
    EXPECT_EQ(catalogue().volumes()[2].diskNumber, -1);
    EXPECT_EQ(catalogue().volumes()[3].diskNumber, 1);
}

// A failed attach sets the system error (ENOENT for a missing file, EINVAL for a partitioned image
// given as a volume) and adds no volumes.
TEST_F(CatalogueTest, AttachFailuresSetTheSystemError) {
    EXPECT_FALSE(catalogue().attachDisk("/nonexistent/disk.img"));
    EXPECT_EQ(lastError(), ENOENT);
    // A partitioned disk is not a volume.
    EXPECT_FALSE(catalogue().attachVolume(fixturePath("mbr.img")));
    EXPECT_EQ(lastError(), EINVAL);
    EXPECT_TRUE(catalogue().volumes().empty());
}

TEST_F(CatalogueTest, DevicePathsReadExactlyTheirDiskOrVolume) {
    const std::string image = fixturePath("mbr.img");
    ASSERT_TRUE(catalogue().attachDisk(image));

    // In the C++ string this is \\.\d:, with a lower-case letter, and it names volume D; its
    // sector 0 is the image's sector 43008.
    auto volume = openDevicePath("\\\\.\\d:");
    ASSERT_NE(volume, nullptr);
    std::vector<std::uint8_t> sector(512);
    ASSERT_TRUE(volume->readAt(0, sector.data(), sector.size()));
    EXPECT_EQ(sector, testing_support::readFileBytes(image, 43008ull * 512, 512));
    // The volume's last sector reads; one past it fails like the end of a device.
    EXPECT_TRUE(volume->readAt(145407ull * 512, sector.data(), 512));
    // D has 145408 sectors, so index 145407 is the last one; a read one byte later overruns by a
    // single byte and fails entirely, with no partial read.
    EXPECT_FALSE(volume->readAt(145408ull * 512, sector.data(), 512));
    EXPECT_FALSE(volume->readAt(145407ull * 512 + 1, sector.data(), 512));

    auto disk = openDevicePath("\\\\.\\PhysicalDrive0");
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(disk->length(), 112u << 20);

    for (const char* missing : {"\\\\.\\PhysicalDrive1", "\\\\.\\Q:", "\\\\.\\PhysicalDriveX", "E:", ""}) {
        SCOPED_TRACE(missing);
        EXPECT_EQ(openDevicePath(missing), nullptr);
        EXPECT_EQ(lastError(), ENOENT);
    }
}

// Letters follow the attach order: C, D and E are the FAT images, the same order as fatImages,
// which the loop indexes as 'C' + i; F is NTFS.
TEST_F(CatalogueTest, FreeSpaceMatchesTheFileSystemTools) {
    ASSERT_TRUE(catalogue().attachVolume(fixturePath("fat12.img")));
    ASSERT_TRUE(catalogue().attachVolume(fixturePath("fat16.img")));
    ASSERT_TRUE(catalogue().attachVolume(fixturePath("fat32.img")));
    ASSERT_TRUE(catalogue().attachVolume(fixturePath("ntfs.img")));
    const char* fatImages[] = {"fat12.img", "fat16.img", "fat32.img"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(fatImages[i]);
        DiskFreeSpace space;
        ASSERT_TRUE(getDiskFreeSpace(std::string(1, static_cast<char>('C' + i)) + ":\\", &space));
        // The two mtools variables keep any user configuration out of the run; tr keeps only the
        // digits of mdir's "bytes free" line.
        const std::string mdir =
            commandOutput("MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null mdir -i " + fixturePath(fatImages[i]) +
                          " ::/ | grep 'bytes free' | tr -dc 0-9");
        const std::uint64_t freeBytes = std::stoull(mdir);
        EXPECT_EQ(space.freeClusters * space.sectorsPerCluster * space.bytesPerSector, freeBytes);
        EXPECT_EQ(space.bytesPerSector, 512u);
    }
    DiskFreeSpace ntfs;
    ASSERT_TRUE(getDiskFreeSpace("F:\\", &ntfs));
    // The sed script prints only the number after "Free Clusters:", and ntfsinfo's stderr is
    // discarded so it cannot get into that number.
    const std::string info = commandOutput("ntfsinfo -m " + fixturePath("ntfs.img") +
                                           " 2>/dev/null | sed -n 's/.*Free Clusters: \\([0-9]*\\).*/\\1/p'");
    EXPECT_EQ(ntfs.freeClusters, std::stoull(info));
    EXPECT_EQ(ntfs.totalClusters, 4095u);
    // Eight sectors per cluster means 4096-byte clusters; 4095 is one fewer than 32768 / 8.
    EXPECT_EQ(ntfs.sectorsPerCluster, 8u);

    // An unattached letter fails like a missing drive, while any attached letter counts as a fixed
    // drive.
    DiskFreeSpace none;
    EXPECT_FALSE(getDiskFreeSpace("Z:\\", &none));
    EXPECT_EQ(lastError(), ENOENT);
    EXPECT_EQ(getDriveType("Z:\\"), kDriveNoRootDir);
    EXPECT_EQ(getDriveType("C:\\"), kDriveFixed);
}

// Partition tables from hostile disks: each row patches a copy of mbr.img.
TEST_F(CatalogueTest, DamagedPartitionTablesStayBounded) {
    const std::string image = fixturePath("mbr.img");
    struct Patch {
        const char* what;
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
        std::size_t expectedVolumes;
    };
    // Offset 0x1CE is the EBR's second entry, its link to the next EBR. In each 12-byte patch,
    // byte 4 is the type (0x05, extended) and bytes 8 to 11 are the little-endian start sector
    // relative to the extended partition, so 0 links to itself and 1 links to the empty sector
    // after it.
    const std::uint64_t ebr = 188416ull * 512;
    const std::vector<Patch> patches = {
        // The logical partition's EBR links back to the start of the extended partition.
        {"self-linked EBR", ebr + 0x1CE, {0, 0, 0, 0, 0x05, 0, 0, 0, 0, 0, 0, 0}, 3},
        // The link points at an empty sector inside the extended partition.
        {"EBR link to an empty sector", ebr + 0x1CE, {0, 0, 0, 0, 0x05, 0, 0, 0, 0x01, 0, 0, 0}, 3},
        // A primary partition that starts far past the disk's end is dropped, the others stay.
        {"partition past the end", 0x1BE + 8, {0xFF, 0xFF, 0xFF, 0x7F}, 2},
        {"no signature", 0x1FE, {0, 0}, 0},
        // A protective GPT entry without a GPT header falls back to the MBR entries; the FAT16
        // volume behind it is still found by its content and keeps the type byte 0xEE.
        {"0xEE without EFI PART", 0x1BE + 4, {0xEE}, 3},
    };
    testing_support::TempDir dir;
    // Each row patches a new copy of the same mbr.img, so the rows do not affect one another;
    // attaching must still succeed, even when no volumes are found, as with no 0x55AA signature at
    // 0x1FE.
    for (const auto& patch : patches) {
        SCOPED_TRACE(patch.what);
        const std::string copy = dir.file("patched.img");
        // overwrite_existing is needed because every row writes to the same file name.
        std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
        std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
        out.seekp(static_cast<std::streamoff>(patch.offset));
        out.write(reinterpret_cast<const char*>(patch.bytes.data()), static_cast<std::streamsize>(patch.bytes.size()));
        out.close();
        catalogue().clear();
        ASSERT_TRUE(catalogue().attachDisk(copy));
        EXPECT_EQ(catalogue().volumes().size(), patch.expectedVolumes);
    }
}

TEST_F(CatalogueTest, TruncatedImagesAttachWithoutVolumes) {
    testing_support::TempDir dir;
    // Cuts of 1 and 511 bytes are shorter than one sector, 512 keeps only the MBR sector, and 1024
    // also keeps sector 1; each one attaches but yields no volumes.
    for (std::size_t size : {1u, 511u, 512u, 1024u}) {
        SCOPED_TRACE(size);
        const auto bytes = testing_support::readFileBytes(fixturePath("gpt.img"), 0, size);
        const std::string path = dir.file("cut.img");
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        catalogue().clear();
        ASSERT_TRUE(catalogue().attachDisk(path));
        EXPECT_TRUE(catalogue().volumes().empty());
    }
}

}  // namespace
