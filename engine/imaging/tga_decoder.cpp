// Truevision TGA: colour-mapped (types 1 and 9), true-colour (2 and 10) and grey (3 and 11), the
// higher types run-length encoded. Runs may cross rows, as many writers let them. The descriptor byte
// says where the origin is (rows bottom to top by default) and how many alpha bits a pixel has.

#include "engine/imaging/decoders.h"
#include "platform/le_reader.h"

namespace imaging::detail {

namespace {

// Header fields read from fixed offsets in the 18 bytes that come before the ID field. readHeader
// fills them and checks them.
struct TgaHeader {
    unsigned idLength = 0, mapType = 0, imageType = 0;
    unsigned mapFirst = 0, mapLength = 0, mapEntryBits = 0;
    std::uint32_t width = 0, height = 0;
    unsigned pixelBits = 0, descriptor = 0;
};

// This is the only test behind detecting TGA, so it accepts only a header whose fields all fit.
// That means a map type of 0 or 1, nonzero sides, the descriptor's top two bits clear, an image
// type of 1, 2, 3, 9, 10 or 11, and map entry and pixel sizes the type allows.
bool readHeader(Bytes bytes, TgaHeader& h) {
    platform::LeReader in(bytes);
    h.idLength = in.u8(0);
    h.mapType = in.u8(1);
    h.imageType = in.u8(2);
    h.mapFirst = in.u16(3);
    h.mapLength = in.u16(5);
    h.mapEntryBits = in.u8(7);
    h.width = in.u16(12);
    h.height = in.u16(14);
    h.pixelBits = in.u8(16);
    h.descriptor = in.u8(17);
    if (!in.ok() || h.mapType > 1 || h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) {
        return false;
    }
    const unsigned base = h.imageType & 7;
    // Example: 10 gives base 2 and 10 & ~8 = 2, which is accepted. 17 gives base 1, but 17 & ~8 =
    // 17, which is rejected. 4 fails the range check.
    if ((h.imageType & ~8u) != base || base < 1 || base > 3) {
        return false;
    }
    if (h.mapType == 1 && h.mapEntryBits != 15 && h.mapEntryBits != 16 && h.mapEntryBits != 24 &&
        h.mapEntryBits != 32) {
        return false;
    }
    switch (base) {
        case 1:
            return h.mapType == 1 && (h.pixelBits == 8 || h.pixelBits == 16);
        case 2:
            return h.pixelBits == 15 || h.pixelBits == 16 || h.pixelBits == 24 || h.pixelBits == 32;
        default:
            return h.pixelBits == 8;
    }
}

// Defaults to opaque black, which is also the colour of map slots below mapFirst and of indices
// past the end of the map.
struct Colour {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// A true-colour value of 15, 16, 24 or 32 bits, stored blue first.
Colour trueColour(const std::uint8_t* p, unsigned bits, bool alpha) {
    // 15 and 16 bits hold five bits each of red, green and blue, with the top bit ignored and
    // alpha opaque. Each channel is widened by repeating its high bits, so 31 becomes 255 and 16
    // becomes 132.
    if (bits <= 16) {
        const unsigned v = p[0] | (p[1] << 8);
        const auto five = [](unsigned c) { return static_cast<std::uint8_t>((c << 3) | (c >> 2)); };
        return {five((v >> 10) & 31), five((v >> 5) & 31), five(v & 31), 255};
    }
    // Alpha is read only for 32 bits and only when the descriptor declares alpha bits; otherwise
    // the pixel is opaque.
    return {p[2], p[1], p[0], bits == 32 && alpha ? p[3] : std::uint8_t{255}};
}

}  // namespace

bool LooksLikeTga(Bytes bytes) {
    TgaHeader h;
    return readHeader(bytes, h);
}

DecodeStatus DecodeTga(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& notes) {
    TgaHeader h;
    if (!readHeader(bytes, h)) {
        return DecodeStatus::kDamaged;
    }
    platform::LeReader in(bytes);
    // Pixel data starts after the 18-byte header, the ID field and the colour map.
    std::size_t pos = 18 + h.idLength;
    const bool alpha = (h.descriptor & 0x0F) != 0;
    std::vector<Colour> map;
    if (h.mapType == 1) {
        const unsigned entryBytes = (h.mapEntryBits + 7) / 8;
        const Bytes table = in.sub(pos, std::size_t{h.mapLength} * entryBytes);
        if (!in.ok()) {
            return DecodeStatus::kDamaged;
        }
        // Indices start at mapFirst; the ones below it stay black.
        map.resize(std::size_t{h.mapFirst} + h.mapLength);
        for (std::size_t i = 0; i < h.mapLength; ++i) {
            map[h.mapFirst + i] = trueColour(table.data() + i * entryBytes, h.mapEntryBits, alpha);
        }
        pos += table.size();
    }
    const unsigned pixelBytes = (h.pixelBits + 7) / 8;
    const bool rle = (h.imageType & 8) != 0;
    const std::uint64_t total = std::uint64_t{h.width} * h.height;
    // Uncompressed data must hold every pixel before anything is allocated. pos is tested first so
    // the subtraction cannot wrap. Run-length data is checked packet by packet instead.
    if (!rle && (pos > bytes.size() || bytes.size() - pos < total * pixelBytes)) {
        return DecodeStatus::kDamaged;
    }
    const DecodeStatus status = AllocatePicture(out, h.width, h.height, limits);
    if (status != DecodeStatus::kOk) {
        return status;
    }
    const bool topDown = (h.descriptor & 0x20) != 0;
    const bool rightToLeft = (h.descriptor & 0x10) != 0;
    const unsigned base = h.imageType & 7;
    std::uint64_t n = 0;
    const auto put = [&](const std::uint8_t* p) {
        Colour c;
        if (base == 1) {
            const unsigned index = pixelBytes == 1 ? p[0] : (p[0] | (p[1] << 8));
            c = index < map.size() ? map[index] : Colour{};
        } else if (base == 2) {
            c = trueColour(p, h.pixelBits, alpha);
        } else {
            c = {p[0], p[0], p[0], 255};
        }
        // n counts pixels in file order. Example: with width 100, n = 250 gives row 2, column 50,
        // which lands on y = 77 of an 80-row bottom-up picture.
        const std::uint32_t row = static_cast<std::uint32_t>(n / h.width);
        const std::uint32_t column = static_cast<std::uint32_t>(n % h.width);
        SetPixel(out, rightToLeft ? h.width - 1 - column : column, topDown ? row : h.height - 1 - row, c.r,
                 c.g, c.b, c.a);
        ++n;
        ++notes.work;
    };
    while (n < total) {
        if (!rle) {
            put(bytes.data() + pos);
            pos += pixelBytes;
            continue;
        }
        if (pos >= bytes.size()) {
            return DecodeStatus::kDamaged;
        }
        // The low seven bits hold the count less one: 0x83 repeats one pixel 4 times, and 0x03 is
        // followed by 4 literal pixels. Each packet adds one step to work.
        const unsigned packet = bytes[pos++];
        const unsigned count = (packet & 0x7F) + 1;
        ++notes.work;
        if (packet & 0x80) {
            if (bytes.size() - pos < pixelBytes) {
                return DecodeStatus::kDamaged;
            }
            // The n < total test stops a run that reaches past the picture's last pixel.
            for (unsigned i = 0; i < count && n < total; ++i) {
                put(bytes.data() + pos);
            }
            pos += pixelBytes;
        } else {
            if (bytes.size() - pos < std::size_t{count} * pixelBytes) {
                return DecodeStatus::kDamaged;
            }
            for (unsigned i = 0; i < count && n < total; ++i) {
                put(bytes.data() + pos);
                pos += pixelBytes;
            }
        }
    }
    // A 32-bit picture whose alpha is all zero was written without meaning it.
    if (h.pixelBits == 32 || (base == 1 && h.mapEntryBits == 32)) {
        bool any = false;
        // If every alpha byte is 0, any stays false and the second loop makes every pixel opaque.
        // A single nonzero alpha leaves all of them as decoded.
        for (std::size_t i = 3; i < out.rgba.size() && !any; i += 4) {
            any = out.rgba[i] != 0;
        }
        for (std::size_t i = 3; i < out.rgba.size() && !any; i += 4) {
            out.rgba[i] = 255;
        }
    }
    return DecodeStatus::kOk;
}

}  // namespace imaging::detail
