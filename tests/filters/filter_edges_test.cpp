// Files whose layout the carving filters once got wrong, made by real tools
// (tests/fixtures/build_filter_edges.sh): DVD video that repeats its system header in every navigation
// pack, WAV written into a pipe, and text that a 7z archive holds as it is.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/filters/filter_test_support.h"
#include "tests/support/test_support.h"

namespace {

using filters_test::Bytes;
using filters_test::UnitStream;
using filters_test::WindowOptions;

Bytes edgeFile(const std::string& name) {
    const Bytes bytes = testing_support::readFileBytes(testing_support::fixturePath("filter_edges/" + name));
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

filters_test::ScanResults scan(const UnitStream& stream, std::uint32_t unit,
                               std::set<std::uint64_t> unread = {}) {
    WindowOptions layout{unit, 1};
    layout.unreadUnits = std::move(unread);
    return filters_test::scanStream(stream.bytes(), layout);
}

TEST(FilterEdges, DvdVideoIsOneFileAndTheNextStreamStillStartsAnother) {
    for (const char* name : {"dvd.vob", "vob.vob"}) {
        const Bytes video = edgeFile(name);
        for (std::uint32_t unit : {512u, 2048u, 4096u}) {
            SCOPED_TRACE(testing::Message() << name << ", " << unit);
            // Two copies back to back: every navigation pack of the first lies where its next pack is
            // due and carries on; the second copy's first pack starts its clock over, a new file.
            UnitStream stream(unit);
            stream.addZeroUnits(1);
            const std::uint64_t first = stream.add(video);
            const std::uint64_t second = stream.add(video);
            stream.addZeroUnits(2);
            EXPECT_EQ(scan(stream, unit).at(".mpg"),
                      (FoundFileList{{first, video.size(), 3}, {second, video.size(), 3}}));
        }
    }
}

TEST(FilterEdges, StreamedWavRunsOnThroughItsData) {
    const Bytes wav = edgeFile("streamed.wav");
    ASSERT_EQ(filters_test::Bytes(wav.begin() + 4, wav.begin() + 8), Bytes(4, 0xFF));
    const Bytes tone = filters_test::sampleFile("tone.wav");
    for (std::uint32_t unit : {512u, 4096u}) {
        SCOPED_TRACE(unit);
        const std::uint64_t units = (wav.size() + unit - 1) / unit;
        // To the first unit of zeros: the data's last unit is taken whole (its end is not known).
        UnitStream alone(unit);
        alone.addZeroUnits(1);
        alone.add(wav);
        alone.addZeroUnits(2);
        EXPECT_EQ(scan(alone, unit).at(".wav"), (FoundFileList{{1, units * unit, 3}}));
        // Cut by the next WAV, which keeps its own size.
        UnitStream followed(unit);
        followed.add(wav);
        const std::uint64_t next = followed.add(tone);
        followed.addZeroUnits(1);
        EXPECT_EQ(scan(followed, unit).at(".wav"),
                  (FoundFileList{{0, units * unit, 3}, {next, tone.size(), 3}}));
        // Ended by a unit in use.
        EXPECT_EQ(scan(alone, unit, {3}).at(".wav"), (FoundFileList{{1, 2 * unit, 3}}));
    }
}

TEST(FilterEdges, TextStoredInA7zArchiveIsTheArchives) {
    const Bytes archive = edgeFile("stored.7z");
    const Bytes text = edgeFile("stored.txt");
    UnitStream stream(512);
    stream.add(archive);
    const std::uint64_t alone = stream.add(text);
    stream.addZeroUnits(1);
    const auto found = scan(stream, 512);
    EXPECT_EQ(found.at(".7z"), (FoundFileList{{0, archive.size(), 3}}));
    // The same text outside the archive is a text file.
    EXPECT_EQ(found.at(".txt"), (FoundFileList{{alone, text.size(), 3}}));
}

}  // namespace
