// Search among found files: the wildcard, size and date rules, the Boyer–Moore content check against a
// naive oracle, result names, and searches on FAT, NTFS and recycle-bin images made by the real tools.

#include "engine/inspect/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "engine/content/ntfs_data.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

// Each case passes both pattern and name through LowerAscii before WildcardMatch, so case is
// ignored only because the test lowers both sides. The match is anchored at both ends: a pattern
// must consume the whole name, not a part of it.
TEST(SearchWildcard, PatternsMatchWholeLowerCasedNames) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // Worked case: "report?.doc" against "report10.doc" fails because "?" takes exactly the "1",
    // and ".doc" must then match "0.doc", which it cannot. "*x" against "xxxy" fails for the same
    // reason: the name must end in "x".
    const Case cases[] = {
        {"*.JPG", "photo.jpg", true},  // both sides lower-cased by the caller
        {"report?.doc", "report1.doc", true},
        {"report?.doc", "report10.doc", false},
        {"[!a-c]*", "apple.txt", false},
        {"[!a-c]*", "banana.txt", false},
        {"[!a-c]*", "cherry.txt", false},
        {"[!a-c]*", "date.txt", true},
        {"*", "", true},
        {"***", "abc", true},  // several stars act as one
        {"?", "", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyyca", false},
        {"*x", "xxxy", false},
        {"?.txt", "照.txt", true},  // one character, not one byte
        {"[]]x", "]x", true},       // "]" right after "[" is a member
        {"[!]]x", "]x", false},     // and right after "[!"
        {"[!]]x", "ax", true},
        {"[a-]", "-", true},  // "-" before "]" is no range
        {"[a-]", "a", true},
        {"[a-]", "b", false},
        {"[z-a]", "m", false},  // a range needs its lower bound first
        {"[0-9][0-9]", "42", true},
        {"[abc", "[abc", true},  // an unclosed "[" is an ordinary character
        {"[abc", "a", false},
    };
    for (const auto& c : cases) {
        // The trace names the failing pair, since every case runs inside one test.
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(WildcardMatch(LowerAscii(c.pattern), LowerAscii(c.name)), c.matches);
    }
}

// The name has no "b", so the pattern can never match. A matcher that retried every placement of
// every star would take an enormous time on 4000 characters. The test is named for speed, so such
// a matcher would show up as a hang rather than as a wrong answer.
TEST(SearchWildcard, LongNamesWithManyStarsStayFast) {
    const std::string name(4000, 'a');
    const std::string pattern = std::string(200, '*') + "a*a*a*a*a*a*a*b";
    EXPECT_FALSE(WildcardMatch(pattern, name));
}

// The cases pin the boundary. "At least" admits only sizes above the limit, so 10240 fails and
// 10241 passes. "At most" admits the limit itself, so 10240 passes and 10241 fails. The exact
// limit therefore belongs to "at most" only.
TEST(SearchCriteriaRules, SizeBoundsAtExactly10240Bytes) {
    FileEntry entry;
    entry.name = "a.bin";
    SearchCriteria criteria;
    criteria.sizeEnabled = true;
    criteria.sizeLimit = 10 * 1024;
    struct Case {
        bool atLeast;
        std::uint64_t size;
        bool matches;
    };
    for (const Case c : {Case{true, 10240, false}, Case{true, 10241, true}, Case{false, 10240, true},
                         Case{false, 10241, false}}) {
        SCOPED_TRACE(std::to_string(c.size) + (c.atLeast ? " at least" : " at most"));
        criteria.sizeAtLeast = c.atLeast;
        entry.size = c.size;
        // The pattern "*" accepts "a.bin", so only the size rule can reject the entry.
        EXPECT_EQ(MatchesNameSizeDate(entry, criteria, "*"), c.matches);
    }
}

