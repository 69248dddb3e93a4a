/*
 * The constructor folds the pattern's case once and builds the KMP failure table. find alternates
 * between a skip phase, used whenever no prefix is matched, and a byte-by-byte KMP phase. The skip
 * phase only proposes offsets, so every match is still confirmed byte by byte under the same
 * folding.
 */
#include "engine/filters/byte_search.h"

#include <cassert>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    for (std::size_t i = 0; i < 2 && i < m_size; ++i) {
        // OR-ing a byte with 0x20 maps 'A'..'Z' onto 'a'..'z', so a letter of either case equals
        // the folded pattern byte in one step; non-letters get 0 and must match exactly.
        m_foldBits[i] = ignoreCase && m_pattern[i] >= 'a' && m_pattern[i] <= 'z' ? 0x20 : 0;
    }
    // KMP failure table: for "abab" it is 0, 0, 1, 2, so after "aba" matches and the next byte
    // fails, the search resumes with "a" already matched.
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
    // A cached hit stays valid while it lies at or after from, even a miss cached as end, because
    // end is fixed for one find call; only a stale hit is searched again.
    if (!hits.known || hits.lower < from) {
        hits.lower = nextByte(bytes, m_pattern[0], from, end);
    }
    if (!hits.known || hits.upper < from) {
        hits.upper = nextByte(bytes, static_cast<std::uint8_t>(m_pattern[0] & ~0x20), from, end);
    }
    hits.known = true;
    return hits.lower < hits.upper ? hits.lower : hits.upper;
}

std::size_t SubstringSearch::skipToFirstPair(const std::uint8_t* bytes, std::size_t from,
                                             std::size_t end) const {
    std::size_t i = from;
#if defined(__SSE2__)
    // Sixteen places at once: bytes i..i+15 against the first pattern byte and i+1..i+16 against the
    // second, a letter's case bit set first when case does not count.
    const __m128i first = _mm_set1_epi8(static_cast<char>(m_pattern[0]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(m_pattern[1]));
    const __m128i fold0 = _mm_set1_epi8(static_cast<char>(m_foldBits[0]));
    const __m128i fold1 = _mm_set1_epi8(static_cast<char>(m_foldBits[1]));
    // Each pass reads bytes i..i+16, hence i + 17 <= end; the lowest set mask bit is the earliest
    // candidate.
    for (; i + 17 <= end; i += 16) {
        const __m128i at = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), fold0);
        const __m128i after =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i + 1)), fold1);
        const int hits =
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at, first), _mm_cmpeq_epi8(after, second)));
        if (hits != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(hits)));
        }
    }
#endif
    // The scalar tail covers what the vector loop left, or everything without SSE2; a pair needs i
    // + 1 < end.
    for (; i + 1 < end; ++i) {
        if ((bytes[i] | m_foldBits[0]) == m_pattern[0] && (bytes[i + 1] | m_foldBits[1]) == m_pattern[1]) {
            return i;
        }
    }
    return end;
}

std::size_t SubstringSearch::find(std::span<const std::uint8_t> bytes, std::size_t startLimit) const {
    if (startLimit == 0 || bytes.empty()) {
        return kNotFound;
    }
    // The last byte a match starting before startLimit can use.
    std::size_t end = bytes.size();
    // With 100 bytes, startLimit 90 and a 4-byte pattern, end becomes 93: a match at 89 uses bytes
    // 89 to 92, while one at 90 would need byte 93.
    if (startLimit < bytes.size() && startLimit + m_size - 1 < end) {
        end = startLimit + m_size - 1;
    }
    const std::uint8_t* p = bytes.data();
    std::size_t matched = 0;
    std::size_t i = 0;
    FirstByteHits hits;
    while (i < end) {
        if (matched == 0) {
            // Skipping is allowed only with no partial match, since a match can then begin only
            // where the first byte (or pair) stands.
            i = m_size >= 2 ? skipToFirstPair(p, i, end) : skipToFirst(p, i, end, hits);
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
