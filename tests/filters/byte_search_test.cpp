// The filters' substring search: matches with and without letter case, borders of the pattern
// (where a naive restart would miss), and matches that straddle the search limit into the look-ahead.

#include "engine/filters/byte_search.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "engine/filters/unit_bytes.h"

namespace {

using filters::SubstringSearch;

TEST(SubstringSearch, Table) {
    struct Row {
        std::string pattern;
        bool ignoreCase;
        std::string haystack;
        std::size_t startLimit;
        std::size_t expected;
    };
    const std::size_t none = SubstringSearch::kNotFound;
    const Row rows[] = {
        {"%%EOF", true, "xx%%eof\n", 8, 2},
        {"%%EOF", false, "xx%%eof\n", 8, none},
        {"%%EOF", true, "%%%EOF", 6, 1},  // a partial match that shares a prefix
        {"aab", false, "aaab", 4, 1},     // border: restart after "aa" keeps one 'a'
        {"abab", false, "abaabab", 7, 3},
        {"PK\x05\x06", true, "zzpk\x05\x06", 6, 2},  // P and K in any case
        {"PK\x05\x06", true, "zzPk\x05\x07pK\x05\x06", 10, 6},
        {"\xFF\xD9", false, "\xFF\xFF\xD9", 3, 1},
        {"\xFF\xD9", false, "ab\xFF", 3, none},
        {"\xFF\xD9", false, "ab\xFF\xD9", 3, 2},      // starts before the limit, ends past it
        {"\xFF\xD9", false, "abc\xFF\xD9", 3, none},  // starts at the limit
        {"PROP", false, "xPROPx", 1, none},
        {"PowerPoint", false, "Power Powerpoint PowerPoint", 27, 17},
        {"Microsoft Publisher", false, "Microsoft Microsoft Publisher", 29, 10},
        {"MSWord", false, "", 0, none},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pattern + " in " + row.haystack);
        const SubstringSearch search(row.pattern, row.ignoreCase);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(row.haystack.data()),
                                                  row.haystack.size());
        EXPECT_EQ(search.find(bytes, row.startLimit), row.expected);
    }
}

TEST(SubstringSearch, FindsTheFirstMatchInLongRepetitiveData) {
    // Many near-misses of both letter cases before the one match.
    std::string haystack;
    for (int i = 0; i < 5000; ++i) {
        haystack += (i % 2 == 0) ? "pK\x05" : "Pk\x04";
    }
    haystack += "pk\x05\x06";
    const SubstringSearch search("PK\x05\x06", true);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(haystack.data()),
                                              haystack.size());
    EXPECT_EQ(search.find(bytes, bytes.size()), 15000u);
}

// Against a plain search, on bytes drawn from a small alphabet so that partial matches abound at
// every offset around the sixteen-byte blocks, for every limit near the ends.
TEST(SubstringSearch, AgreesWithAPlainSearchEverywhere) {
    std::uint32_t seed = 12345;
    std::string haystack(300, '\0');
    const char alphabet[] = {'%', 'e', 'E', 'O', 'o', 'F', 'f', 'P', 'k', 'K', '\x05', '\x06'};
    for (char& c : haystack) {
        seed = seed * 1103515245 + 12345;
        c = alphabet[(seed >> 16) % sizeof alphabet];
    }
    const auto fold = [](char c) {
        return static_cast<char>(filters::asciiLower(static_cast<std::uint8_t>(c)));
    };
    for (const auto& [pattern, ignoreCase] : {std::pair<std::string, bool>{"%%EOF", true},
                                              {"%E", false},
                                              {"PK\x05\x06", true},
                                              {"eO", true},
                                              {"kK", false}}) {
        const SubstringSearch search(pattern, ignoreCase);
        for (std::size_t from = 0; from < 40; ++from) {
            for (std::size_t size :
                 {std::size_t{0}, std::size_t{1}, std::size_t{17}, std::size_t{33}, haystack.size() - from}) {
                for (std::size_t limit : {std::size_t{1}, size / 2, size}) {
                    const std::string_view window(haystack.data() + from, size);
                    std::size_t expected = SubstringSearch::kNotFound;
                    for (std::size_t at = 0; at < limit && at + pattern.size() <= window.size(); ++at) {
                        bool same = true;
                        for (std::size_t k = 0; k < pattern.size() && same; ++k) {
                            same = ignoreCase ? fold(window[at + k]) == fold(pattern[k])
                                              : window[at + k] == pattern[k];
                        }
                        if (same) {
                            expected = at;
                            break;
                        }
                    }
                    const std::span<const std::uint8_t> bytes(
                        reinterpret_cast<const std::uint8_t*>(window.data()), window.size());
                    ASSERT_EQ(search.find(bytes, limit), expected)
                        << pattern << " from " << from << " size " << size;
                }
            }
        }
    }
}

}  // namespace