// Both sides are reduced to local wall-clock seconds, DosLocalSeconds for the entry and
// CivilSeconds for the bounds, with no zone offset applied to either. The range is inclusive at
// both ends.
TEST(SearchCriteriaRules, DatesCompareAsTypedLocalTimes) {
    // DOS 0/0 carries over to 30 November 1979, 00:00 (a FAT entry; NTFS record entries compare by
    // their record's time).
    EXPECT_EQ(DosLocalSeconds(0, 0), CivilSeconds({1979, 11, 30, 0, 0, 0}));
    FileEntry entry;
    entry.name = "a.txt";
    entry.source = kSourceFat;
    // The DOS date keeps the years since 1980 in bits 9-15, the month in bits 5-8 and the day in
    // bits 0-4. So 43<<9 | 11<<5 | 14 is 14 November 2023.
    entry.dosDate = static_cast<std::uint16_t>(((2023 - 1980) << 9) | (11 << 5) | 14);
    // The DOS time keeps the hour in bits 11-15, the minute in bits 5-10, and the seconds halved
    // in bits 0-4. So the stored 10 means 20 seconds.
    entry.dosTime = static_cast<std::uint16_t>((22 << 11) | (13 << 5) | 10);  // 22:13:20
    SearchCriteria criteria;
    criteria.dateEnabled = true;
    struct Case {
        platform::CivilTime from, to;
        bool matches;
    };
    // The second and third cases place a bound one second past the stamp on either side, which
    // shows that whole-second precision decides the match.
    const Case cases[] = {
        {{2023, 11, 14, 22, 13, 20}, {2023, 11, 14, 22, 13, 20}, true},  // bounds included
        {{2023, 11, 14, 22, 13, 21}, {2023, 11, 15, 0, 0, 0}, false},
        {{2023, 11, 14, 0, 0, 0}, {2023, 11, 14, 22, 13, 19}, false},
        {{2023, 11, 14, 14, 13, 20}, {2023, 11, 14, 14, 13, 20}, false},  // no shift by a zone offset
    };
    // One criteria object is reused across cases; only the two bounds change, and dateEnabled
    // stays on.
    for (const auto& c : cases) {
        criteria.dateFrom = c.from;
        criteria.dateTo = c.to;
        EXPECT_EQ(MatchesNameSizeDate(entry, criteria, "*"), c.matches);
    }
    // A zero DOS stamp is still treated as a real date, 30 November 1979, so a one-instant range
    // on that day finds it. The NtfsTimes test below shows a different outcome for an NTFS time of
    // 0.
    entry.dosDate = entry.dosTime = 0;
    criteria.dateFrom = {1979, 11, 30, 0, 0, 0};
    criteria.dateTo = {1979, 11, 30, 0, 0, 0};
    EXPECT_TRUE(MatchesNameSizeDate(entry, criteria, "*"));
}

// In hex mode each pair of digits makes one byte, and an odd final digit makes a byte by itself:
// "4d5" gives 0x4D then 0x05. Both modes cap the pattern at 255 bytes. 600 hex digits would give
// 300 bytes, and 300 text characters would also give 300, yet each is cut to 255.
TEST(SearchContent, HexDigitsPairUpWithAnOddLastDigitAlone) {
    EXPECT_EQ(ContentPattern("4D5A", true), (std::vector<std::uint8_t>{0x4D, 0x5A}));
    EXPECT_EQ(ContentPattern("4d5", true), (std::vector<std::uint8_t>{0x4D, 0x05}));
    EXPECT_EQ(ContentPattern(std::string(600, 'f'), true).size(), 255u);
    EXPECT_EQ(ContentPattern(std::string(300, 'x'), false).size(), 255u);
}

// BoyerMoore::find is checked against std::search over 3000 random texts and patterns. The fixed
// seed 7 replays the same inputs on every run, so the round number in a failure message reproduces
// the failing case.
TEST(SearchContent, BoyerMooreAgreesWithANaiveSearch) {
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        // A small alphabet makes partial matches, and so the good-suffix shifts, frequent.
        const char* alphabet = "abAB";
        // random() % 200 can be 0, so empty texts are covered; find must then report no match.
        std::vector<std::uint8_t> text(random() % 200);
        // The pattern length is 1 to 8, never empty.
        std::vector<std::uint8_t> pattern(1 + random() % 8);
        for (auto& b : text) {
            b = static_cast<std::uint8_t>(alphabet[random() % 4]);
        }
        for (auto& b : pattern) {
            b = static_cast<std::uint8_t>(alphabet[random() % 4]);
        }
        // Odd rounds ignore case. With only ASCII letters in the alphabet, folding each byte with
        // std::tolower is enough for the oracle.
        const bool ignoreCase = round % 2 == 1;
        const auto fold = [&](std::uint8_t a, std::uint8_t b) {
            return ignoreCase ? std::tolower(a) == std::tolower(b) : a == b;
        };
        // std::search returns the first occurrence, so BoyerMoore must report the leftmost match,
        // not just any match.
        const auto expected = std::search(text.begin(), text.end(), pattern.begin(), pattern.end(), fold);
        const auto found = BoyerMoore(pattern, ignoreCase).find(text);
        ASSERT_EQ(found.has_value(), expected != text.end()) << round;
        if (found) {
            ASSERT_EQ(*found, static_cast<std::size_t>(expected - text.begin())) << round;
        }
    }
}

