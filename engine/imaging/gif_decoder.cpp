// GIF (87a and 89a): the first image, placed on the logical screen at its offset, with the
// transparent colour of the graphic control extension before it. Pixels outside the first image are
// transparent. The LZW data must yield every pixel of the image; data that ends first fails.

#include <algorithm>
#include <array>

#include "engine/imaging/decoders.h"
#include "platform/le_reader.h"

namespace imaging::detail {

namespace {

constexpr unsigned kMaxCodes = 4096;

// Reads the data sub-blocks of one image (length byte, bytes; a zero length ends them) as one bit
// stream, least significant bit first.
class SubBlockBits {
public:
    SubBlockBits(Bytes bytes, std::size_t pos) : m_bytes(bytes), m_pos(pos) {}

    // False when the blocks or the buffer end first.
    bool read(unsigned width, unsigned& code) {
        while (m_bitCount < width) {
            if (m_blockLeft == 0) {
                if (m_pos >= m_bytes.size() || m_bytes[m_pos] == 0) {
                    return false;
                }
                m_blockLeft = m_bytes[m_pos++];
            }
            if (m_pos >= m_bytes.size()) {
                return false;
            }
            m_bits |= std::uint32_t{m_bytes[m_pos++]} << m_bitCount;
            m_bitCount += 8;
            --m_blockLeft;
        }
        code = m_bits & ((1u << width) - 1);
        m_bits >>= width;
        m_bitCount -= width;
        return true;
    }

private:
    Bytes m_bytes;
    std::size_t m_pos;
    unsigned m_blockLeft = 0;
    std::uint32_t m_bits = 0;
    unsigned m_bitCount = 0;
};

// Skips sub-blocks starting at pos; false when the buffer ends first.
bool skipSubBlocks(Bytes bytes, std::size_t& pos) {
    while (pos < bytes.size()) {
        const std::size_t length = bytes[pos];
        pos += 1 + length;
        if (length == 0) {
            return true;
        }
    }
    return false;
}

struct Frame {
    std::uint32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::array<std::uint8_t, 768> palette{};
    int transparent = -1;
};

// The picture row of the n-th stored row of an interlaced image: passes every 8th row from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1.
std::uint32_t interlacedRow(std::uint32_t n, std::uint32_t height) {
    const std::uint32_t pass1 = (height + 7) / 8;
    const std::uint32_t pass2 = (height + 3) / 8;
    const std::uint32_t pass3 = (height + 1) / 4;
    if (n < pass1) {
        return n * 8;
    }
    n -= pass1;
    if (n < pass2) {
        return 4 + n * 8;
    }
    n -= pass2;
    if (n < pass3) {
        return 2 + n * 4;
    }
    n -= pass3;
    return 1 + n * 2;
}

DecodeStatus decodeLzw(Bytes bytes, std::size_t pos, unsigned minCodeSize, const Frame& frame, Picture& out) {
    const std::uint64_t total = std::uint64_t{frame.width} * frame.height;
    std::uint64_t produced = 0;
    const auto emit = [&](std::uint8_t index) {
        const std::uint32_t row = static_cast<std::uint32_t>(produced / frame.width);
        const std::uint32_t column = static_cast<std::uint32_t>(produced % frame.width);
        const std::uint64_t y =
            std::uint64_t{frame.top} + (frame.interlaced ? interlacedRow(row, frame.height) : row);
        const std::uint64_t x = std::uint64_t{frame.left} + column;
        if (x < out.width && y < out.height && index != frame.transparent) {
            const std::uint8_t* c = frame.palette.data() + index * 3;
            SetPixel(out, static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), c[0], c[1], c[2]);
        }
        ++produced;
    };

    std::array<std::uint16_t, kMaxCodes> prefix{};
    std::array<std::uint8_t, kMaxCodes> suffix{};
    std::array<std::uint8_t, kMaxCodes> first{};  // first pixel of each code's string
    std::array<std::uint8_t, kMaxCodes> stack{};
    const unsigned clear = 1u << minCodeSize;
    const unsigned end = clear + 1;
    for (unsigned i = 0; i < clear; ++i) {
        suffix[i] = static_cast<std::uint8_t>(i);
        first[i] = static_cast<std::uint8_t>(i);
    }
    unsigned width = minCodeSize + 1;
    unsigned next = clear + 2;
    int previous = -1;
    SubBlockBits bits(bytes, pos);
    // Each code read consumes bits and emits at least one pixel or resets the table, so the loop is
    // bounded by the data and by the pixel count.
    while (produced < total) {
        unsigned code = 0;
        if (!bits.read(width, code) || code == end) {
            return DecodeStatus::kDamaged;
        }
        if (code == clear) {
            width = minCodeSize + 1;
            next = clear + 2;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (code >= clear) {
                return DecodeStatus::kDamaged;
            }
            emit(static_cast<std::uint8_t>(code));
            previous = static_cast<int>(code);
            continue;
        }
        unsigned walk = code;
        unsigned depth = 0;
        std::uint8_t head;
        if (code < next) {
            head = first[code];
        } else if (code == next && next < kMaxCodes) {
            // The code being defined: the previous string and its own first pixel.
            head = first[previous];
            stack[depth++] = head;
            walk = static_cast<unsigned>(previous);
        } else {
            return DecodeStatus::kDamaged;
        }
        while (walk >= clear) {
            stack[depth++] = suffix[walk];
            walk = prefix[walk];
        }
        stack[depth++] = suffix[walk];
        while (depth > 0 && produced < total) {
            emit(stack[--depth]);
        }
        if (next < kMaxCodes) {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = head;
            first[next] = first[previous];
            ++next;
            if (next == (1u << width) && width < 12) {
                ++width;
            }
        }
        previous = static_cast<int>(code);
    }
    return DecodeStatus::kOk;
}

}  // namespace

