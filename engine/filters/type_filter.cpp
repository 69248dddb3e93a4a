#include "engine/filters/type_filter.h"

#include <algorithm>

const FoundFileList& CTypeFilter::emptyResults() {
    static const FoundFileList empty;
    return empty;
}

void CTypeFilter::declarePrefix(std::string_view prefix, std::size_t offset, bool ignoreCase) {
    // The prefix in the order memcpy puts a unit's bytes into a word; the mask keeps its bytes (a
    // letter's case bit aside when case does not count).
    std::uint8_t bytes[4] = {};
    std::uint8_t mask[4] = {};
    for (std::size_t i = 0; i < prefix.size() && i < 4; ++i) {
        const auto b = static_cast<std::uint8_t>(prefix[i]);
        const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
        mask[i] = ignoreCase && letter ? 0xDF : 0xFF;
        bytes[i] = b & mask[i];
    }
    std::memcpy(&m_prefix, bytes, sizeof m_prefix);
    std::memcpy(&m_prefixMask, mask, sizeof m_prefixMask);
    m_prefixOffset = std::min<std::size_t>(offset, kMinStartCheckBytes - 4);
    m_firstBytes.reset();
    if (m_prefixOffset == 0 && mask[0] != 0) {
        for (unsigned b = 0; b < 256; ++b) {
            m_firstBytes[b] = (b & mask[0]) == bytes[0];
        }
    } else {
        m_firstBytes.set();
    }
    m_declaresStart = true;
}

void CTypeFilter::declareFirstBytes(const std::bitset<256>& firstBytes) {
    m_firstBytes = firstBytes;
    m_prefix = 0;
    m_prefixMask = 0;
    m_prefixOffset = 0;
    m_declaresStart = true;
}
