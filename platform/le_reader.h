#pragma once
// Bounds-checked little-endian reads over a byte span. Every on-disk structure is read through this:
// a field that would lie outside the span reads as 0 and clears ok(), so a parser can read a group of
// fields and check once, and a malformed record becomes a status instead of undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

class LeReader {
public:
    explicit LeReader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] std::size_t size() const { return m_bytes.size(); }
    [[nodiscard]] std::span<const std::uint8_t> bytes() const { return m_bytes; }

    // True when [offset, offset + length) lies inside the span (no overflow).
    [[nodiscard]] bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

    [[nodiscard]] std::uint8_t u8(std::uint64_t offset) { return static_cast<std::uint8_t>(read(offset, 1)); }
    [[nodiscard]] std::uint16_t u16(std::uint64_t offset) { return static_cast<std::uint16_t>(read(offset, 2)); }
    [[nodiscard]] std::uint32_t u32(std::uint64_t offset) { return static_cast<std::uint32_t>(read(offset, 4)); }
    [[nodiscard]] std::uint64_t u64(std::uint64_t offset) { return read(offset, 8); }
    [[nodiscard]] std::int8_t s8(std::uint64_t offset) { return static_cast<std::int8_t>(u8(offset)); }

    // An unsigned little-endian integer of 0 to 8 bytes (run lists use odd widths).
    [[nodiscard]] std::uint64_t read(std::uint64_t offset, unsigned width) {
        if (width > 8 || !fits(offset, width)) {
            m_ok = false;
            return 0;
        }
        std::uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            value |= static_cast<std::uint64_t>(m_bytes[offset + i]) << (8 * i);
        }
        return value;
    }

    // A sub-span, or an empty span (and ok() false) when it does not fit.
    [[nodiscard]] std::span<const std::uint8_t> sub(std::uint64_t offset, std::uint64_t length) {
        if (!fits(offset, length)) {
            m_ok = false;
            return {};
        }
        return m_bytes.subspan(offset, length);
    }

private:
    std::span<const std::uint8_t> m_bytes;
    bool m_ok = true;
};

}  // namespace platform
