#include "engine/filters/byte_search.h"

#include <cassert>
#include <cstring>

#include "engine/filters/unit_bytes.h"

namespace filters {

SubstringSearch::SubstringSearch(std::string_view pattern, bool ignoreCase)
    : m_size(pattern.size()), m_ignoreCase(ignoreCase) {
    assert(!pattern.empty() && pattern.size() <= kMaxPattern);
    for (std::size_t i = 0; i < m_size; ++i) {
        const auto b = static_cast<std::uint8_t>(pattern[i]);
        m_pattern[i] = ignoreCase ? asciiLower(b) : b;
    }
    m_firstIsLetter = ignoreCase && m_pattern[0] >= 'a' && m_pattern[0] <= 'z';
    std::size_t k = 0;
    for (std::size_t i = 1; i < m_size; ++i) {
        while (k > 0 && m_pattern[i] != m_pattern[k]) {
            k = m_failure[k - 1];
        }
        if (m_pattern[i] == m_pattern[k]) {
            ++k;
        }
        m_failure[i] = static_cast<std::uint8_t>(k);
    }
}

namespace {

std::size_t nextByte(const std::uint8_t* bytes, std::uint8_t value, std::size_t from, std::size_t end) {
    const void* hit = std::memchr(bytes + from, value, end - from);
    return hit == nullptr ? end : static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - bytes);
}

}  // namespace

std::size_t SubstringSearch::skipToFirst(const std::uint8_t* bytes, std::size_t from, std::size_t end,
                                         FirstByteHits& hits) const {
    if (from >= end) {
        return end;
    }
    if (!m_firstIsLetter) {
        return nextByte(bytes, m_pattern[0], from, end);
    }
    if (!hits.known || hits.lower < from) {
        hits.lower = nextByte(bytes, m_pattern[0], from, end);
    }
    if (!hits.known || hits.upper < from) {
        hits.upper = nextByte(bytes, static_cast<std::uint8_t>(m_pattern[0] & ~0x20), from, end);
    }
    hits.known = true;
    return hits.lower < hits.upper ? hits.lower : hits.upper;
}

std::size_t SubstringSearch::find(std::span<const std::uint8_t> bytes, std::size_t startLimit) const {
    if (startLimit == 0 || bytes.empty()) {
        return kNotFound;
    }
    // The last byte a match starting before startLimit can use.
    std::size_t end = bytes.size();
    if (startLimit < bytes.size() && startLimit + m_size - 1 < end) {
        end = startLimit + m_size - 1;
    }
    const std::uint8_t* p = bytes.data();
    std::size_t matched = 0;
    std::size_t i = 0;
    FirstByteHits hits;
    while (i < end) {
        if (matched == 0) {
            i = skipToFirst(p, i, end, hits);
            if (i >= end) {
                break;
            }
        }
        const std::uint8_t b = m_ignoreCase ? asciiLower(p[i]) : p[i];
        while (matched > 0 && b != m_pattern[matched]) {
            matched = m_failure[matched - 1];
        }
        if (b == m_pattern[matched]) {
            ++matched;
            if (matched == m_size) {
                return i + 1 - m_size;
            }
        }
        ++i;
    }
    return kNotFound;
}

}  // namespace filters
