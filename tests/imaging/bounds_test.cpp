// Hostile headers and runs that no encoder writes, built byte by byte: the decoders must stay within
// the memory the picture needs and do work bounded by the input's size plus the picture's pixels,
// whatever line length or run the file claims. Memory is measured by counting what operator new hands
// out in this test program; work is the decoders' own count of runs read and pixels written.

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "engine/imaging/picture.h"

using namespace imaging;

namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

// The most memory live at once while fn ran, beyond what was live before it.
template <typename Fn>
std::size_t peakDuring(Fn fn) {
    const std::size_t before = g_live.load();
    g_peak = before;
    fn();
    return g_peak.load() - before;
}

void putLe(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// A run-length PCX of 8-bit planes whose lines claim bytesPerLine bytes a plane, followed by
// dataBytes of runs of 63 bytes of value (pairs 0xFF value).
std::vector<std::uint8_t> craftedPcx(std::uint32_t width, std::uint32_t height, unsigned planes,
                                     std::uint32_t bytesPerLine, std::size_t dataBytes, std::uint8_t value) {
    std::vector<std::uint8_t> pcx(128, 0);
    pcx[0] = 0x0A;
    pcx[1] = 5;  // version
    pcx[2] = 1;  // run-length encoded
    pcx[3] = 8;  // bits a plane
    putLe(pcx, 8, width - 1, 2);
    putLe(pcx, 10, height - 1, 2);
    pcx[65] = static_cast<std::uint8_t>(planes);
    putLe(pcx, 66, bytesPerLine, 2);
    for (std::size_t i = 0; i < dataBytes / 2; ++i) {
        pcx.push_back(0xFF);
        pcx.push_back(value);
    }
    return pcx;
}

// A 1 × 1 RLE8 bitmap with a two-colour palette (red, green) whose data is runs of 255 pixels of
// colour 1, as many as fit in dataBytes, then the end-of-bitmap code.
std::vector<std::uint8_t> craftedRle8(std::size_t dataBytes) {
    std::vector<std::uint8_t> bmp(14 + 40 + 8, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    putLe(bmp, 10, 14 + 40 + 8, 4);  // pixel data offset
    putLe(bmp, 14, 40, 4);           // header size
    putLe(bmp, 18, 1, 4);            // width
    putLe(bmp, 22, 1, 4);            // height
    putLe(bmp, 26, 1, 2);            // planes
    putLe(bmp, 28, 8, 2);            // bits
    putLe(bmp, 30, 1, 4);            // RLE8
    putLe(bmp, 46, 2, 4);            // colours used
    putLe(bmp, 54, 0x0000FF, 4);     // blue, green, red, 0: red
    putLe(bmp, 58, 0x00FF00, 4);     // green
    for (std::size_t i = 0; i < dataBytes / 2; ++i) {
        bmp.push_back(255);
        bmp.push_back(1);
    }
    bmp.push_back(0);
    bmp.push_back(1);
    return bmp;
}

constexpr std::size_t kTenMegabytes = 10'000'000;
constexpr std::size_t kMebibyte = 1 << 20;

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t live = g_live += malloc_usable_size(p);
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr) {
        g_live -= malloc_usable_size(p);
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

// A 10 MB PCX of 1 × 2400 pixels whose four planes claim 65,535 bytes a line: the line length asks
// for 629 MB of decoded lines, the picture needs 9,600 bytes. The data ends before the last line, so
// the picture is damaged, found out within the picture's memory and the file's work.
TEST(DecoderBounds, PcxLinesFarLongerThanTheWidthNeeds) {
    const std::vector<std::uint8_t> pcx = craftedPcx(1, 2400, 4, 65535, kTenMegabytes, 0x80);
    DecodeResult result;
    const std::size_t peak = peakDuring([&] { result = DecodePicture(pcx, ImageType::kPcx); });
    EXPECT_EQ(result.status, DecodeStatus::kDamaged);
    EXPECT_LT(peak, kMebibyte);
    EXPECT_LE(result.work, pcx.size() + 2400);

    // Three such lines with all their data decode, each pixel the planes' bytes.
    const std::size_t threeLines = (3 * 4 * 65535 + 62) / 63 * 2;
    const std::vector<std::uint8_t> whole = craftedPcx(1, 3, 4, 65535, threeLines, 0x80);
    const std::size_t wholePeak = peakDuring([&] { result = DecodePicture(whole, ImageType::kPcx); });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.picture.rgba, std::vector<std::uint8_t>(3 * 4, 0x80));
    EXPECT_LT(wholePeak, kMebibyte);
    EXPECT_LE(result.work, whole.size() + 3);
}

// 10 MB of 255-pixel runs on a 1 × 1 bitmap: the pixel is written once, every other run is skipped
// as a whole, so the work is one step a run, not 255.
TEST(DecoderBounds, Rle8RunsLongerThanThePicture) {
    const std::vector<std::uint8_t> bmp = craftedRle8(kTenMegabytes);
    DecodeResult result;
    const std::size_t peak = peakDuring([&] { result = DecodePicture(bmp, ImageType::kBmp); });
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.picture.rgba, (std::vector<std::uint8_t>{0, 255, 0, 255}));
    EXPECT_LT(peak, kMebibyte);
    EXPECT_LE(result.work, bmp.size() / 2 + 1);
}
