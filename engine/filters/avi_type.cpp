/*
 * Records an AVI movie at each unit that starts with a RIFF header of form "AVI", sizing it from
 * that header alone.
 */
#include "engine/filters/avi_type.h"

#include "engine/filters/unit_bytes.h"

CAviType::CAviType() {
    declarePrefix("RIFF");
}

void CAviType::Reset() {
    FoundFileList().swap(m_results);
}

void CAviType::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data == nullptr) {
        return;
    }
    const std::span<const std::uint8_t> bytes(data, unitBytes);
    if (bytes.size() < 12 || !filters::startsWith(bytes, "RIFF") ||
        !filters::startsWith(bytes.subspan(8), "AVI")) {
        return;
    }
    platform::LeReader header(bytes);
    // Read into 64 bits so adding 8 cannot wrap: a RIFF size of 1000 gives a 1008-byte file.
    const std::uint64_t riffSize = header.u32(4);
    m_results.push_back({unit, riffSize + 8, kRatingNone});
}
