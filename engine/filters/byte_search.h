#pragma once
// Linear-time substring search for the filters' end markers and application names.
//
// Knuth-Morris-Pratt over a short fixed pattern: every byte of the haystack is examined a bounded
// number of times whatever the data, and while no prefix of the pattern is matched the search jumps
// to the next place where the pattern's first two bytes stand, sixteen places at a time (one-byte
// patterns: memchr to the next first byte). The pattern lives inside the object, so searching
// allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace filters {

class SubstringSearch {
public:
    static constexpr std::size_t kMaxPattern = 24;
    static constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);

    // ignoreCase compares ASCII letters without regard to case. The pattern is 1 to kMaxPattern bytes.
    SubstringSearch(std::string_view pattern, bool ignoreCase = false);

    [[nodiscard]] std::size_t size() const { return m_size; }

    // Offset of the first match that starts before startLimit, or kNotFound. A match may run past
    // startLimit up to the end of bytes: a marker that straddles the end of a unit is found by
    // passing the unit and its look-ahead with startLimit = the unit's size.
    [[nodiscard]] std::size_t find(std::span<const std::uint8_t> bytes, std::size_t startLimit) const;

private:
    // Next offset >= from where the pattern's first byte occurs, or end. For a letter under
    // ignoreCase both cases are looked for; the two memchr hits are kept between calls so that no byte
    // is scanned twice.
    struct FirstByteHits {
        std::size_t lower = 0;
        std::size_t upper = 0;
        bool known = false;
    };
    [[nodiscard]] std::size_t skipToFirst(const std::uint8_t* bytes, std::size_t from, std::size_t end,
                                          FirstByteHits& hits) const;
    // Next offset >= from where the pattern's first two bytes stand (a match must start there), or end.
    [[nodiscard]] std::size_t skipToFirstPair(const std::uint8_t* bytes, std::size_t from, std::size_t end) const;

    std::array<std::uint8_t, kMaxPattern> m_pattern{};  // case-folded when ignoring case
    std::array<std::uint8_t, kMaxPattern> m_failure{};  // KMP: longest proper border of pattern[0..i]
    std::size_t m_size = 0;
    bool m_ignoreCase = false;
    bool m_firstIsLetter = false;
    std::array<std::uint8_t, 2> m_foldBits{};  // 0x20 where the first two bytes are letters of either case
};

}  // namespace filters
