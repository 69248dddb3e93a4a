/*
 * Follows a PNG through pieces of any size with a phase machine: an 8-byte signature, then for
 * each chunk an 8-byte length and type, the data, and a 4-byte CRC. Fields split between pieces
 * collect in m_head, with m_headFill counting the bytes held, so a piece may end anywhere. zlib's
 * crc32 is started on the chunk type and extended by each piece of data.
 */
#include "engine/filters/png_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace filters {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint32_t kMaxChunk = 0x7FFFFFFF;
constexpr std::uint32_t kHeaderChunk = 13;

bool isLetter(std::uint8_t b) {
    return static_cast<std::uint8_t>((b | 0x20) - 'a') < 26;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

// The copy constructor is private, so the copy is built with new; it keeps m_head and m_headFill,
// so a copy taken mid-field completes that field.
std::unique_ptr<StructureCheck> PngCheck::clone() const {
    return std::unique_ptr<StructureCheck>(new PngCheck(*this));
}

CheckStep PngCheck::take(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        switch (m_phase) {
            case Phase::kSignature:
            case Phase::kHeader:
            case Phase::kCrc: {
                // Copies only what the field still lacks: with five signature bytes held and a
                // 10-byte piece, three are taken and seven are left for the next phase.
                const std::size_t count =
                    std::min<std::size_t>(size - i, (m_phase == Phase::kCrc ? 4 : 8) - m_headFill);
                std::memcpy(m_head.data() + m_headFill, data + i, count);
                m_headFill += static_cast<std::uint32_t>(count);
                i += count;
                if (m_headFill < (m_phase == Phase::kCrc ? 4u : 8u)) {
                    break;
                }
                m_headFill = 0;
                if (m_phase == Phase::kSignature) {
                    if (std::memcmp(m_head.data(), kSignature, sizeof kSignature) != 0) {
                        m_phase = Phase::kFinished;
                        // Broken verdicts give the offset just past the field that failed.
                        return {CheckStep::kBroken, i};
                    }
                    m_phase = Phase::kHeader;
                } else if (m_phase == Phase::kHeader) {
                    const std::uint32_t length = be32(m_head.data());
                    const std::uint8_t* type = m_head.data() + 4;
                    // m_chunks counts chunks whose CRC held, so it is zero only for the first
                    // chunk's header: IHDR anywhere else, or another type first, is broken.
                    const bool first = m_chunks == 0;
                    if (length > kMaxChunk || !std::all_of(type, type + 4, isLetter) ||
                        first != (std::memcmp(type, "IHDR", 4) == 0) || (first && length != kHeaderChunk)) {
                        m_phase = Phase::kFinished;
                        return {CheckStep::kBroken, i};
                    }
                    m_end = std::memcmp(type, "IEND", 4) == 0;
                    m_crc = static_cast<std::uint32_t>(::crc32(0, type, 4));
                    m_dataLeft = length;
                    // A zero-length chunk, such as IEND, goes straight to its CRC.
                    m_phase = length == 0 ? Phase::kCrc : Phase::kData;
                } else {
                    if (be32(m_head.data()) != m_crc) {
                        m_phase = Phase::kFinished;
                        return {CheckStep::kBroken, i};
                    }
                    ++m_chunks;
                    if (m_end) {
                        m_phase = Phase::kFinished;
                        // Offset i includes the last byte of the IEND chunk's CRC.
                        return {CheckStep::kEnd, i};
                    }
                    m_phase = Phase::kHeader;
                }
                break;
            }
            case Phase::kData: {
                const std::size_t count = std::min<std::size_t>(size - i, m_dataLeft);
                m_crc = static_cast<std::uint32_t>(::crc32(m_crc, data + i, static_cast<uInt>(count)));
                m_dataLeft -= static_cast<std::uint32_t>(count);
                i += count;
                if (m_dataLeft == 0) {
                    m_phase = Phase::kCrc;
                }
                break;
            }
            case Phase::kFinished:
                // A piece handed over after a verdict is broken at once.
                return {CheckStep::kBroken, i};
        }
    }
    return {CheckStep::kGoing, size};
}

}  // namespace filters