// NextName picks the smallest n whose "Search(n)" is not stored. After Search(1) is dropped while
// Search(2) stays, 1 is free again. Once 1 and 2 are both stored, the next name is Search(3).
TEST(SearchResultsNames, SmallestFreeNumberIsReused) {
    SearchResults searches;
    EXPECT_EQ(searches.NextName(), "Search(1)");
    searches.Store("Search(1)", "C:", std::make_unique<FileTable>());
    EXPECT_EQ(searches.NextName(), "Search(2)");
    searches.Store("Search(2)", "C:", std::make_unique<FileTable>());
    searches.Drop("Search(1)");
    EXPECT_EQ(searches.NextName(), "Search(1)");
    searches.Store("Search(1)", "C:", std::make_unique<FileTable>());
    EXPECT_EQ(searches.NextName(), "Search(3)");
}

// scan attaches an image and builds its file list as drive C:. search runs one search, turns the
// result's entry ids into tree paths, and drops the stored result. m_checksum lets a test confirm
// that searching never changed the image file.
class SearchOnImages : public testing_support::EngineTest {
protected:
    void scan(const std::string& image) {
        m_image = image;
        m_checksum = testing_support::fileChecksum(image);
        // An ASSERT failure here ends only scan. The calling test goes on, but it is already
        // marked failed.
        ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        testing_support::ScriptedProgress progress;
        // The third argument is false here. The deep-scan test below passes true to find files on
        // a reformatted volume.
        ASSERT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
    }

    // The tree paths of the results of one search, in the order found.
    std::vector<std::string> search(SearchCriteria criteria, unsigned cancelAfter = 0) {
        // The count is the number of progress steps after which ScriptedProgress reports a cancel.
        // Every search meant to finish uses the default 0.
        testing_support::ScriptedProgress progress(cancelAfter);
        std::string name;
        // RunSearch writes the name it stored the result under into name. For an invalid drive or
        // path nothing is stored, so Find returns null and an empty list comes back.
        m_status = RunSearch(m_list, m_searches, criteria, progress, name);
        // rangeHigh is the upper end of the progress range the search set; the FAT test compares
        // it with the table size.
        m_progressHigh = progress.rangeHigh;
        std::vector<std::string> found;
        SearchResult* result = m_searches.Find(name);
        if (result == nullptr) {
            return found;
        }
        FileTable& table = *m_list.GetFileTable("C:");
        std::map<std::uint64_t, std::string> paths;
        // The id-to-path map covers the whole drive table, because the result table holds only
        // ids. Its root's children are the matches, in the order found.
        forEachEntry(table, [&](const std::string& path, FileEntry& entry) { paths[entry.id] = path; });
        for (std::uint64_t id : result->table->Lookup(kRootId).children) {
            // Through operator[], an id missing from the drive table would come back as an empty
            // path rather than be skipped.
            found.push_back(paths[id]);
        }
        // Dropping the result frees its name, so each search in a test is stored under a fresh
        // lowest number.
        m_searches.Drop(name);
        return found;
    }

    static SearchCriteria text(const std::string& content, bool matchCase = false) {
        SearchCriteria criteria;
        criteria.folder = "C:\\";
        criteria.contentText = content;
        criteria.matchCase = matchCase;
        return criteria;
    }

    static bool has(const std::vector<std::string>& found, const std::string& path) {
        return std::find(found.begin(), found.end(), path) != found.end();
    }

