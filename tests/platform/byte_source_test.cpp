// Disks inside containers made by qemu-img and ewfacquire from one raw disk: every byte read through a
// container equals the raw disk's byte, across chunk, grain, cluster and block boundaries; reads past
// the end fail; windows onto one container share it; the read hooks apply to every source kind.

#include "platform/byte_source.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_file.h"
#include "platform/error.h"
#include "tests/support/test_support.h"

using namespace platform;
using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

struct Container {
    const char* file;
    SourceKind kind;
};

const std::vector<Container> kContainers = {
    {"disk.vhd", SourceKind::kVhd},        {"disk.vhdx", SourceKind::kVhdx},
    {"sparse.vmdk", SourceKind::kVmdk},    {"stream.vmdk", SourceKind::kVmdk},
    {"split.vmdk", SourceKind::kVmdk},     {"disk.qcow2", SourceKind::kQcow2},
    {"overlay.qcow2", SourceKind::kQcow2}, {"case.E01", SourceKind::kEwf},
    {"delta.vmdk", SourceKind::kVmdk},
};

std::string container(const std::string& name) {
    return fixturePath("containers/" + name);
}

std::vector<std::uint8_t> readThrough(DeviceFile& device, std::uint64_t offset, std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    EXPECT_TRUE(device.readAt(offset, bytes.data(), bytes.size()))
        << "offset " << offset << " length " << length;
    return bytes;
}

TEST(ByteSource, EveryContainerReadsAsTheRawDisk) {
    const std::string rawPath = container("disk.raw");
    const std::vector<std::uint8_t> raw = readFileBytes(rawPath);
    ASSERT_EQ(raw.size(), 48u << 20);
    for (const auto& c : kContainers) {
        SCOPED_TRACE(c.file);
        auto device = DeviceFile::open(container(c.file));
        ASSERT_NE(device, nullptr) << lastErrorText();
        EXPECT_EQ(device->sourceKind(), c.kind);
        ASSERT_EQ(device->length(), raw.size());
        // Pieces of 1 MiB + 4097 bytes start and end at odd places inside 32 KiB EWF chunks, 64 KiB
        // grains and clusters and 2 MiB blocks, so nearly every read spans several of them.
        const std::size_t piece = (1u << 20) + 4097;
        for (std::uint64_t offset = 0; offset < raw.size(); offset += piece) {
            const std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(piece, raw.size() - offset));
            const auto bytes = readThrough(*device, offset, length);
            ASSERT_TRUE(
                std::equal(bytes.begin(), bytes.end(), raw.begin() + static_cast<std::ptrdiff_t>(offset)))
                << "differs in the piece at " << offset;
        }
        // Small reads straddling one boundary each, and the last sector.
        for (const std::uint64_t boundary : {32768ull, 65536ull, 2ull << 20, 8ull << 20, 32ull << 20}) {
            const auto bytes = readThrough(*device, boundary - 3, 7);
            EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(),
                                   raw.begin() + static_cast<std::ptrdiff_t>(boundary - 3)))
                << boundary;
        }
        const auto last = readThrough(*device, raw.size() - 512, 512);
        EXPECT_TRUE(std::equal(last.begin(), last.end(), raw.end() - 512));

        std::vector<std::uint8_t> buffer(512);
        EXPECT_FALSE(device->readAt(raw.size() - 256, buffer.data(), buffer.size()));
        EXPECT_EQ(lastError(), ENXIO);
        EXPECT_FALSE(device->readAt(raw.size(), buffer.data(), 1));
        // A window inside the container (a partition) reads the same bytes at its own offsets.
        auto window = DeviceFile::open(container(c.file), 75776 * 512, 20480 * 512);
        ASSERT_NE(window, nullptr);
        const auto boot = readThrough(*window, 0, 512);
        EXPECT_TRUE(std::equal(boot.begin(), boot.end(), raw.begin() + 75776 * 512));
        EXPECT_FALSE(window->readAt(20480 * 512 - 1, buffer.data(), 2));
    }
}

TEST(ByteSource, RawFilesStayRawWhateverTheirName) {
    // Chosen by content: a raw disk named like a container is read as raw, byte for byte.
    testing_support::TempDir dir;
    const std::string named = dir.file("looks.vhdx");
    std::filesystem::copy_file(container("disk.raw"), named);
    auto device = DeviceFile::open(named);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->sourceKind(), SourceKind::kRaw);
    EXPECT_EQ(device->length(), 48u << 20);
}

