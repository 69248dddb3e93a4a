/*
 * Presents a byte stream to a filter set the way the deep scan's window does, builds unit-aligned
 * streams, and gathers each filter's results by extension. scanStream prepares the set, passes
 * every unit through feedLikeDeepScan into FeedAll, ends the scan, copies results, then prepares
 * again.
 */
#include "tests/filters/filter_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "engine/filters/type_filter_set.h"
#include "tests/support/test_support.h"

// The rating is cast to int so that a byte-sized value prints as a number, not a character.
void PrintTo(const FoundFile& file, std::ostream* out) {
    *out << "{start " << file.start << ", size " << file.size << ", rating " << static_cast<int>(file.rating);
    if (file.extension != nullptr) {
        *out << ", " << file.extension;
    }
    *out << "}";
}

namespace filters_test {

void feedLikeDeepScan(const Bytes& stream, const WindowOptions& options, const FeedFunction& feed) {
    const std::size_t granule = options.granuleBytes;
    const std::size_t stepBytes = granule * options.granulesPerStep;
    const std::uint64_t total = (stream.size() + granule - 1) / granule;
    // Three slots, then zeros so that the last granule of the middle slot still has
    // minTextFileSize bytes readable after its start.
    const auto guaranteed = static_cast<std::size_t>(std::max(0, options.minTextFileSize));
    // With 512-byte granules, 16 per step and minTextFileSize 800: lastStart is 15872, so the
    // window is max(24576, 16672) bytes.
    const std::size_t lastStart = stepBytes + stepBytes - granule;
    const std::size_t size = std::max(3 * stepBytes, lastStart + guaranteed);
    Bytes window(size, 0);
    std::uint8_t* slot1 = window.data() + stepBytes;
    std::uint8_t* slot2 = window.data() + 2 * stepBytes;

    std::uint64_t p = 0;
    std::uint64_t iteration = 0;
    bool previousRead = false;
    std::uint64_t previousFirst = 0;
    std::uint64_t previousCount = 0;
    // The loop runs one pass past the last granule: each pass feeds the step read on the pass
    // before.
    while (p <= total) {
        std::memmove(window.data(), slot1, 2 * stepBytes);
        ++iteration;
        std::uint64_t s = std::min<std::uint64_t>(options.granulesPerStep, total - p);
        bool read = false;
        std::memset(slot2, 0, stepBytes);
        // The extra pass reads nothing; it only shifts the last real step into the middle slot so
        // it can be fed.
        if (p == total) {
            s = 1;
        } else if (options.unreadUnits.count(p) == 0) {
            read = true;
            const std::size_t from = p * granule;
            const std::size_t length = std::min<std::size_t>(s * granule, stream.size() - from);
            std::memcpy(slot2, stream.data() + from, length);
        }
        const std::uint64_t first = p;
        p += s;
        // The first pass has no earlier step to feed.
        if (iteration > 1) {
            for (std::uint64_t g = 0; g < previousCount; ++g) {
                feed(previousFirst + g, previousRead ? slot1 + g * granule : nullptr, options.granuleBytes);
            }
        }
        previousRead = read;
        previousFirst = first;
        // A count of zero keeps the flush pass's own step from being fed.
        previousCount = first < total ? s : 0;
    }
}

std::uint64_t UnitStream::add(const Bytes& file) {
    const std::uint64_t start = unitCount();
    m_bytes.insert(m_bytes.end(), file.begin(), file.end());
    // Every file is padded to a unit boundary: a 700-byte file at 512-byte units gets 324 zero
    // bytes.
    const std::size_t rest = m_bytes.size() % m_unitBytes;
    if (rest != 0) {
        m_bytes.resize(m_bytes.size() + (m_unitBytes - rest), 0);
    }
    return start;
}

void UnitStream::addZeroUnits(std::uint64_t count) {
    m_bytes.resize(m_bytes.size() + count * m_unitBytes, 0);
}

ScanResults scanStream(CTypeFilterSet& set, const Bytes& stream, const WindowOptions& options) {
    set.PrepareAll();
    feedLikeDeepScan(stream, options, [&](std::uint64_t unit, const std::uint8_t* data, std::uint32_t n) {
        set.FeedAll(unit, data, n);
    });
    set.EndOfScanAll();
    ScanResults results;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        results[set.At(i)->GetExtension()] = set.At(i)->GetResults();
    }
    // The results were copied out first, so resetting the set here cannot change them.
    set.PrepareAll();
    return results;
}

ScanResults scanStream(const Bytes& stream, const WindowOptions& options) {
    CTypeFilterSet set(options.minTextFileSize);
    return scanStream(set, stream, options);
}

Bytes sampleFile(const std::string& name) {
    const Bytes bytes = testing_support::readFileBytes(testing_support::fixturePath("filters/" + name));
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

}  // namespace filters_test
