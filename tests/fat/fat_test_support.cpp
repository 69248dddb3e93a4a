/*
 * Shared fixture for the FAT tests. SetUp and TearDown reset the drive catalogue, the volume-facts
 * cache and the read hooks, so no state passes between tests, and the trace goes to a file in the
 * test's own directory. Each attached image, whether a fixture or a patched sparse copy, is
 * recorded with its checksum. At tear-down every volume slot is closed, open file handles are
 * counted, and each checksum is compared. patchAttached refreshes the recorded checksum, so the
 * tear-down comparison only catches writes made through the reader.
 */
#include "tests/fat/fat_test_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/device/trace.h"
#include "engine/fat/fat_directory.h"
#include "engine/fat/fat_volume.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"

namespace fat_testing {

// Low byte first: 0x1234 becomes {0x34, 0x12}.
std::vector<std::uint8_t> le16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

std::vector<std::uint8_t> le32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

void FatTest::SetUp() {
    platform::DriveCatalogue::instance().clear();
    platform::resetVolumeFactsCache();
    platform::readhooks::reset();
    GetLogger("FAT")->enabled[kTraceInfo] = 1;  // a test may have silenced it
    ASSERT_TRUE(OpenTraceFile(m_dir.file("trace.log").c_str()));
}

void FatTest::TearDown() {
    (void)OpenTraceFile(nullptr);
    // Every slot is closed and each status ignored, because most slots are not open and a test
    // that stopped early must not leave volumes for the next.
    for (DeviceHandle handle = 0; handle < kFatVolumeSlots; ++handle) {
        (void)FAT_CloseDevice(handle);
    }
    EXPECT_EQ(FatOpenFileHandleCount(), 0u) << "a test leaves file handles open";
    platform::DriveCatalogue::instance().clear();
    platform::resetVolumeFactsCache();
    platform::readhooks::reset();
    // Nothing in the reader can open a source for writing.
    for (const auto& [path, checksum] : m_sources) {
        EXPECT_EQ(testing_support::fileChecksum(path), checksum) << path;
    }
}

void FatTest::attachFixture(const std::string& name) {
    const std::string path = testing_support::fixturePath(name);
    m_sources.emplace_back(path, testing_support::fileChecksum(path));
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(path)) << path;
}

std::string FatTest::attachPatched(const std::string& name, const std::vector<Patch>& patches,
                                   std::uint64_t prefixBytes, std::uint64_t deviceBytes) {
    const std::string source = testing_support::fixturePath(name);
    // The sources count keeps copies distinct when one test patches the same fixture twice, as in
    // "patched-1-fat12.img".
    const std::string copy = m_dir.file("patched-" + std::to_string(m_sources.size()) + "-" + name);
    const std::uint64_t size = std::filesystem::file_size(source);
    const auto prefix =
        testing_support::readFileBytes(source, 0, static_cast<std::size_t>(std::min(size, prefixBytes)));
    {
        std::ofstream out(copy, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    }
    // A deviceBytes of 0 keeps the fixture's length; bytes past the prefix read as zero.
    std::filesystem::resize_file(copy, std::max(size, deviceBytes));
    patchFile(copy, patches);
    m_sources.emplace_back(copy, testing_support::fileChecksum(copy));
    // EXPECT rather than ASSERT, since gtest's ASSERT only works in functions returning void.
    EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(copy)) << copy;
    return copy;
}

void FatTest::patchAttached(const std::string& path, const std::vector<Patch>& patches) {
    patchFile(path, patches);
    for (auto& [source, checksum] : m_sources) {
        if (source == path) {
            checksum = testing_support::fileChecksum(path);
        }
    }
}

void FatTest::patchFile(const std::string& path, const std::vector<Patch>& patches) {
    // Opening with both in and out keeps the existing bytes instead of truncating.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    for (const auto& patch : patches) {
        file.seekp(static_cast<std::streamoff>(patch.offset));
        file.write(reinterpret_cast<const char*>(patch.bytes.data()),
                   static_cast<std::streamsize>(patch.bytes.size()));
    }
}

std::string FatTest::trace() const {
    // Binary mode keeps the "\r\n" endings that the tests search for.
    std::ifstream in(m_dir.file("trace.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fat_testing
