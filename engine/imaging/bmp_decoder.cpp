// Windows bitmaps (BMP files and the images inside icons): the OS/2 1.x core header and the Windows
// headers of 40 to 124 bytes; 1, 4 and 8 bits with a palette, RLE4 and RLE8, 16 and 32 bits with bit
// masks, 24 bits. Rows run bottom to top unless the height is negative. An icon's bitmap has twice
// the icon's height in its header and a 1-bit transparency mask after the colour pixels.

#include <algorithm>
#include <array>
#include <bit>
#include <optional>

#include "engine/imaging/decoders.h"
#include "platform/le_reader.h"

namespace imaging::detail {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// One channel of a 16- or 32-bit pixel: its mask's bits scaled to 0..255.
struct Channel {
    std::uint32_t mask = 0;
    unsigned shift = 0;
    std::uint64_t maximum = 0;

    explicit Channel(std::uint32_t m = 0) : mask(m) {
        if (mask != 0) {
            shift = static_cast<unsigned>(std::countr_zero(mask));
            maximum = mask >> shift;
        }
    }
    [[nodiscard]] std::uint8_t get(std::uint32_t pixel) const {
        if (maximum == 0) {
            return 0;
        }
        return static_cast<std::uint8_t>(((pixel & mask) >> shift) * 255 / maximum);
    }
};

struct Dib {
    std::uint64_t width = 0;
    std::uint64_t height = 0;  // of the colour image (half the header's for an icon)
    bool topDown = false;
    unsigned bitCount = 0;
    std::uint32_t compression = kBiRgb;
    Channel red, green, blue, alpha;
    std::array<Rgb, 256> palette{};
};

// Where the bitmap is in the buffer: the header at headerOffset, the pixels at pixelOffset (for an
// icon: right after the header, masks and palette).
struct DibPlace {
    std::size_t headerOffset = 0;
    std::optional<std::uint64_t> pixelOffset;
    bool icon = false;
};

std::uint64_t rowBytes(std::uint64_t width, unsigned bits) {
    return (width * bits + 31) / 32 * 4;
}

bool isAllZeroAlpha(const Picture& p) {
    for (std::size_t i = 3; i < p.rgba.size(); i += 4) {
        if (p.rgba[i] != 0) {
            return false;
        }
    }
    return true;
}

void setOpaque(Picture& p) {
    for (std::size_t i = 3; i < p.rgba.size(); i += 4) {
        p.rgba[i] = 255;
    }
}

std::uint32_t rowOf(const Dib& dib, std::uint64_t storedRow) {
    return static_cast<std::uint32_t>(dib.topDown ? storedRow : dib.height - 1 - storedRow);
}

DecodeStatus decodeUncompressed(const Dib& dib, Bytes pixels, Picture& out) {
    const std::uint64_t stride = rowBytes(dib.width, dib.bitCount);
    const std::uint64_t lastRow = (dib.width * dib.bitCount + 7) / 8;
    // The last row's padding may be missing; its pixels may not.
    if (pixels.size() < stride * (dib.height - 1) + lastRow) {
        return DecodeStatus::kDamaged;
    }
    for (std::uint64_t row = 0; row < dib.height; ++row) {
        const std::uint8_t* src = pixels.data() + row * stride;
        const std::uint32_t y = rowOf(dib, row);
        for (std::uint32_t x = 0; x < dib.width; ++x) {
            switch (dib.bitCount) {
                case 1:
                case 4:
                case 8: {
                    const unsigned perByte = 8 / dib.bitCount;
                    const unsigned shift = 8 - dib.bitCount * (x % perByte + 1);
                    const unsigned index = (src[x / perByte] >> shift) & ((1u << dib.bitCount) - 1);
                    const Rgb c = dib.palette[index];
                    SetPixel(out, x, y, c.r, c.g, c.b);
                    break;
                }
                case 24:
                    SetPixel(out, x, y, src[x * 3 + 2], src[x * 3 + 1], src[x * 3]);
                    break;
                case 16:
                case 32: {
                    std::uint32_t v = 0;
                    const unsigned bytes = dib.bitCount / 8;
                    for (unsigned i = 0; i < bytes; ++i) {
                        v |= std::uint32_t{src[std::size_t{x} * bytes + i]} << (8 * i);
                    }
                    SetPixel(out, x, y, dib.red.get(v), dib.green.get(v), dib.blue.get(v),
                             dib.alpha.mask != 0 ? dib.alpha.get(v) : 255);
                    break;
                }
            }
        }
    }
    return DecodeStatus::kOk;
}

// RLE4 and RLE8: pairs (count, value) and escapes (0,0 end of line; 0,1 end of bitmap; 0,2 dx dy
// move; 0,n n literal values padded to a 16-bit boundary). Pixels no code reaches stay transparent.
// Every step consumes input, so the loop ends with it; within a row x only grows, and the part of a
// run past the row's end is skipped by arithmetic, so the work is the codes read plus at most one
// write per pixel, however long the runs a hostile file repeats.
DecodeStatus decodeRle(const Dib& dib, Bytes data, Picture& out, DecodeNotes& notes) {
    const bool four = dib.compression == kBiRle4;
    std::uint64_t x = 0;
    std::uint64_t row = 0;  // stored row, 0 = first in the data
    std::size_t pos = 0;
    // Writes the first of count pixels that still lie in the row; pixel(i) gives the i-th's index.
    const auto putRun = [&](unsigned count, auto pixel) {
        const std::uint64_t inside = x < dib.width ? std::min<std::uint64_t>(count, dib.width - x) : 0;
        const std::uint32_t y = rowOf(dib, row);
        for (unsigned i = 0; i < inside; ++i) {
            const Rgb c = dib.palette[pixel(i)];
            SetPixel(out, static_cast<std::uint32_t>(x + i), y, c.r, c.g, c.b);
        }
        x += count;
        notes.work += 1 + inside;
    };
    while (row < dib.height) {
        if (pos + 2 > data.size()) {
            return DecodeStatus::kDamaged;
        }
        const unsigned count = data[pos];
        const unsigned value = data[pos + 1];
        pos += 2;
        if (count > 0) {
            putRun(count,
                   [&](unsigned i) { return four ? ((i % 2 == 0) ? value >> 4 : value & 15) : value; });
        } else if (value == 0) {
            x = 0;
            ++row;
            ++notes.work;
        } else if (value == 1) {
            return DecodeStatus::kOk;
        } else if (value == 2) {
            if (pos + 2 > data.size()) {
                return DecodeStatus::kDamaged;
            }
            x += data[pos];
            row += data[pos + 1];
            pos += 2;
            ++notes.work;
        } else {
            const std::size_t bytes = four ? (value + 1) / 2 : value;
            if (pos + bytes > data.size()) {
                return DecodeStatus::kDamaged;
            }
            const std::uint8_t* literal = data.data() + pos;
            putRun(value, [&](unsigned i) {
                const std::uint8_t b = literal[four ? i / 2 : i];
                return four ? ((i % 2 == 0) ? b >> 4 : b & 15) : b;
            });
            pos += (bytes + 1) & ~std::size_t{1};
        }
    }
    return DecodeStatus::kOk;
}

// An icon's transparency mask: 1 bits are transparent. Only used when the colours carry no alpha.
DecodeStatus applyMask(const Dib& dib, Bytes mask, Picture& out) {
    const std::uint64_t stride = rowBytes(dib.width, 1);
    if (mask.size() < stride * dib.height) {
        return DecodeStatus::kDamaged;
    }
    for (std::uint64_t row = 0; row < dib.height; ++row) {
        const std::uint32_t y = rowOf(dib, row);
        for (std::uint32_t x = 0; x < dib.width; ++x) {
            if ((mask[row * stride + x / 8] >> (7 - x % 8)) & 1) {
                out.rgba[(std::size_t{y} * out.width + x) * 4 + 3] = 0;
            }
        }
    }
    return DecodeStatus::kOk;
}

DecodeStatus decodeDib(Bytes file, const DibPlace& place, const DecodeLimits& limits, Picture& out,
                       DecodeNotes& notes) {
    platform::LeReader in(file);
    const std::size_t h = place.headerOffset;
    const std::uint32_t headerSize = in.u32(h);
    if (!in.ok() || !(headerSize == 12 || (headerSize >= 16 && headerSize <= 124)) ||
        !in.fits(h, headerSize)) {
        return DecodeStatus::kDamaged;
    }
    Dib dib;
    std::int64_t height = 0;
    std::int64_t width = 0;
    std::uint32_t colorsUsed = 0;
    unsigned entryBytes = 4;
    if (headerSize == 12) {
        width = in.u16(h + 4);
        height = static_cast<std::int16_t>(in.u16(h + 6));
        dib.bitCount = in.u16(h + 10);
        entryBytes = 3;
    } else {
        // Fields past the header's size read as 0 (OS/2 2.x headers may stop after 16 bytes).
        const auto field = [&](std::size_t offset) -> std::uint32_t {
            return offset + 4 <= headerSize ? in.u32(h + offset) : 0;
        };
        width = static_cast<std::int32_t>(field(4));
        height = static_cast<std::int32_t>(field(8));
        dib.bitCount = in.u16(h + 14);
        dib.compression = field(16);
        colorsUsed = field(32);
        // OS/2 2.x uses compression 3 and 4 for Huffman and RLE24, which we do not decode.
        if ((headerSize == 16 || headerSize == 64) && (dib.compression == 3 || dib.compression == 4)) {
            return DecodeStatus::kUnsupported;
        }
    }
    if (dib.compression != kBiRgb && dib.compression != kBiRle8 && dib.compression != kBiRle4 &&
        dib.compression != kBiBitfields && dib.compression != kBiAlphaBitfields) {
        return DecodeStatus::kUnsupported;
    }
    const unsigned b = dib.bitCount;
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) {
        return DecodeStatus::kDamaged;
    }
    if ((dib.compression == kBiRle8 && b != 8) || (dib.compression == kBiRle4 && b != 4) ||
        ((dib.compression == kBiBitfields || dib.compression == kBiAlphaBitfields) && b != 16 && b != 32)) {
        return DecodeStatus::kDamaged;
    }
    dib.topDown = height < 0;
    dib.width = width < 0 ? 0 : static_cast<std::uint64_t>(width);
    dib.height = static_cast<std::uint64_t>(height < 0 ? -height : height);
    if (place.icon) {
        dib.height /= 2;
    }

