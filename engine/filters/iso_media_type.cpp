/*
 * Recognises ISO base media files by their leading ftyp box and carves them top-level box by
 * top-level box. isStart accepts a file only if its ftyp box has a plausible size and a printable
 * major brand whose picture flag matches the filter's family. begin takes the extension from that
 * brand and clears the two flags. Each call to step reads one box header, sets a flag on a
 * description box (moov or meta) or a media data box (mdat), and moves on by the box's size.
 * isoBrand maps a brand through kBrands, falling back to ".mp4".
 */
#include "engine/filters/iso_media_type.h"

#include <array>
#include <cstring>

#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::uint64_t kBoxHeader = 8;
constexpr std::uint64_t kLargeBoxHeader = 16;
// An ftyp box holds its brands only: a few dozen bytes.
constexpr std::uint64_t kMinFtyp = 16;
constexpr std::uint64_t kMaxFtyp = 256;

// Boxes that stand at the top level of the files people keep.
constexpr std::array<const char*, 18> kTopLevelBoxes = {"ftyp", "moov", "mdat", "meta", "free", "skip",
                                                        "wide", "uuid", "pdin", "moof", "mfra", "styp",
                                                        "sidx", "ssix", "prft", "emsg", "pnot", "idat"};

// A type span shorter than four bytes means the header runs past the buffer, which ends the walk
// like an unknown box.
bool isTopLevelBox(std::span<const std::uint8_t> type) {
    if (type.size() < 4) {
        return false;
    }
    for (const char* known : kTopLevelBoxes) {
        if (std::memcmp(type.data(), known, 4) == 0) {
            return true;
        }
    }
    return false;
}

struct BrandRow {
    const char* brand;
    std::size_t length;  // how many leading characters must match
    const char* extension;
    bool picture;
};

// Rows are tried in order and the first match wins; the two 3GP rows compare three characters, so
// "3gp4" and "3gp5" both match.
constexpr std::array<BrandRow, 17> kBrands = {{
    {"heic", 4, ".heic", true},
    {"heix", 4, ".heic", true},
    {"heim", 4, ".heic", true},
    {"heis", 4, ".heic", true},
    {"hevc", 4, ".heic", true},
    {"hevx", 4, ".heic", true},
    {"mif1", 4, ".heif", true},
    {"msf1", 4, ".heif", true},
    {"avif", 4, ".avif", true},
    {"avis", 4, ".avif", true},
    {"crx ", 4, ".cr3", true},
    {"qt  ", 4, ".mov", false},
    {"M4A ", 4, ".m4a", false},
    {"M4B ", 4, ".m4a", false},
    {"M4V ", 4, ".m4v", false},
    {"3gp", 3, ".3gp", false},
    {"3g2", 3, ".3g2", false},
}};

}  // namespace

IsoBrand isoBrand(std::span<const std::uint8_t> brand) {
    if (brand.size() < 4) {
        return {};
    }
    // A non-printable byte gives a null extension, which isStart treats as no ISO file.
    for (std::size_t i = 0; i < 4; ++i) {
        if (brand[i] < 0x20 || brand[i] > 0x7E) {
            return {};
        }
    }
    for (const BrandRow& row : kBrands) {
        if (std::memcmp(brand.data(), row.brand, row.length) == 0) {
            return {row.extension, row.picture};
        }
    }
    // isom, iso2 to iso9, mp41, mp42, avc1, dash, and the makers' own brands.
    return {".mp4", false};
}

bool CIsoMediaType::isStart(std::span<const std::uint8_t> head) const {
    const std::uint64_t size = filters::readBe(head, 0, 4);
    // The size counts the box's own header; for example 24 passes and 0 or 300 fails.
    if (size < kMinFtyp || size > kMaxFtyp ||
        !filters::startsWith(head.subspan(std::min<std::size_t>(4, head.size())), "ftyp")) {
        return false;
    }
    const IsoBrand brand = isoBrand(head.subspan(std::min<std::size_t>(8, head.size())));
    // A HEIC brand is taken only by the pictures filter and an MP4 brand only by the media filter,
    // so no file is claimed twice.
    return brand.extension != nullptr && brand.picture == (m_family == kPictures);
}

std::uint64_t CIsoMediaType::begin(std::span<const std::uint8_t> head) {
    // Unlike isStart, this takes subspan(8) unclamped, so head must reach past its eighth byte.
    m_extension = isoBrand(head.subspan(8)).extension;
    m_sawDescription = false;
    m_sawMediaData = false;
    return 0;
}

CStructureWalk::Step CIsoMediaType::step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t) {
    // Clamped so a box header at the buffer's end gives an empty type, which isTopLevelBox
    // rejects.
    const std::span<const std::uint8_t> type = bytes.subspan(std::min(at + 4, bytes.size()));
    if (!isTopLevelBox(type)) {
        return stop();
    }
    std::uint64_t size = filters::readBe(bytes, at, 4);
    // Size 1 means a 64-bit size follows the type, and that size must cover the 16-byte long
    // header.
    if (size == 1) {
        size = filters::readBe(bytes, at + 8, 8);
        if (size < kLargeBoxHeader) {
            return stop();
        }
    } else if (size < kBoxHeader) {
        // 0 ("to the end of the file") gives no size to carve by.
        return stop();
    }
    // These flags are what endsAtLastRecord checks to decide the file is whole.
    if (std::memcmp(type.data(), "moov", 4) == 0 || std::memcmp(type.data(), "meta", 4) == 0) {
        m_sawDescription = true;
    } else if (std::memcmp(type.data(), "mdat", 4) == 0) {
        m_sawMediaData = true;
    }
    // The box size includes its header, so it is the whole distance from this box to the next.
    return next(size);
}
