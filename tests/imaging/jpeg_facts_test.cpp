// The JPEG marker walk that finds the frame size, the EXIF orientation and the EXIF thumbnail, on the
// head of a photo exiftool wrote (big-endian EXIF, orientation 6, a 160 × 120 thumbnail), with a table
// of hostile patches: each must give the stated facts, read nothing outside the bytes and never loop.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "engine/imaging/decoders.h"
#include "tests/support/test_support.h"

using namespace imaging;

namespace {

// The photo's first 16 KiB: every marker before the first scan, and the start of the scan.
std::vector<std::uint8_t> photoHead() {
    return testing_support::readFileBytes(testing_support::fixturePath("imaging/camera_thumb.jpg"), 0, 16384);
}

// The offset of pattern in bytes; fails the test when absent.
std::size_t find(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> pattern) {
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    EXPECT_NE(at, bytes.end());
    return static_cast<std::size_t>(at - bytes.begin());
}

void putBigEndian(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * (width - 1 - i)));
    }
}

// The entries exiftool wrote: tag, type SHORT or LONG, count 1.
constexpr std::initializer_list<std::uint8_t> kOrientationEntry = {0x01, 0x12, 0, 3, 0, 0, 0, 1};
constexpr std::initializer_list<std::uint8_t> kThumbnailOffsetEntry = {0x02, 0x01, 0, 4, 0, 0, 0, 1};
constexpr std::initializer_list<std::uint8_t> kThumbnailLengthEntry = {0x02, 0x02, 0, 4, 0, 0, 0, 1};

}  // namespace

TEST(JpegFacts, HostileExifGivesSafeFacts) {
    const std::vector<std::uint8_t> head = photoHead();
    const std::size_t tiff = find(head, {'E', 'x', 'i', 'f', 0, 0}) + 6;
    const std::size_t orientation = find(head, kOrientationEntry) + 8;
    const std::size_t thumbnailOffset = find(head, kThumbnailOffsetEntry) + 8;
    const std::size_t thumbnailLength = find(head, kThumbnailLengthEntry) + 8;
    const std::size_t ifd1Pointer = tiff + 8 + 2 + 5 * 12;  // after IFD0's five entries
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> patch;
        unsigned orientation;
        bool thumbnail;
        bool size;
    };
    const Case cases[] = {
        {"as written", [](auto&) {}, 6, true, true},
        {"orientation 9", [&](auto& b) { putBigEndian(b, orientation, 9, 2); }, 1, true, true},
        {"orientation 0", [&](auto& b) { putBigEndian(b, orientation, 0, 2); }, 1, true, true},
        {"orientation of type ASCII", [&](auto& b) { b[orientation - 5] = 2; }, 1, true, true},
        {"IFD0 past the segment", [&](auto& b) { putBigEndian(b, tiff + 4, 0xFFFFFFF0, 4); }, 1, false, true},
        {"IFD0 claims 65535 entries", [&](auto& b) { putBigEndian(b, tiff + 8, 0xFFFF, 2); }, 6, false, true},
        {"IFD1 is IFD0 again", [&](auto& b) { putBigEndian(b, ifd1Pointer, 8, 4); }, 6, false, true},
        {"thumbnail longer than the segment",
         [&](auto& b) { putBigEndian(b, thumbnailLength, 0xFFFFFFFF, 4); }, 6, false, true},
        {"thumbnail past the segment", [&](auto& b) { putBigEndian(b, thumbnailOffset, 0x7FFFFFFF, 4); }, 6,
         false, true},
        {"thumbnail not a JPEG", [&](auto& b) { putBigEndian(b, thumbnailOffset, 8, 4); }, 6, false, true},
        {"byte order unknown", [&](auto& b) { b[tiff] = b[tiff + 1] = 'X'; }, 1, false, true},
        {"TIFF number not 42", [&](auto& b) { putBigEndian(b, tiff + 2, 43, 2); }, 1, false, true},
        // The APP1 length runs past the bytes: the walk stops there, before the frame header.
        {"segment longer than the file", [&](auto& b) { putBigEndian(b, tiff - 8, 0xFFFF, 2); }, 1, false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> bytes = head;
        c.patch(bytes);
        const detail::JpegFacts facts = detail::ReadJpegFacts(bytes);
        EXPECT_EQ(facts.orientation, c.orientation);
        EXPECT_EQ(facts.thumbnail.size(), c.thumbnail ? 0x19CAu : 0u);
        EXPECT_EQ(facts.size, c.size ? (Size{4000, 3000}) : Size{});
        if (c.thumbnail) {
            EXPECT_EQ(facts.thumbnail[0], 0xFF);
            EXPECT_EQ(facts.thumbnail[1], 0xD8);
        }
    }
}

// Cut at every length through the markers, in an exact-size heap copy: the sanitizers see any read
// past the end, and whatever is found lies inside the bytes.
TEST(JpegFacts, EveryCutIsReadInsideItsBytes) {
    const std::vector<std::uint8_t> head = photoHead();
    for (std::size_t length = 0; length <= 8000; ++length) {
        const std::vector<std::uint8_t> cut(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(length));
        const detail::JpegFacts facts = detail::ReadJpegFacts(cut);
        if (!facts.thumbnail.empty()) {
            EXPECT_GE(facts.thumbnail.data(), cut.data());
            EXPECT_LE(facts.thumbnail.data() + facts.thumbnail.size(), cut.data() + cut.size());
        }
    }
}