    std::string m_image;
    std::uint64_t m_checksum = 0;
    testing_support::RecordingDialogs m_dialogs;
    // m_list takes a reference to m_dialogs, which is declared above and so is constructed first.
    CFileList m_list{m_dialogs};
    SearchResults m_searches;
    SearchStatus m_status = SearchStatus::kDone;
    std::uint32_t m_progressHigh = 0;
};

TEST_F(SearchOnImages, FatContentAcrossClustersInTheLastFullClusterAndHex) {
    scan(fixturePath("search_fat16.img"));
    // Starts 6 bytes before the first cluster's end.
    EXPECT_EQ(search(text("NEEDLE-ACROSS-THE-EDGE", true)), std::vector<std::string>{"/Texts/Cross.txt"});
    // With matchCase on, the lower-case needle misses the upper-case bytes; without it the same
    // needle matches.
    EXPECT_EQ(search(text("needle-across-the-edge", true)), std::vector<std::string>{});
    EXPECT_EQ(search(text("needle-across-the-edge")), std::vector<std::string>{"/Texts/Cross.txt"});
    // The file is two full clusters: the last one is searched whole.
    EXPECT_EQ(search(text("TAIL-MARKER-IN-LAST0123456789")), std::vector<std::string>{"/Texts/Full.txt"});
    SearchCriteria hex = text("4D5A");
    hex.contentIsHex = true;
    EXPECT_TRUE(has(search(hex), "/Bin/Program.exe"));
    // Bytes past the size in the last cluster are not the file's.
    const auto five = readFileBytes(fixturePath("search_five.orig"));
    // The needle is the original file's last 12 bytes, with case kept, so it is found only if the
    // partial last cluster is read up to the recorded size.
    EXPECT_TRUE(has(search(text(std::string(five.end() - 12, five.end()), true)), "/Texts/Five.bin"));
    // Progress counts one step per table entry, folders included, so the range ends at the table's
    // size.
    EXPECT_EQ(m_progressHigh, m_list.GetFileTable("C:")->size());
    // The image's checksum is unchanged after every search above.
    EXPECT_EQ(testing_support::fileChecksum(m_image), m_checksum);
}

// "SIZE*.BIN" finds lower-case names, so name matching ignores case here too. With the same 10 KiB
// limit, "at least" and "at most" each pick exactly one of the two files.
TEST_F(SearchOnImages, FolderSizeAndNameCriteria) {
    scan(fixturePath("search_fat16.img"));
    SearchCriteria criteria;
    criteria.folder = "C:\\Bin";  // the missing trailing "\" is added
    criteria.pattern = "SIZE*.BIN";
    criteria.sizeEnabled = true;
    criteria.sizeLimit = 10 * 1024;
    criteria.sizeAtLeast = true;
    EXPECT_EQ(search(criteria), std::vector<std::string>{"/Bin/Size10k1.bin"});
    criteria.sizeAtLeast = false;
    EXPECT_EQ(search(criteria), std::vector<std::string>{"/Bin/Size10k.bin"});

    // A drive not in the list gives kInvalidDrive; a missing folder on a known drive gives
    // kInvalidPath. Each failure shows one message through m_dialogs, in that order.
    criteria.folder = "Q:\\";
    EXPECT_TRUE(search(criteria).empty());
    EXPECT_EQ(m_status, SearchStatus::kInvalidDrive);
    criteria.folder = "C:\\Nowhere\\";
    EXPECT_TRUE(search(criteria).empty());
    EXPECT_EQ(m_status, SearchStatus::kInvalidPath);
    EXPECT_EQ(m_dialogs.messages, (std::vector<std::string>{"驱动器无效", "路径无效"}));
    EXPECT_TRUE(m_searches.all().empty());  // neither made a node
}

TEST_F(SearchOnImages, CancelKeepsWhatWasFound) {
    scan(fixturePath("search_fat16.img"));
    SearchCriteria all;
    all.folder = "C:\\";
    // With only the folder set there is no name, size, date or content rule, and this image yields
    // eight results.
    const auto everything = search(all);
    ASSERT_EQ(everything.size(), 8u);
    // Folders count as visited entries too: /Texts and its three files, then the cancel.
    const auto partial = search(all, 4);
    // A cancelled search still stores its result, because search() could look it up and list the
    // files found so far.
    EXPECT_EQ(m_status, SearchStatus::kCancelled);
    EXPECT_EQ(partial, (std::vector<std::string>{"/Texts/Cross.txt", "/Texts/Full.txt"}));
}

