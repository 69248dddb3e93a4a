/*
 * Records a BMP picture at each unit that starts with a file header whose reserved fields are
 * zero, sizing it by the header's file-size field.
 */
#include "engine/filters/bmp_type.h"

#include "platform/le_reader.h"

CBmpType::CBmpType() {
    declarePrefix("BM");
}

void CBmpType::Reset() {
    FoundFileList().swap(m_results);
}

void CBmpType::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data == nullptr) {
        return;
    }
    // BITMAPFILEHEADER: "BM", u32 file size, two reserved u16 that writers leave zero.
    platform::LeReader header({data, unitBytes});
    const std::uint32_t fileSize = header.u32(2);
    // One u32 at offset 6 spans both reserved u16 fields, so both must be zero.
    const std::uint32_t reserved = header.u32(6);
    if (!header.ok() || data[0] != 'B' || data[1] != 'M' || reserved != 0 || fileSize >= kMaxCarvedSize) {
        return;
    }
    m_results.push_back({unit, fileSize, kRatingNone});
}
