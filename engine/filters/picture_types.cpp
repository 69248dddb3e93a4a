#include "engine/filters/picture_types.h"

#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::uint64_t kPngChunkOverhead = 12;  // length, type, CRC
constexpr std::uint64_t kMaxPngChunk = 0x7FFFFFFF;

bool isLetter(std::uint8_t b) {
    return static_cast<std::uint8_t>((b | 0x20) - 'a') < 26;
}

// A colour table of 2^(bits + 1) entries of three bytes, when the flags byte says there is one.
std::uint64_t gifColourTable(std::uint8_t flags) {
    return (flags & 0x80) != 0 ? 3ULL << ((flags & 7) + 1) : 0;
}

constexpr std::uint8_t kGifExtension = 0x21;
constexpr std::uint8_t kGifImage = 0x2C;
constexpr std::uint8_t kGifTrailer = 0x3B;
constexpr std::uint64_t kGifScreenEnd = 13;
constexpr std::uint64_t kGifImageDescriptor = 10;

// A binary PNM header: "P4" to "P6", then width, height and (not for P4) the maximum value as decimal
// numbers separated by whitespace, with "#" comments to the end of their line; one whitespace byte
// ends the header.
struct PnmHeader {
    std::uint64_t size = 0;  // header and raster
    const char* extension = nullptr;
};

bool isPnmSpace(std::uint8_t b) {
    return b == ' ' || b == '\t' || b == '\n' || b == '\r' || b == '\v' || b == '\f';
}

// The header lies in the first 512 bytes (the smallest unit); a longer one is not taken.
constexpr std::size_t kMaxPnmHeader = 512;
constexpr std::uint64_t kMaxPnmDimension = 1000000;

PnmHeader parsePnm(std::span<const std::uint8_t> head) {
    if (head.size() < 3 || head[0] != 'P' || head[1] < '4' || head[1] > '6' || !isPnmSpace(head[2])) {
        return {};
    }
    const int kind = head[1] - '0';
    const int fields = kind == 4 ? 2 : 3;
    std::uint64_t value[3] = {};
    std::size_t p = 2;
    const std::size_t limit = std::min(head.size(), kMaxPnmHeader);
    for (int f = 0; f < fields; ++f) {
        // Whitespace and comments before the number.
        while (p < limit && (isPnmSpace(head[p]) || head[p] == '#')) {
            if (head[p] == '#') {
                while (p < limit && head[p] != '\n' && head[p] != '\r') {
                    ++p;
                }
            } else {
                ++p;
            }
        }
        std::size_t digits = 0;
        while (p < limit && head[p] >= '0' && head[p] <= '9' && digits < 8) {
            value[f] = value[f] * 10 + (head[p] - '0');
            ++p;
            ++digits;
        }
        if (digits == 0) {
            return {};
        }
    }
    if (p >= limit || !isPnmSpace(head[p])) {
        return {};
    }
    const std::uint64_t width = value[0];
    const std::uint64_t height = value[1];
    const std::uint64_t maxValue = kind == 4 ? 1 : value[2];
    if (width == 0 || height == 0 || width > kMaxPnmDimension || height > kMaxPnmDimension || maxValue == 0 ||
        maxValue > 65535) {
        return {};
    }
    const std::uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    std::uint64_t raster = 0;
    const char* extension = nullptr;
    if (kind == 4) {
        raster = (width + 7) / 8 * height;
        extension = ".pbm";
    } else if (kind == 5) {
        raster = width * height * sampleBytes;
        extension = ".pgm";
    } else {
        raster = 3 * width * height * sampleBytes;
        extension = ".ppm";
    }
    return {p + 1 + raster, extension};
}

}  // namespace

bool CPngType::isStart(std::span<const std::uint8_t> head) const {
    return filters::startsWith(head, kPngSignature) && filters::readBe(head, 8, 4) == 13 &&
           filters::startsWith(head.subspan(12), "IHDR");
}

std::uint64_t CPngType::begin(std::span<const std::uint8_t>) {
    return kPngSignature.size();
}

CStructureWalk::Step CPngType::step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t) {
    const std::uint64_t length = filters::readBe(bytes, at, 4);
    for (std::size_t i = 4; i < 8; ++i) {
        if (!isLetter(filters::byteAt(bytes, at + i))) {
            return stop();
        }
    }
    if (length > kMaxPngChunk) {
        return stop();
    }
    if (filters::startsWith(bytes.subspan(at + 4), "IEND")) {
        return end(length + kPngChunkOverhead);
    }
    return next(length + kPngChunkOverhead);
}

bool CGifType::isStart(std::span<const std::uint8_t> head) const {
    return filters::startsWith(head, "GIF87a") || filters::startsWith(head, "GIF89a");
}

std::uint64_t CGifType::begin(std::span<const std::uint8_t> head) {
    m_inSubBlocks = false;
    return kGifScreenEnd + gifColourTable(filters::byteAt(head, 10));
}

CStructureWalk::Step CGifType::step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t) {
    const std::uint8_t b = filters::byteAt(bytes, at);
    if (m_inSubBlocks) {
        // A sub-block: a length byte and that many data bytes; a zero length ends the block.
        m_inSubBlocks = b != 0;
        return next(1 + static_cast<std::uint64_t>(b));
    }
    switch (b) {
        case kGifTrailer:
            return end(1);
        case kGifExtension:
            m_inSubBlocks = true;
            return next(2);  // introducer and label
        case kGifImage:
            // Descriptor, local colour table, the LZW minimum code size, then the data sub-blocks.
            m_inSubBlocks = true;
            return next(kGifImageDescriptor + gifColourTable(filters::byteAt(bytes, at + 9)) + 1);
        default:
            return stop();
    }
}

bool CPnmType::isStart(std::span<const std::uint8_t> head) const {
    return parsePnm(head).size != 0;
}

std::uint64_t CPnmType::begin(std::span<const std::uint8_t> head) {
    const PnmHeader header = parsePnm(head);
    m_size = header.size;
    m_extension = header.extension;
    return 0;
}

CStructureWalk::Step CPnmType::step(std::span<const std::uint8_t>, std::size_t, std::uint64_t) {
    return end(m_size);
}
