// The RAW_ family on disk images attached through the drive catalogue: the handle table, status
// codes, trace lines, the real disk length, and reads that return the image's own bytes.

#include "engine/device/raw_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "engine/device/trace.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "tests/support/test_support.h"

namespace {

// Reads in binary mode so the "\r\n" line ends of the trace reach the comparisons unchanged; a
// file that cannot be opened gives an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test starts with mbr.img as the only attached disk, so RAW_OpenDevice(0) reaches it, and
// with a fresh trace file in its own temporary folder. TearDown undoes all of this and then checks
// the image's checksum, so any test that changed the fixture fails there.
class RawDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_image = testing_support::fixturePath("mbr.img");
        m_checksum = testing_support::fileChecksum(m_image);
        platform::DriveCatalogue::instance().clear();
        ASSERT_TRUE(platform::DriveCatalogue::instance().attachDisk(m_image));
        // Tracing starts only after the disk is attached, so the first line in the file is the
        // test's own first RAW_ call, which the open test checks from byte 0.
        ASSERT_TRUE(OpenTraceFile(m_traceDir.file("trace.log").c_str()));
    }
    void TearDown() override {
        (void)OpenTraceFile(nullptr);
        platform::DriveCatalogue::instance().clear();
        // Clears any failure armed with failNthRead so that it cannot fire in the next test.
        platform::readhooks::reset();
        // Nothing in the program can open a source for writing.
        EXPECT_EQ(testing_support::fileChecksum(m_image), m_checksum);
    }
    // Reads the file as it stands at the moment of the call, so it has to come after the calls
    // whose lines it looks for.
    std::string trace() { return readAll(m_traceDir.file("trace.log")); }

    std::string m_image;
    std::uint64_t m_checksum = 0;
    testing_support::TempDir m_traceDir;
};

TEST_F(RawDeviceTest, OpenReportsTheDiskAndReadsItsBytes) {
    const DeviceHandle handle = RAW_OpenDevice(0);
    ASSERT_EQ(handle, 0u);
    std::uint32_t sectorSize = 0;
    std::uint64_t sectors = 0;
    std::uint32_t media = 0;
    ASSERT_EQ(RAW_GetSectorSize(handle, &sectorSize), kStatusOk);
    ASSERT_EQ(RAW_GetTotalSectors(handle, &sectors), kStatusOk);
    ASSERT_EQ(RAW_GetMediaType(handle, &media), kStatusOk);
    EXPECT_EQ(sectorSize, 512u);
    // The full length: 255 × 63 × cylinders would stop at 224,910 sectors and hide the NTFS partition.
    EXPECT_EQ(sectors, 229376u);
    EXPECT_EQ(media, 12u);

    char label[255];
    ASSERT_EQ(RAW_GetLabel(handle, label, sizeof label), kStatusOk);
    EXPECT_STREQ(label, "mbr.img");
    // A buffer exactly as long as the label is filled and not terminated.
    char shortLabel[8];
    std::memset(shortLabel, '#', sizeof shortLabel);
    ASSERT_EQ(RAW_GetLabel(handle, shortLabel, 7), kStatusOk);
    // The eighth byte still holds '#', so nothing was written past the 7 bytes offered.
    EXPECT_EQ(std::string(shortLabel, 8), "mbr.img#");

    std::vector<std::uint8_t> buffer(512);
    ASSERT_EQ(RAW_ReadSectors(handle, 0, 1, buffer.data()), kStatusOk);
    EXPECT_EQ(buffer, testing_support::readFileBytes(m_image, 0, 512));
    std::vector<std::uint8_t> tail(2 * 512);
    // The last two whole sectors: with 229376 sectors they are 229374 and 229375, at byte 229374 ×
    // 512 = 117,439,488 of the image.
    ASSERT_EQ(RAW_ReadSectors(handle, sectors - 2, 2, tail.data()), kStatusOk);
    EXPECT_EQ(tail, testing_support::readFileBytes(m_image, (sectors - 2) * 512, 1024));
    // A read that runs past the end fails instead of handing back a partly filled buffer.
    EXPECT_EQ(RAW_ReadSectors(handle, sectors - 1, 2, tail.data()), kStatusFailed);
    // A start sector whose byte offset, times 512, no longer fits in 64 bits; the read must fail
    // rather than wrap round to a small offset.
    EXPECT_EQ(RAW_ReadSectors(handle, UINT64_MAX / 256, 1, buffer.data()), kStatusFailed);
    // Arms the read hook so that a read well inside the disk fails at the file level and comes
    // back as kStatusFailed.
    platform::readhooks::failNthRead(1);
    EXPECT_EQ(RAW_ReadSectors(handle, 0, 1, buffer.data()), kStatusFailed);
    ASSERT_EQ(RAW_CloseDevice(handle), kStatusOk);

    const std::string text = trace();
    // 30 is the exact length of the open line with its "\r\n", so this checks that nothing comes
    // before it.
    EXPECT_EQ(text.substr(0, 30), " RAW INFO  RAW_OpenDevice(0)\r\n");
    EXPECT_NE(text.find(" RAW INFO  RAW_OpenDevice(0): sector size 512, total sectors 229376\r\n"), std::string::npos);
    EXPECT_NE(text.find(" RAW ERROR  RAW_ReadSectors(0): ReadFile(2) failed with code 6\r\n"), std::string::npos);
    EXPECT_NE(text.find(" RAW ERROR  RAW_ReadSectors(0): ReadFile(1) failed with code 5\r\n"), std::string::npos);
    EXPECT_NE(text.find(" RAW INFO  RAW_CloseDevice(0)\r\n"), std::string::npos);
}

