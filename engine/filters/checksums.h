#pragma once
// Checksums the filters verify: CRC-32 as ZIP, 7z and RAR use it (reflected, polynomial 0xEDB88320),
// and the Ogg page checksum (unreflected, polynomial 0x04C11DB7, no final inversion).

#include <cstddef>
#include <cstdint>

namespace filters {

// Continues a CRC-32: start with 0, pass the previous result to continue over more bytes.
[[nodiscard]] std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size);
// Continues an Ogg page checksum: start with 0.
[[nodiscard]] std::uint32_t oggCrc(std::uint32_t crc, const std::uint8_t* data, std::size_t size);

}  // namespace filters
