// Text and time conversions of names and timestamps read from disk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/time.h"

using namespace platform;

TEST(Text, Utf16LeNamesWithDamagedSurrogates) {
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::string expected;
    };
    // Bytes are little-endian UTF-16 units: {0x3D, 0xD8, 0x00, 0xDE} gives units D83D then DE00, a
    // pair joined into one four-byte UTF-8 character, while a surrogate without its partner
    // becomes U+FFFD (EF BF BD).
    const std::vector<Row> rows = {
        {"ascii", {'a', 0, '.', 0, 't', 0}, "a.t"},
        {"chinese", {0x67, 0x71, 0x47, 0x72}, "照片"},
        {"surrogate pair", {0x3D, 0xD8, 0x00, 0xDE}, "\xF0\x9F\x98\x80"},
        {"lone high surrogate", {0x3D, 0xD8, 'x', 0}, "\xEF\xBF\xBDx"},
        {"lone low surrogate", {0x00, 0xDE}, "\xEF\xBF\xBD"},
        {"odd trailing byte ignored", {'a', 0, 'b'}, "a"},
        {"empty", {}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(utf16leToUtf8(row.bytes), row.expected);
    }
    EXPECT_EQ(utf16ToUtf8(utf8ToUtf16("假期 照片.jpg \xF0\x9F\x98\x80")), "假期 照片.jpg \xF0\x9F\x98\x80");
    EXPECT_EQ(utf8ToUtf16("\xFF"), u"\xFFFD");
}

TEST(Text, OemShortNamesFollowTheCodePage) {
    // Assumes the OEM code page starts as CP936; the test sets it back at the end so later tests
    // see the same state.
    ASSERT_EQ(oemCodePage(), "CP936");
    const std::vector<std::uint8_t> gbk = {0xD5, 0xD5, 0xC6, 0xAC, '.', 'J', 'P', 'G'};
    EXPECT_EQ(oemToUtf8(gbk), "照片.JPG");
    // A lead byte without its trail byte cannot be converted: it is replaced, the rest kept.
    EXPECT_EQ(oemToUtf8(std::vector<std::uint8_t>{'A', 0xD5}), "A\xEF\xBF\xBD");
    EXPECT_EQ(utf8ToOem("照片"), std::string("\xD5\xD5\xC6\xAC"));

    ASSERT_TRUE(setOemCodePage("CP850"));
    EXPECT_EQ(oemToUtf8(std::vector<std::uint8_t>{0x82}), "é");
    // A rejected name leaves the code page that was set before it in place.
    EXPECT_FALSE(setOemCodePage("NO-SUCH-CODEPAGE"));
    EXPECT_EQ(oemCodePage(), "CP850");
    ASSERT_TRUE(setOemCodePage("CP936"));
}

// DOS dates pack years since 1980 in bits 9 to 15, month in bits 5 to 8 and day in bits 0 to 4;
// times pack hours in bits 11 to 15, minutes in bits 5 to 10 and seconds halved in bits 0 to 4, so
// year 43 with seconds field 10 reads 2023 and 20 s.
TEST(Time, DosDateAndTime) {
    struct Row {
        std::uint16_t date;
        std::uint16_t time;
        std::optional<CivilTime> expected;
    };
    const std::vector<Row> rows = {
        {(43 << 9) | (11 << 5) | 14, (22 << 11) | (13 << 5) | 10, CivilTime{2023, 11, 14, 22, 13, 20}},
        {(0 << 9) | (1 << 5) | 1, 0, CivilTime{1980, 1, 1, 0, 0, 0}},
        {(44 << 9) | (2 << 5) | 29, 0, CivilTime{2024, 2, 29, 0, 0, 0}},
        {(43 << 9) | (2 << 5) | 29, 0, std::nullopt},  // not a leap year
        {(43 << 9) | (0 << 5) | 1, 0, std::nullopt},   // month 0
        {(43 << 9) | (13 << 5) | 1, 0, std::nullopt},
        {(43 << 9) | (1 << 5) | 0, 0, std::nullopt},  // day 0
        {(43 << 9) | (1 << 5) | 1, (24 << 11), std::nullopt},
        {(43 << 9) | (1 << 5) | 1, (23 << 11) | (60 << 5), std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.date);
        EXPECT_EQ(dosDateTime(row.date, row.time), row.expected);
    }
}

TEST(Time, FileTimesAndZones) {
    // 2023-11-14 22:13:20 UTC.
    const std::uint64_t fileTime = 133444736000000000ull;
    ASSERT_EQ(fileTimeToUnix(fileTime), 1700000000);
    EXPECT_EQ(unixToFileTime(1700000000), fileTime);
    EXPECT_EQ(unixToUtc(1700000000), (CivilTime{2023, 11, 14, 22, 13, 20}));
    EXPECT_EQ(fileTimeToUnix(0), std::nullopt);
    EXPECT_EQ(fileTimeToUnix(UINT64_MAX), std::nullopt);

    // In POSIX TZ syntax "CST-8" is UTC+8, so 22:13:20 UTC is 06:13:20 the next day; tzset makes
    // the C library reread TZ.
    setenv("TZ", "CST-8", 1);
    tzset();
    EXPECT_EQ(unixToLocal(1700000000), (CivilTime{2023, 11, 15, 6, 13, 20}));
    EXPECT_EQ(localToUnix(CivilTime{2023, 11, 15, 6, 13, 20}), 1700000000);
    unsetenv("TZ");
    tzset();
}