    // Masks: inside the larger headers, or 12 (16 with alpha) bytes after a 40-byte header.
    std::size_t afterHeader = h + headerSize;
    if (b == 16 || b == 32) {
        std::uint32_t masks[4] = {b == 16 ? 0x7C00u : 0xFF0000u, b == 16 ? 0x03E0u : 0xFF00u,
                                  b == 16 ? 0x001Fu : 0xFFu, b == 32 ? 0xFF000000u : 0};
        if (dib.compression == kBiBitfields || dib.compression == kBiAlphaBitfields) {
            std::size_t at = h + 40;
            const unsigned count = dib.compression == kBiAlphaBitfields ? 4 : 3;
            if (headerSize == 40) {
                afterHeader += count * 4;
            } else if (headerSize < 52) {
                return DecodeStatus::kDamaged;
            }
            for (unsigned i = 0; i < 4; ++i) {
                masks[i] = (i < count || (headerSize >= 56 && i == 3)) ? in.u32(at + 4 * i) : 0;
            }
        }
        // A 32-bit bitmap's fourth byte is alpha only when not all of it is zero (checked below).
        dib.red = Channel(masks[0]);
        dib.green = Channel(masks[1]);
        dib.blue = Channel(masks[2]);
        dib.alpha = Channel(masks[3]);
    }
    std::size_t paletteBytes = 0;
    if (b <= 8) {
        std::uint64_t entries = colorsUsed != 0 && colorsUsed < (1u << b) ? colorsUsed : (1u << b);
        paletteBytes = static_cast<std::size_t>(entries * entryBytes);
        const Bytes table = in.sub(afterHeader, paletteBytes);
        if (!in.ok()) {
            return DecodeStatus::kDamaged;
        }
        for (std::size_t i = 0; i < entries; ++i) {
            dib.palette[i] = {table[i * entryBytes + 2], table[i * entryBytes + 1], table[i * entryBytes]};
        }
    }
    if (!in.ok()) {
        return DecodeStatus::kDamaged;
    }
    const std::uint64_t pixelOffset = place.pixelOffset.value_or(afterHeader + paletteBytes);
    if (pixelOffset > file.size()) {
        return DecodeStatus::kDamaged;
    }
    const Bytes pixels = file.subspan(static_cast<std::size_t>(pixelOffset));

