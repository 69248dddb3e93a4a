#include "engine/filters/type_filter.h"

const FoundFileList& CTypeFilter::emptyResults() {
    static const FoundFileList empty;
    return empty;
}

void CTypeFilter::declarePrefix(std::string_view prefix, std::size_t offset) {
    // The prefix in the order memcpy puts a unit's bytes into a word; the mask keeps its bytes.
    std::uint8_t bytes[4] = {};
    std::uint8_t mask[4] = {};
    for (std::size_t i = 0; i < prefix.size() && i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(prefix[i]);
        mask[i] = 0xFF;
    }
    std::memcpy(&m_prefix, bytes, sizeof m_prefix);
    std::memcpy(&m_prefixMask, mask, sizeof m_prefixMask);
    m_prefixOffset = offset < 4 ? offset : 4;
}
