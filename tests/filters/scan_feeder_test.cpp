// The test feeder itself: every unit is fed once, in order, with the following unit (or zeros) and
// MinTextFileSize bytes readable after it, and unread steps arrive as null units.

#include <gtest/gtest.h>

#include <cstring>

#include "tests/filters/filter_test_support.h"

namespace {

using filters_test::Bytes;
using filters_test::WindowOptions;

TEST(ScanFeeder, FeedsEveryUnitOnceWithLookAhead) {
    struct Row {
        std::uint32_t granule;
        std::uint32_t perStep;
        std::uint64_t units;
        std::int32_t minText;
    };
    // 40 sectors in steps of 16 feed 16, 16 and 8; a one-unit stream is fed on the final pass.
    const Row rows[] = {
        {512, 1, 7, 800}, {512, 16, 40, 800}, {4096, 1, 1, 800}, {4096, 16, 33, 800}, {512, 1, 5, 5000}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message()
                     << row.granule << " x " << row.perStep << ", " << row.units << " units");
        Bytes stream(row.units * row.granule);
        for (std::size_t i = 0; i < stream.size(); ++i) {
            stream[i] = static_cast<std::uint8_t>(i / row.granule + 1);
        }
        WindowOptions options{row.granule, row.perStep, {}, row.minText};
        std::uint64_t expected = 0;
        filters_test::feedLikeDeepScan(
            stream, options, [&](std::uint64_t unit, const std::uint8_t* data, std::uint32_t n) {
                ASSERT_EQ(unit, expected++);
                ASSERT_EQ(n, row.granule);
                ASSERT_NE(data, nullptr);
                EXPECT_EQ(std::memcmp(data, stream.data() + unit * n, n), 0);
                // Readable: the unit's own step from the unit on, the next step, then zeros up to
                // MinTextFileSize bytes (the window reads one step ahead, no more).
                const std::size_t inWindow = (2 * row.perStep - unit % row.perStep) * std::size_t{n};
                const std::size_t readable =
                    std::max<std::size_t>(inWindow, static_cast<std::size_t>(row.minText));
                for (std::size_t i = n; i < readable; ++i) {
                    const std::size_t at = unit * n + i;
                    ASSERT_EQ(data[i], i < inWindow && at < stream.size() ? stream[at] : 0) << "offset " << i;
                }
            });
        EXPECT_EQ(expected, row.units);
    }
}

TEST(ScanFeeder, UnreadUnitsAreNullAndZeroInTheLookAhead) {
    Bytes stream(6 * 512, 0xAA);
    WindowOptions options{512, 1, {2, 3}, 800};
    std::vector<bool> wasNull;
    filters_test::feedLikeDeepScan(stream, options,
                                   [&](std::uint64_t unit, const std::uint8_t* data, std::uint32_t n) {
                                       wasNull.push_back(data == nullptr);
                                       if (unit == 1) {
                                           EXPECT_EQ(data[n], 0);  // unit 2 was not read
                                       }
                                       if (unit == 4) {
                                           EXPECT_EQ(data[0], 0xAA);
                                       }
                                   });
    EXPECT_EQ(wasNull, (std::vector<bool>{false, false, true, true, false, false}));
}

}  // namespace
