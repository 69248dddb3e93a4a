// Fuzz target of the search's matchers: the input is split into a pattern and a text. The wildcard
// matcher runs on them as typed names; the content pattern is built from the pattern bytes (text or
// hex digits) and Boyer–Moore's answer is checked against a naive search of the same bytes; the hex
// viewer's layout is made of the text.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine/inspect/file_viewer.h"
#include "engine/inspect/search.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::size_t split = std::min<std::size_t>(data[1], size - 2);
    const std::string pattern(reinterpret_cast<const char*>(data + 2), split);
    const std::string text(reinterpret_cast<const char*>(data + 2 + split), size - 2 - split);

    (void)WildcardMatch(LowerAscii(pattern), LowerAscii(text));

    const bool isHex = (flags & 1) != 0;
    const bool ignoreCase = !isHex && (flags & 2) != 0;
    const std::vector<std::uint8_t> bytes = ContentPattern(pattern, isHex);
    if (bytes.size() > 255) {
        std::abort();
    }
    const BoyerMoore searcher(bytes, ignoreCase);
    const std::span<const std::uint8_t> haystack(data + 2 + split, size - 2 - split);
    const auto found = searcher.find(haystack);
    const auto same = [&](std::uint8_t a, std::uint8_t b) {
        return ignoreCase ? std::tolower(a) == std::tolower(b) : a == b;
    };
    const auto expected =
        bytes.empty() ? haystack.end()
                      : std::search(haystack.begin(), haystack.end(), bytes.begin(), bytes.end(), same);
    if (found.has_value() != (expected != haystack.end()) ||
        (found && *found != static_cast<std::size_t>(expected - haystack.begin()))) {
        std::abort();
    }

    const std::vector<std::uint8_t> shown(haystack.begin(),
                                          haystack.begin() + std::min<std::size_t>(haystack.size(), 512));
    (void)HexDump(shown, 1 + flags % 8, 1 + (flags >> 3) % 32);
    return 0;
}
