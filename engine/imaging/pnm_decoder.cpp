// Netpbm pictures (PBM, PGM, PPM in their ASCII forms P1 to P3 and binary forms P4 to P6): a text
// header of whitespace-separated numbers with "#" comments, then the samples. Bitmaps use 1 for
// black. Samples above 255 are two bytes, most significant first; every sample is scaled to 8 bits.

#include <algorithm>

#include "engine/imaging/decoders.h"

namespace imaging::detail {

namespace {

bool isSpace(std::uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void skipSpaceAndComments(Bytes bytes, std::size_t& pos) {
    while (pos < bytes.size() && (isSpace(bytes[pos]) || bytes[pos] == '#')) {
        if (bytes[pos] == '#') {
            while (pos < bytes.size() && bytes[pos] != '\n' && bytes[pos] != '\r') {
                ++pos;
            }
        } else {
            ++pos;
        }
    }
}

// Skips whitespace and comments, then reads a decimal number of at most 32 bits. False at the end of
// the data or on anything else.
bool readNumber(Bytes bytes, std::size_t& pos, std::uint32_t& value) {
    skipSpaceAndComments(bytes, pos);
    std::uint64_t number = 0;
    const std::size_t start = pos;
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && number <= 0xFFFFFFFFull) {
        number = number * 10 + (bytes[pos++] - '0');
    }
    if (pos == start || number > 0xFFFFFFFFull) {
        return false;
    }
    value = static_cast<std::uint32_t>(number);
    return true;
}

}  // namespace

bool LooksLikePnm(Bytes bytes) {
    return bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '6' && isSpace(bytes[2]);
}

DecodeStatus DecodePnm(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& /*notes*/) {
    if (!LooksLikePnm(bytes)) {
        return DecodeStatus::kDamaged;
    }
    const int kind = bytes[1] - '0';
    const bool bitmap = kind == 1 || kind == 4;
    const bool ascii = kind <= 3;
    const unsigned channels = (kind == 3 || kind == 6) ? 3 : 1;
    std::size_t pos = 2;
    std::uint32_t width = 0, height = 0, maxValue = 1;
    if (!readNumber(bytes, pos, width) || !readNumber(bytes, pos, height) ||
        (!bitmap && !readNumber(bytes, pos, maxValue))) {
        return DecodeStatus::kDamaged;
    }
    if (maxValue == 0 || maxValue > 65535) {
        return DecodeStatus::kDamaged;
    }
    // Binary samples start after exactly one whitespace byte.
    if (!ascii) {
        if (pos >= bytes.size() || !isSpace(bytes[pos])) {
            return DecodeStatus::kDamaged;
        }
        ++pos;
    }
    if (width == 0 || height == 0) {
        return DecodeStatus::kDamaged;
    }
    if (width > limits.maxPixels || height > limits.maxPixels ||
        std::uint64_t{width} * height > limits.maxPixels) {
        return DecodeStatus::kTooLarge;
    }
    // Every sample needs at least one byte of input (a bitmap row (width + 7) / 8): checked before
    // allocating, so the header cannot ask for more than the data could fill.
    const std::uint64_t samples = std::uint64_t{width} * height * channels;
    const unsigned sampleBytes = maxValue > 255 ? 2 : 1;
    const std::uint64_t rowBytes = (std::uint64_t{width} + 7) / 8;
    const std::uint64_t needed = kind == 4 ? rowBytes * height : ascii ? samples : samples * sampleBytes;
    if (needed > bytes.size() - pos) {
        return DecodeStatus::kDamaged;
    }
    const DecodeStatus status = AllocatePicture(out, width, height, limits);
    if (status != DecodeStatus::kOk) {
        return status;
    }
    const auto scale = [maxValue](std::uint32_t v) {
        return static_cast<std::uint8_t>(std::min(v, maxValue) * 255u / maxValue);
    };
    std::uint8_t sample[3] = {};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            if (kind == 1) {
                // ASCII bits need no separators: skip whitespace and comments, take one digit.
                skipSpaceAndComments(bytes, pos);
                if (pos >= bytes.size() || (bytes[pos] != '0' && bytes[pos] != '1')) {
                    return DecodeStatus::kDamaged;
                }
                sample[0] = bytes[pos++] == '1' ? 0 : 255;
            } else if (kind == 4) {
                const std::uint8_t bits = bytes[pos + y * rowBytes + x / 8];
                sample[0] = ((bits >> (7 - x % 8)) & 1) ? 0 : 255;
            } else {
                for (unsigned c = 0; c < channels; ++c) {
                    std::uint32_t v = 0;
                    if (ascii) {
                        if (!readNumber(bytes, pos, v)) {
                            return DecodeStatus::kDamaged;
                        }
                    } else {
                        v = bytes[pos];
                        if (sampleBytes == 2) {
                            v = (v << 8) | bytes[pos + 1];
                        }
                        pos += sampleBytes;
                    }
                    sample[c] = scale(v);
                }
            }
            if (channels == 1) {
                sample[1] = sample[2] = sample[0];
            }
            SetPixel(out, x, y, sample[0], sample[1], sample[2]);
        }
    }
    return DecodeStatus::kOk;
}

}  // namespace imaging::detail
