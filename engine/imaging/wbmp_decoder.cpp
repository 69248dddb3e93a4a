// Wireless bitmaps (WBMP type 0): a type byte 0, a header byte 0, width and height as variable-length
// integers (7 bits a byte, high bit set on all but the last), then rows of 1-bit pixels, each row
// padded to a byte, 1 white and 0 black.

#include "engine/imaging/decoders.h"

namespace imaging::detail {

namespace {

// At most 4 bytes (28 bits): no real WBMP needs more.
bool readVarInt(Bytes bytes, std::size_t& pos, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (pos >= bytes.size()) {
            return false;
        }
        const std::uint8_t b = bytes[pos++];
        value = (value << 7) | (b & 0x7F);
        if ((b & 0x80) == 0) {
            return true;
        }
    }
    return false;
}

bool readHeader(Bytes bytes, std::uint32_t& width, std::uint32_t& height, std::size_t& pos) {
    pos = 2;
    return bytes.size() >= 2 && bytes[0] == 0 && bytes[1] == 0 && readVarInt(bytes, pos, width) &&
           readVarInt(bytes, pos, height) && width > 0 && height > 0;
}

}  // namespace

// WBMP has no signature: the header must be valid and the data must fill the file exactly.
bool LooksLikeWbmp(Bytes bytes) {
    std::uint32_t width = 0, height = 0;
    std::size_t pos = 0;
    return readHeader(bytes, width, height, pos) &&
           bytes.size() - pos == (std::uint64_t{width} + 7) / 8 * height;
}

DecodeStatus DecodeWbmp(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& /*notes*/) {
    std::uint32_t width = 0, height = 0;
    std::size_t pos = 0;
    if (!readHeader(bytes, width, height, pos)) {
        return DecodeStatus::kDamaged;
    }
    const std::uint64_t stride = (std::uint64_t{width} + 7) / 8;
    if (bytes.size() - pos < stride * height) {
        return DecodeStatus::kDamaged;
    }
    const DecodeStatus status = AllocatePicture(out, width, height, limits);
    if (status != DecodeStatus::kOk) {
        return status;
    }
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bytes.data() + pos + y * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t v = ((row[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0;
            SetPixel(out, x, y, v, v, v);
        }
    }
    return DecodeStatus::kOk;
}

}  // namespace imaging::detail