TEST_F(SearchOnImages, NtfsAcrossRunsResidentAndCompressed) {
    scan(fixturePath("recover_ntfs.img"));
    FileTable& table = *m_list.GetFileTable("C:");
    FileEntry* fragmented = findEntryByPath(table, "/Data/fragmented.bin");
    ASSERT_NE(fragmented, nullptr);
    NtfsDataStream stream;
    ASSERT_EQ(ReadNtfsDataStream(fragmented->device, fragmented->id, stream), DataStreamStatus::kOk);
    ASSERT_GE(stream.runs.size(), 2u);
    const NtfsRun& first = stream.runs[0];
    // The second run must not begin at the cluster where the first ends; otherwise the two runs
    // would form one contiguous extent and the needle would not test the jump between runs.
    ASSERT_NE(stream.runs[1].lcn, first.lcn + static_cast<std::int64_t>(first.length));  // a real fragment
    // Eight bytes that start in the first run's last cluster and end in the second run's first.
    const auto original = readFileBytes(fixturePath("recover_fragmented.orig"));
    // edge is the byte offset where the first run ends, taking 4096-byte clusters. Bytes edge-4
    // through edge+3 become 16 upper-case hex digits, which is 8 bytes.
    const std::size_t edge = first.length * 4096;
    std::string digits;
    for (std::size_t i = edge - 4; i < edge + 4; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", original[i]);
        digits += pair;
    }
    SearchCriteria hex = text(digits);
    hex.contentIsHex = true;
    EXPECT_EQ(search(hex), std::vector<std::string>{"/Data/fragmented.bin"});

    // A compressed file is never matched, not even by its first literal bytes.
    const auto compressed = readFileBytes(fixturePath("recover_compressed.orig"));
    // The needle is the original's first 40 bytes, with case kept.
    EXPECT_FALSE(has(search(text(std::string(compressed.begin(), compressed.begin() + 40), true)),
                     "/Packed/compressed.txt"));
    EXPECT_EQ(testing_support::fileChecksum(m_image), m_checksum);
}

TEST_F(SearchOnImages, NtfsResidentValueIsSearched) {
    scan(fixturePath("ntfs.img"));
    FileEntry* small = findEntryByPath(*m_list.GetFileTable("C:"), "/Docs/deleted small.txt");
    ASSERT_NE(small, nullptr);
    NtfsDataStream stream;
    ASSERT_EQ(ReadNtfsDataStream(small->device, small->id, stream), DataStreamStatus::kOk);
    ASSERT_TRUE(stream.resident);
    // The needle is the last 20 bytes of the value stored inside the MFT record itself.
    const std::string tail(stream.residentValue.end() - 20, stream.residentValue.end());
    EXPECT_TRUE(has(search(text(tail, true)), "/Docs/deleted small.txt"));
}

TEST_F(SearchOnImages, RecycleBinEntriesAreSearchedInTheirLiveFiles) {
    // Their ids are no MFT record numbers: the content must come from the live file.
    for (const char* image : {"recycle_ntfs.img", "recycle_fat.img"}) {
        SCOPED_TRACE(image);
        // Each image is scanned as C:, so the catalogue and the file list are emptied before each
        // one, leaving only the current image attached.
        platform::DriveCatalogue::instance().clear();
        m_list.ClearAll();
        scan(fixturePath(image));
        const auto report = readFileBytes(fixturePath("recycle_report.orig"));
        ASSERT_GT(report.size(), 2100u);
        // A 60-byte needle taken from bytes 2000 to 2059 of the original.
        const std::string middle(report.begin() + 2000, report.begin() + 2060);
        EXPECT_TRUE(has(search(text(middle, true)), "/Docs/report.txt"));
    }
}

