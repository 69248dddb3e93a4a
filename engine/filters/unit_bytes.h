#pragma once
// Byte helpers shared by the content filters: the span a filter may read for one fed unit, reads in a
// file's own byte order, prefix tests and the text-byte test. Every read is bounds-checked through
// platform::LeReader; a field outside the span reads as 0.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/le_reader.h"

namespace filters {

// The unit and the unit after it: the feeder keeps one further unit readable after every unit. Empty
// for a unit that was not read.
[[nodiscard]] inline std::span<const std::uint8_t> withNextUnit(const std::uint8_t* data,
                                                                std::uint32_t unitBytes) {
    if (data == nullptr) {
        return {};
    }
    return {data, 2 * static_cast<std::size_t>(unitBytes)};
}

[[nodiscard]] constexpr std::uint8_t asciiLower(std::uint8_t b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<std::uint8_t>(b | 0x20) : b;
}

// A byte of plain text: tab, line feed, carriage return or printable ASCII.
[[nodiscard]] constexpr bool isTextByte(std::uint8_t b) {
    return static_cast<std::uint8_t>(b - 0x20) < 0x5F || b == 0x09 || b == 0x0A || b == 0x0D;
}

// True when bytes begin with prefix (ASCII letters compared without regard to case when asked).
[[nodiscard]] inline bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix,
                                     bool ignoreCase = false) {
    if (bytes.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const auto want = static_cast<std::uint8_t>(prefix[i]);
        const std::uint8_t have = bytes[i];
        if (ignoreCase ? asciiLower(have) != asciiLower(want) : have != want) {
            return false;
        }
    }
    return true;
}

// The byte at offset, or 0 outside bytes.
[[nodiscard]] inline std::uint8_t byteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    return offset < bytes.size() ? bytes[offset] : 0;
}

// An unsigned integer of 1 to 8 bytes at offset, most significant byte first (readBe) or last
// (readLe); 0 when it does not lie wholly inside bytes.
[[nodiscard]] inline std::uint64_t readBe(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                          unsigned width) {
    if (width > 8 || offset > bytes.size() || width > bytes.size() - offset) {
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}
[[nodiscard]] inline std::uint64_t readLe(std::span<const std::uint8_t> bytes, std::uint64_t offset,
                                          unsigned width) {
    if (width > 8 || offset > bytes.size() || width > bytes.size() - offset) {
        return 0;
    }
    std::uint64_t value = 0;
    for (unsigned i = width; i-- > 0;) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

// Reads 16- and 32-bit fields in a file's byte order ("II" little-endian, "MM" big-endian).
class EndianReader {
public:
    EndianReader(std::span<const std::uint8_t> bytes, bool bigEndian)
        : m_reader(bytes), m_bigEndian(bigEndian) {}

    [[nodiscard]] bool fits(std::uint64_t offset, std::uint64_t length) const {
        return m_reader.fits(offset, length);
    }
    [[nodiscard]] std::uint8_t u8(std::uint64_t offset) { return m_reader.u8(offset); }
    [[nodiscard]] std::uint16_t u16(std::uint64_t offset) {
        const std::uint16_t v = m_reader.u16(offset);
        return m_bigEndian ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
    }
    [[nodiscard]] std::uint32_t u32(std::uint64_t offset) {
        const std::uint32_t v = m_reader.u32(offset);
        return m_bigEndian ? __builtin_bswap32(v) : v;
    }

private:
    platform::LeReader m_reader;
    bool m_bigEndian;
};

}  // namespace filters