TEST_F(RawDeviceTest, MissingDiskFailsLikeADeviceThatCannotBeOpened) {
    // Disk 7 is not attached; the trace still names it by the Windows device path the open tried.
    EXPECT_EQ(RAW_OpenDevice(7), kInvalidHandle);
    EXPECT_NE(trace().find(" RAW INFO  RAW_OpenDevice(7): CreateFile(\\\\.\\PhysicalDrive7) failed with code 2\r\n"),
              std::string::npos);
    // The failed open left slot 0 free.
    const DeviceHandle handle = RAW_OpenDevice(0);
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(RAW_CloseDevice(handle), kStatusOk);
}

// Opening the same disk again and again is allowed; each open takes the next slot, so the handles
// come back as 0, 1, 2… in order.
TEST_F(RawDeviceTest, TableOfFiftySlots) {
    std::vector<DeviceHandle> handles;
    for (unsigned i = 0; i < kRawDeviceSlots; ++i) {
        handles.push_back(RAW_OpenDevice(0));
        ASSERT_EQ(handles.back(), i);
    }
    // One open past the table fails with two trace lines: one from the slot search and one from
    // the open itself.
    EXPECT_EQ(RAW_OpenDevice(0), kInvalidHandle);
    const std::string text = trace();
    EXPECT_NE(text.find(" RAW ERROR  FindFreeHandle(): no free handles available\r\n"), std::string::npos);
    EXPECT_NE(text.find(" RAW ERROR  RAW_OpenDevice(0): FindFreeHandle failed\r\n"), std::string::npos);

    // Closing frees exactly that slot; the next open takes the lowest free one.
    ASSERT_EQ(RAW_CloseDevice(17), kStatusOk);
    // A second close of the same slot is refused, because the first close already freed it.
    EXPECT_EQ(RAW_CloseDevice(17), kStatusBadHandle);
    EXPECT_EQ(RAW_OpenDevice(0), 17u);
    // The list still holds 17, which the reopen above took again, so closing every listed handle
    // leaves the table empty.
    for (DeviceHandle handle : handles) {
        ASSERT_EQ(RAW_CloseDevice(handle), kStatusOk);
    }
}

TEST_F(RawDeviceTest, BadHandlesChangeNothing) {
    const DeviceHandle open = RAW_OpenDevice(0);
    ASSERT_EQ(open, 0u);
    std::uint32_t value32 = 99;
    std::uint64_t value64 = 99;
    char label[16] = "unchanged";
    std::uint8_t buffer[512] = {};
    // 1 and 49 are in range but not open, 50 is one past the last slot, and kInvalidHandle is the
    // failure value itself.
    for (DeviceHandle bad : {DeviceHandle{1}, DeviceHandle{49}, DeviceHandle{50}, kInvalidHandle}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(RAW_CloseDevice(bad), kStatusBadHandle);
        EXPECT_EQ(RAW_GetSectorSize(bad, &value32), kStatusBadHandle);
        EXPECT_EQ(RAW_GetMediaType(bad, &value32), kStatusBadHandle);
        EXPECT_EQ(RAW_GetTotalSectors(bad, &value64), kStatusBadHandle);
        EXPECT_EQ(RAW_GetLabel(bad, label, sizeof label), kStatusBadHandle);
        EXPECT_EQ(RAW_ReadSectors(bad, 0, 1, buffer), kStatusBadHandle);
    }
    EXPECT_EQ(value32, 99u);
    EXPECT_EQ(value64, 99u);
    EXPECT_STREQ(label, "unchanged");
    // The open slot is still usable.
    EXPECT_EQ(RAW_ReadSectors(open, 0, 1, buffer), kStatusOk);
    EXPECT_EQ(RAW_CloseDevice(open), kStatusOk);
    // The close of a bad handle is traced with its number even though it is refused.
    EXPECT_NE(trace().find(" RAW INFO  RAW_CloseDevice(50)\r\n"), std::string::npos);
}

}  // namespace
