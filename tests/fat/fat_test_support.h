#pragma once
// Shared fixture of the FAT reader's tests: images attached through the drive catalogue as the
// program would see them, patched copies of real images for the cases no tool makes, a captured
// trace, and the checks every test ends with (the source unchanged, every volume and handle closed).

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace fat_testing {

// A few bytes to write into a copy of an image, at a byte offset of the volume.
struct Patch {
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

// Little-endian bytes of a value, for patches.
[[nodiscard]] std::vector<std::uint8_t> le16(std::uint16_t value);
[[nodiscard]] std::vector<std::uint8_t> le32(std::uint32_t value);

class FatTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Attaches a fixture image as a bare volume ("C:"); its checksum is checked at tear-down.
    void attachFixture(const std::string& name);
    // Copies the first prefixBytes of a fixture (the rest reads as zeros, sparse), applies the
    // patches and attaches the copy as "C:". The copy is as long as the fixture, or deviceBytes when
    // that is larger. Returns the copy's path.
    std::string attachPatched(const std::string& name, const std::vector<Patch>& patches,
                              std::uint64_t prefixBytes = 4u << 20, std::uint64_t deviceBytes = 0);
    // Writes patches into an attached copy afterwards: the catalogue keeps the facts it decoded
    // when attaching, so a boot record the system would refuse still reaches the reader.
    void patchAttached(const std::string& path, const std::vector<Patch>& patches);
    static void patchFile(const std::string& path, const std::vector<Patch>& patches);

    // The trace written since SetUp.
    [[nodiscard]] std::string trace() const;

    testing_support::TempDir m_dir;

private:
    std::vector<std::pair<std::string, std::uint64_t>> m_sources;
};

}  // namespace fat_testing