    // Uncompressed data must all be there before anything is allocated.
    if (dib.width == 0 || dib.height == 0) {
        return DecodeStatus::kDamaged;
    }
    const bool rle = dib.compression == kBiRle8 || dib.compression == kBiRle4;
    if (!rle && dib.width <= limits.maxPixels && dib.height <= limits.maxPixels &&
        pixels.size() < rowBytes(dib.width, b) * (dib.height - 1) + (dib.width * b + 7) / 8) {
        return DecodeStatus::kDamaged;
    }
    DecodeStatus status = AllocatePicture(out, dib.width, dib.height, limits);
    if (status != DecodeStatus::kOk) {
        return status;
    }
    status = rle ? decodeRle(dib, pixels, out, notes) : decodeUncompressed(dib, pixels, out);
    if (status != DecodeStatus::kOk) {
        return status;
    }
    const bool hasAlpha = b == 32 && !isAllZeroAlpha(out);
    if (b == 32 && !hasAlpha) {
        setOpaque(out);
    }
    if (place.icon && !hasAlpha) {
        const std::uint64_t colourBytes = rowBytes(dib.width, b) * dib.height;
        if (colourBytes > pixels.size()) {
            return DecodeStatus::kDamaged;
        }
        return applyMask(dib, pixels.subspan(static_cast<std::size_t>(colourBytes)), out);
    }
    return DecodeStatus::kOk;
}

}  // namespace

