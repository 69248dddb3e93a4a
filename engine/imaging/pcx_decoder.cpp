// ZSoft PCX: a 128-byte header, then run-length encoded scan lines (a byte with its two high bits set
// repeats the next byte its low six bits' times), each line holding its colour planes one after the
// other. 8-bit pictures with one plane carry a 256-colour palette after the data, marked by 0x0C;
// 24- and 32-bit ones are three or four 8-bit planes; 1-, 2- and 4-bit ones take the header's
// 16-colour palette (one 1-bit plane is black and white).
// A line's length comes from the header (up to 65,535 bytes a plane) and may far exceed what the width
// needs; the excess is padding. Lines are decoded one at a time into a buffer that keeps only the
// bytes the width needs, and runs over padding are skipped by arithmetic: memory follows the picture's
// size and work the file's, never the header's line length.

#include <algorithm>
#include <array>
#include <vector>

#include "engine/imaging/decoders.h"
#include "platform/le_reader.h"

namespace imaging::detail {

namespace {

constexpr std::size_t kHeaderBytes = 128;
constexpr std::size_t kPaletteBytes = 769;  // the 0x0C marker and 256 RGB entries

struct PcxHeader {
    unsigned version = 0, encoding = 0, bits = 0, planes = 0, bytesPerLine = 0;
    std::uint64_t width = 0, height = 0;
};

bool readHeader(Bytes bytes, PcxHeader& h) {
    platform::LeReader in(bytes);
    const unsigned marker = in.u8(0);
    h.version = in.u8(1);
    h.encoding = in.u8(2);
    h.bits = in.u8(3);
    const unsigned xMin = in.u16(4), yMin = in.u16(6), xMax = in.u16(8), yMax = in.u16(10);
    h.planes = in.u8(65);
    h.bytesPerLine = in.u16(66);
    if (!in.ok() || bytes.size() < kHeaderBytes || marker != 0x0A || h.encoding > 1 || xMax < xMin ||
        yMax < yMin) {
        return false;
    }
    if (h.version != 0 && h.version != 2 && h.version != 3 && h.version != 4 && h.version != 5) {
        return false;
    }
    h.width = xMax - xMin + 1;
    h.height = yMax - yMin + 1;
    const bool known = (h.bits == 8 && (h.planes == 1 || h.planes == 3 || h.planes == 4)) ||
                       (h.bits == 1 && h.planes >= 1 && h.planes <= 4) ||
                       ((h.bits == 2 || h.bits == 4) && h.planes == 1);
    return known && h.bytesPerLine >= (h.width * h.bits + 7) / 8;
}

}  // namespace

bool LooksLikePcx(Bytes bytes) {
    PcxHeader h;
    return readHeader(bytes, h);
}

DecodeStatus DecodePcx(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& notes) {
    PcxHeader h;
    if (!readHeader(bytes, h)) {
        return DecodeStatus::kDamaged;
    }
    const std::uint64_t lineBytes = std::uint64_t{h.bytesPerLine} * h.planes;
    // One encoded byte pair yields at most 63 bytes: a header asking for more than the file can hold
    // is damaged before anything is allocated.
    const std::uint64_t available = bytes.size() - kHeaderBytes;
    if (lineBytes * h.height > (h.encoding == 1 ? available * 63 : available)) {
        return DecodeStatus::kDamaged;
    }
    DecodeStatus status = AllocatePicture(out, h.width, h.height, limits);
    if (status != DecodeStatus::kOk) {
        return status;
    }

    std::array<std::uint8_t, 768> palette{};
    const bool trailingPalette = h.bits == 8 && h.planes == 1;
    if (trailingPalette) {
        if (bytes.size() < kHeaderBytes + kPaletteBytes || bytes[bytes.size() - kPaletteBytes] != 0x0C) {
            return DecodeStatus::kDamaged;
        }
        std::copy_n(bytes.data() + bytes.size() - 768, 768, palette.begin());
    } else if (h.bits == 1 && h.planes == 1) {
        palette[3] = palette[4] = palette[5] = 255;
    } else {
        std::copy_n(bytes.data() + 16, 48, palette.begin());
    }

    // The bytes of one plane the width needs; the line buffer holds those of every plane.
    const std::uint32_t needed = static_cast<std::uint32_t>((h.width * h.bits + 7) / 8);
    std::vector<std::uint8_t> line(std::size_t{needed} * h.planes);
    std::size_t pos = kHeaderBytes;
    // A run may go on into the next line (some encoders let it).
    std::uint64_t runLeft = 0;
    std::uint8_t runValue = 0;
    for (std::uint32_t y = 0; y < h.height; ++y) {
        for (std::uint64_t filled = 0; filled < lineBytes;) {
            if (runLeft == 0) {
                if (pos >= bytes.size()) {
                    return DecodeStatus::kDamaged;
                }
                runValue = bytes[pos++];
                runLeft = 1;
                if (h.encoding == 1 && (runValue & 0xC0) == 0xC0) {
                    runLeft = runValue & 0x3F;
                    if (pos >= bytes.size()) {
                        return DecodeStatus::kDamaged;
                    }
                    runValue = bytes[pos++];
                }
                ++notes.work;
                continue;
            }
            // The part of the run inside this plane's needed bytes is stored, the padding skipped.
            const std::uint64_t plane = filled / h.bytesPerLine;
            const std::uint64_t inPlane = filled % h.bytesPerLine;
            std::uint64_t take = 0;
            if (inPlane < needed) {
                take = std::min(runLeft, std::uint64_t{needed} - inPlane);
                std::fill_n(line.begin() + static_cast<std::ptrdiff_t>(plane * needed + inPlane), take,
                            runValue);
            } else {
                take = std::min(runLeft, h.bytesPerLine - inPlane);
            }
            filled += take;
            runLeft -= take;
        }
        for (std::uint32_t x = 0; x < h.width; ++x) {
            if (h.bits == 8 && h.planes >= 3) {
                const std::uint8_t a = h.planes == 4 ? line[3 * needed + x] : 255;
                SetPixel(out, x, y, line[x], line[needed + x], line[2 * needed + x], a);
                continue;
            }
            unsigned index = 0;
            if (h.bits == 1) {
                for (unsigned p = 0; p < h.planes; ++p) {
                    index |= ((line[p * needed + x / 8] >> (7 - x % 8)) & 1u) << p;
                }
            } else {
                const unsigned perByte = 8 / h.bits;
                const unsigned shift = 8 - h.bits * (x % perByte + 1);
                index = (line[x / perByte] >> shift) & ((1u << h.bits) - 1);
            }
            SetPixel(out, x, y, palette[index * 3], palette[index * 3 + 1], palette[index * 3 + 2]);
        }
        notes.work += h.width;
    }
    // The palette must follow the data, not overlap it.
    if (trailingPalette && pos > bytes.size() - kPaletteBytes) {
        return DecodeStatus::kDamaged;
    }
    return DecodeStatus::kOk;
}

}  // namespace imaging::detail