TEST_F(SearchOnImages, DeepScanResultsAreSearchedInTheirOwnClusters) {
    // Their ids are no MFT record numbers either: a reformatted NTFS volume, deep-scanned.
    const std::string image = fixturePath("deep_ntfs.img");
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
    testing_support::ScriptedProgress progress;
    // true selects the deep scan, whose results are entries recovered from clusters rather than
    // from a directory tree.
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 0, 0));
    const auto bmp = readFileBytes(fixturePath("filters/photo.bmp"));
    ASSERT_GT(bmp.size(), 30064u);
    std::string digits;
    // 64 bytes from offset 30000 become 128 lower-case hex digits, which also shows that hex
    // parsing accepts lower case.
    for (std::size_t i = 30000; i < 30064; ++i) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", bmp[i]);
        digits += pair;
    }
    SearchCriteria hex = text(digits);
    hex.contentIsHex = true;
    const auto found = search(hex);
    // Exactly one recovered file under that folder must contain the needle; the found paths are
    // printed if not.
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [](const std::string& path) { return path.starts_with("/BMP 图像/file"); }),
              1)
        << ::testing::PrintToString(found);
}

}  // namespace

// NTFS entries show, sort and search by $STANDARD_INFORMATION's last write (old.txt: 2001, while its
// file name still holds the day it was copied); a time of 0 is no time: an empty date cell, and no
// date range finds the entry.
TEST(NtfsTimes, TheListShowsAndSearchesTheFilesOwnLastWrite) {
    // This test sits outside the fixture, so it resets the catalogue, the volume facts cache and
    // the settings itself.
    platform::DriveCatalogue::instance().clear();
    platform::resetVolumeFactsCache();
    AppSettings() = Settings{};
    testing_support::RecordingDialogs dialogs;
    CFileList list(dialogs);
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(fixturePath("edge_times.img")));
    testing_support::ScriptedProgress progress;
    ASSERT_TRUE(list.BuildFileList("C:", progress, false, 0, 0));
    FileTable& table = *list.GetFileTable("C:");
    std::map<std::string, FileEntry*> byPath;
    forEachEntry(table, [&](const std::string& path, FileEntry& entry) { byPath[path] = &entry; });
    ASSERT_TRUE(byPath.contains("/old.txt"));
    ASSERT_TRUE(byPath.contains("/Zero"));
    // unixToLocal turns the instant into local civil time, and both sides are compared through
    // CivilSeconds.
    const auto written = platform::unixToLocal(978307200);  // 2001-01-01 00:00:00 UTC
    ASSERT_TRUE(written.has_value());
    const auto shown = ModifiedTime(*byPath["/old.txt"]);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(CivilSeconds(*shown), CivilSeconds(*written));
    EXPECT_EQ(DateText(*byPath["/Zero"]), "");
    EXPECT_FALSE(ModifiedTime(*byPath["/Zero"]).has_value());

    SearchResults searches;
    struct Case {
        const char* name;
        platform::CivilTime from, to;
        bool found;
    };
    // The second case shows that an NTFS entry is not given the DOS zero date. The third shows
    // that a time of 0 fails even the widest range.
    const Case cases[] = {
        {"old.txt", *written, *written, true},
        {"old.txt", {1979, 11, 30, 0, 0, 0}, {1979, 11, 30, 0, 0, 0}, false},  // not a DOS 0/0
        {"Zero", {1601, 1, 1, 0, 0, 0}, {9999, 12, 31, 23, 59, 59}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SearchCriteria criteria;
        criteria.folder = "C:\\";
        criteria.pattern = c.name;
        criteria.dateEnabled = true;
        criteria.dateFrom = c.from;
        criteria.dateTo = c.to;
        std::string name;
        // RunSearch returns kDone even when nothing matches; a case finds the entry only if a
        // result exists with at least one child.
        ASSERT_EQ(RunSearch(list, searches, criteria, progress, name), SearchStatus::kDone);
        SearchResult* result = searches.Find(name);
        EXPECT_EQ(result != nullptr && !result->table->Lookup(kRootId).children.empty(), c.found);
        // The result is dropped only when one was stored.
        if (result != nullptr) {
            searches.Drop(name);
        }
    }
    // The catalogue is cleared so later tests do not see edge_times.img still attached.
    platform::DriveCatalogue::instance().clear();
}