TEST(ByteSource, WindowsShareOneOpenedContainer) {
    const std::string path = container("case.E01");
    auto disk = DeviceFile::open(path);
    auto volume = DeviceFile::open(path, 2048 * 512, 73728 * 512);
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(disk->source(), volume->source());
    std::shared_ptr<ByteSource> shared = disk->source();
    disk.reset();
    volume.reset();
    // Still held: handed out again. Released by everyone: opened afresh, and still readable.
    EXPECT_EQ(DeviceFile::open(path)->source(), shared);
    const std::weak_ptr<ByteSource> released = shared;
    shared.reset();
    EXPECT_TRUE(released.expired());
    auto again = DeviceFile::open(path);
    ASSERT_NE(again, nullptr);
    std::uint8_t sector[512];
    EXPECT_TRUE(again->readAt(0, sector, sizeof sector));
}

TEST(ByteSource, ConcurrentReadersOfOneContainerGetTheirOwnBytes) {
    const std::vector<std::uint8_t> raw = readFileBytes(container("disk.raw"));
    for (const char* file : {"case.E01", "disk.qcow2", "stream.vmdk"}) {
        SCOPED_TRACE(file);
        auto first = DeviceFile::open(container(file));
        auto second = DeviceFile::open(container(file), 1 << 20);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_EQ(first->source(), second->source());
        bool firstSame = true;
        bool secondSame = true;
        auto sweep = [&raw](DeviceFile* device, std::uint64_t base, bool* same) {
            std::vector<std::uint8_t> bytes(40000);
            for (std::uint64_t offset = 0; offset + bytes.size() + base <= raw.size(); offset += 300007) {
                *same = *same && device->readAt(offset, bytes.data(), bytes.size()) &&
                        std::equal(bytes.begin(), bytes.end(),
                                   raw.begin() + static_cast<std::ptrdiff_t>(base + offset));
            }
        };
        std::thread a(sweep, first.get(), 0, &firstSame);
        std::thread b(sweep, second.get(), 1 << 20, &secondSame);
        a.join();
        b.join();
        EXPECT_TRUE(firstSame);
        EXPECT_TRUE(secondSame);
    }
}

TEST(ByteSource, ReadHooksAndLibraryErrorsAreFailedReads) {
    readhooks::reset();
    auto device = DeviceFile::open(container("disk.vhdx"));
    ASSERT_NE(device, nullptr);
    std::uint8_t sector[512];
    readhooks::failNthRead(2);
    EXPECT_TRUE(device->readAt(0, sector, sizeof sector));
    EXPECT_FALSE(device->readAt(0, sector, sizeof sector));
    EXPECT_EQ(lastError(), EIO);
    readhooks::failReadsCovering(4096);
    EXPECT_FALSE(device->readAt(4000, sector, sizeof sector));
    EXPECT_TRUE(device->readAt(8192, sector, sizeof sector));
    EXPECT_EQ(readhooks::readCount(), 4u);
    readhooks::reset();

    // A qcow2 copy cut inside its data: it opens, what survived reads, what was cut off is a failed
    // read of that range, not a crash and not zeros.
    testing_support::TempDir dir;
    const std::string cut = dir.file("cut.qcow2");
    std::filesystem::copy_file(container("disk.qcow2"), cut);
    std::filesystem::resize_file(cut, 1 << 20);
    auto damaged = DeviceFile::open(cut);
    ASSERT_NE(damaged, nullptr) << lastErrorText();
    const std::vector<std::uint8_t> raw = readFileBytes(container("disk.raw"), 0, 512);
    ASSERT_TRUE(damaged->readAt(0, sector, sizeof sector));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), sector));
    std::vector<std::uint8_t> tail(1 << 20);
    EXPECT_FALSE(damaged->readAt(40 * 65536, tail.data(), tail.size()));
    EXPECT_EQ(lastError(), EIO);

    // Cut inside its last data cluster (the library would copy a whole cluster out of the part it
    // read): every range reads the raw disk's bytes, zeros where the cluster was cut off, or fails.
    const std::vector<std::uint8_t> disk = readFileBytes(container("disk.raw"));
    const auto size = std::filesystem::file_size(container("disk.qcow2"));
    for (const std::uint64_t kept : {std::uint64_t{1}, std::uint64_t{512}, std::uint64_t{30001}}) {
        SCOPED_TRACE(kept);
        std::filesystem::remove(cut);
        std::filesystem::copy_file(container("disk.qcow2"), cut);
        std::filesystem::resize_file(cut, size - 65536 + kept);
        auto image = DeviceFile::open(cut);
        ASSERT_NE(image, nullptr) << lastErrorText();
        ASSERT_EQ(image->length(), disk.size());
        std::size_t zeroed = 0;
        for (std::uint64_t at = 0; at < disk.size(); at += tail.size()) {
            if (!image->readAt(at, tail.data(), tail.size())) {
                continue;
            }
            for (std::size_t i = 0; i < tail.size(); ++i) {
                if (tail[i] != disk[at + i]) {
                    ASSERT_EQ(tail[i], 0) << "at " << at + i;
                    ++zeroed;
                }
            }
        }
        EXPECT_LT(zeroed, 65536u);
    }
}

}  // namespace
