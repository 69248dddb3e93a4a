// The filters' substring search: matches with and without letter case, borders of the pattern
// (where a naive restart would miss), and matches that straddle the search limit into the look-ahead.

#include "engine/filters/byte_search.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
