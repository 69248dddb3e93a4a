/*
 * Builds both 256-entry tables once at static initialisation; each checksum then takes one table
 * lookup per byte.
 */
#include "engine/filters/checksums.h"

#include <array>

namespace filters {

namespace {

struct Tables {
    std::array<std::uint32_t, 256> reflected{};
    std::array<std::uint32_t, 256> ogg{};
    Tables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t r = i;
            std::uint32_t o = i << 24;
            for (int bit = 0; bit < 8; ++bit) {
                // The reflected form shifts right and folds in 0xEDB88320 at the low bit; the Ogg
                // form shifts left and folds in 0x04C11DB7 at the high bit.
                r = (r & 1) != 0 ? (r >> 1) ^ 0xEDB88320u : r >> 1;
                o = (o & 0x80000000u) != 0 ? (o << 1) ^ 0x04C11DB7u : o << 1;
            }
            reflected[i] = r;
            ogg[i] = o;
        }
    }
};

const Tables kTables;

}  // namespace

std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    // Inverting on entry and exit lets a previous result be passed straight back in to continue
    // over more bytes.
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = kTables.reflected[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

std::uint32_t oggCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        crc = (crc << 8) ^ kTables.ogg[((crc >> 24) ^ data[i]) & 0xFF];
    }
    return crc;
}

}  // namespace filters