DecodeStatus DecodeGif(Bytes bytes, const DecodeLimits& limits, Picture& out) {
    platform::LeReader in(bytes);
    const std::uint32_t screenWidth = in.u16(6);
    const std::uint32_t screenHeight = in.u16(8);
    const std::uint8_t flags = in.u8(10);
    if (!in.ok() || bytes[0] != 'G' || bytes[1] != 'I' || bytes[2] != 'F') {
        return DecodeStatus::kDamaged;
    }
    std::size_t pos = 13;
    std::array<std::uint8_t, 768> global{};
    // Without any colour table, a grey ramp.
    for (unsigned i = 0; i < 256; ++i) {
        global[i * 3] = global[i * 3 + 1] = global[i * 3 + 2] = static_cast<std::uint8_t>(i);
    }
    if (flags & 0x80) {
        const std::size_t size = 3u << ((flags & 7) + 1);
        const Bytes table = in.sub(pos, size);
        if (!in.ok()) {
            return DecodeStatus::kDamaged;
        }
        std::copy(table.begin(), table.end(), global.begin());
        pos += size;
    }
    int transparent = -1;
    while (true) {
        if (pos >= bytes.size()) {
            return DecodeStatus::kDamaged;
        }
        const std::uint8_t introducer = bytes[pos++];
        if (introducer == 0x21) {
            if (pos >= bytes.size()) {
                return DecodeStatus::kDamaged;
            }
            const std::uint8_t label = bytes[pos++];
            // Graphic control: block size 4, flags, delay (2), transparent index.
            if (label == 0xF9 && in.fits(pos, 5) && bytes[pos] == 4) {
                transparent = (bytes[pos + 1] & 1) ? bytes[pos + 4] : -1;
            }
            if (!skipSubBlocks(bytes, pos)) {
                return DecodeStatus::kDamaged;
            }
            continue;
        }
        if (introducer != 0x2C) {
            // The trailer before any image, or garbage.
            return DecodeStatus::kDamaged;
        }
        Frame frame;
        frame.left = in.u16(pos);
        frame.top = in.u16(pos + 2);
        frame.width = in.u16(pos + 4);
        frame.height = in.u16(pos + 6);
        const std::uint8_t imageFlags = in.u8(pos + 8);
        if (!in.ok() || frame.width == 0 || frame.height == 0) {
            return DecodeStatus::kDamaged;
        }
        pos += 9;
        frame.interlaced = (imageFlags & 0x40) != 0;
        frame.transparent = transparent;
        frame.palette = global;
        if (imageFlags & 0x80) {
            const std::size_t size = 3u << ((imageFlags & 7) + 1);
            const Bytes table = in.sub(pos, size);
            if (!in.ok()) {
                return DecodeStatus::kDamaged;
            }
            std::copy(table.begin(), table.end(), frame.palette.begin());
            pos += size;
        }
        const unsigned minCodeSize = in.u8(pos);
        if (!in.ok() || minCodeSize < 1 || minCodeSize > 8) {
            return DecodeStatus::kDamaged;
        }
        ++pos;
        // A screen of 0 × 0 takes the image's size.
        std::uint64_t width = screenWidth;
        std::uint64_t height = screenHeight;
        if (width == 0 || height == 0) {
            width = frame.width;
            height = frame.height;
            frame.left = frame.top = 0;
        }
        // The image's own pixel count bounds the decoding loop, even where it lies off screen.
        if (std::uint64_t{frame.width} * frame.height > limits.maxPixels) {
            return DecodeStatus::kTooLarge;
        }
        const DecodeStatus status = AllocatePicture(out, width, height, limits);
        if (status != DecodeStatus::kOk) {
            return status;
        }
        return decodeLzw(bytes, pos, minCodeSize, frame, out);
    }
}

}  // namespace imaging::detail