DecodeStatus DecodeBmp(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& notes) {
    platform::LeReader in(bytes);
    const std::uint32_t pixelOffset = in.u32(10);
    if (!in.ok() || bytes[0] != 'B' || bytes[1] != 'M') {
        return DecodeStatus::kDamaged;
    }
    return decodeDib(bytes, DibPlace{14, pixelOffset, false}, limits, out, notes);
}

bool LooksLikeIcon(Bytes bytes) {
    platform::LeReader in(bytes);
    const std::uint16_t reserved = in.u16(0);
    const std::uint16_t type = in.u16(2);
    const std::uint16_t count = in.u16(4);
    const std::uint32_t firstOffset = in.u32(6 + 12);
    return in.ok() && reserved == 0 && (type == 1 || type == 2) && count > 0 && bytes[6 + 3] == 0 &&
           firstOffset >= 6 + 16u * count;
}

// Icons and cursors: a directory of images. The largest image, then the deepest, is shown; its
// entry's bytes are a PNG file or a bitmap without the file header.
DecodeStatus DecodeIcon(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& notes) {
    if (!LooksLikeIcon(bytes)) {
        return DecodeStatus::kDamaged;
    }
    platform::LeReader in(bytes);
    const unsigned count = in.u16(4);
    std::optional<unsigned> best;
    std::uint64_t bestRank = 0;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t e = 6 + 16 * std::size_t{i};
        const std::uint64_t w = in.u8(e) == 0 ? 256 : in.u8(e);
        const std::uint64_t hgt = in.u8(e + 1) == 0 ? 256 : in.u8(e + 1);
        const std::uint64_t rank = (w * hgt) << 16 | in.u16(e + 6);
        if (!in.ok()) {
            return DecodeStatus::kDamaged;
        }
        if (!best || rank > bestRank) {
            best = i;
            bestRank = rank;
        }
    }
    const std::size_t e = 6 + 16 * std::size_t{*best};
    const Bytes image = in.sub(in.u32(e + 12), in.u32(e + 8));
    if (!in.ok() || image.size() < 4) {
        return DecodeStatus::kDamaged;
    }
    if (LooksLikePng(image)) {
        return DecodePng(image, limits, out, notes);
    }
    return decodeDib(image, DibPlace{0, std::nullopt, true}, limits, out, notes);
}

}  // namespace imaging::detail
