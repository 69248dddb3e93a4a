#pragma once
// PNG pictures followed chunk by chunk to their IEND chunk: every chunk's length, its type of four
// letters and its CRC-32 over type and data must hold, and the first chunk is the 13-byte IHDR.
// Nothing is decompressed: the CRCs alone say whether the bytes belong together.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/filters/structure_check.h"

namespace filters {

class PngCheck final : public StructureCheck {
public:
    PngCheck() = default;
    [[nodiscard]] std::unique_ptr<StructureCheck> clone() const override;
    CheckStep take(const std::uint8_t* data, std::size_t size) override;

    // Chunks whose CRC held (for tests).
    [[nodiscard]] std::uint32_t chunksDone() const { return m_chunks; }

private:
    PngCheck(const PngCheck&) = default;

    enum class Phase : std::uint8_t { kSignature, kHeader, kData, kCrc, kFinished };

    Phase m_phase = Phase::kSignature;
    std::array<std::uint8_t, 8> m_head{};  // the signature, or a chunk's length and type
    std::uint32_t m_headFill = 0;
    std::uint32_t m_dataLeft = 0;
    std::uint32_t m_crc = 0;  // running CRC-32 of the chunk's type and data
    std::uint32_t m_chunks = 0;
    bool m_end = false;  // the chunk is IEND
};

}  // namespace filters
