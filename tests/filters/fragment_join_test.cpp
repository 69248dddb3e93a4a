// The structure checks of the gap carver (JPEG scans, PNG chunk CRCs, ZIP entry CRCs) on files made
// by real encoders, and the joiner on streams of units where those files are cut in two.

#include "engine/filters/fragment_join.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/filters/jpeg_check.h"
#include "tests/support/test_support.h"

using filters::CheckStep;
using filters::FragmentJoin;
using filters::FragmentJoiner;
using filters::FragmentKind;
using filters::StructureCheck;
using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands the file to a check in pieces of pieceBytes; the last step.
CheckStep walk(StructureCheck& check, const Bytes& bytes, std::size_t pieceBytes, std::size_t& at) {
    CheckStep step;
    for (at = 0; at < bytes.size(); at += pieceBytes) {
        step = check.take(bytes.data() + at, std::min(pieceBytes, bytes.size() - at));
        if (step.kind != CheckStep::kGoing) {
            at += step.offset;
            return step;
        }
    }
    at = bytes.size();
    return step;
}

struct Sample {
    const char* file;
    FragmentKind kind;
};

// Real encoders' files: ImageMagick's baseline and progressive JPEGs, a motion-JPEG frame, a PNG,
// zip's archive with a comment, and LibreOffice's ZIP-family documents.
const Sample kSamples[] = {
    {"filters/photo.jpg", FragmentKind::kJpeg},  {"filters/progressive.jpg", FragmentKind::kJpeg},
    {"split/baseline.jpg", FragmentKind::kJpeg}, {"split/progressive.jpg", FragmentKind::kJpeg},
    {"filters/screen.png", FragmentKind::kPng},  {"split/picture.png", FragmentKind::kPng},
    {"filters/archive.zip", FragmentKind::kZip}, {"split/archive.zip", FragmentKind::kZip},
    {"filters/report.docx", FragmentKind::kZip}, {"filters/sheet.xlsx", FragmentKind::kZip},
    {"filters/slides.odp", FragmentKind::kZip},  {"filters/book.epub", FragmentKind::kZip},
};

Bytes sample(const char* name) {
    return readFileBytes(fixturePath(name));
}

}  // namespace

TEST(StructureChecks, FollowWholeFilesToTheirExactEndInPiecesOfAnySize) {
    for (const Sample& s : kSamples) {
        const Bytes bytes = sample(s.file);
        for (std::size_t piece : {std::size_t{512}, std::size_t{4096}, std::size_t{1000}, bytes.size()}) {
            SCOPED_TRACE(std::string(s.file) + " in pieces of " + std::to_string(piece));
            ASSERT_EQ(FragmentJoiner::KindAt(bytes.data(), 16), s.kind);
            auto check = FragmentJoiner::MakeCheck(s.kind);
            std::size_t at = 0;
            const CheckStep step = walk(*check, bytes, piece, at);
            EXPECT_EQ(step.kind, CheckStep::kEnd);
            EXPECT_EQ(at, bytes.size());
        }
    }
}

// What a carver meets where a file was cut: other data in place of the rest. No check takes it for
// the file's rest or breaks before the cut; a JPEG's breaks soon after it, a PNG's or a ZIP archive's
// only at the CRC of the chunk or entry the cut fell in.
TEST(StructureChecks, NeverTakeOtherDataForTheirRest) {
    std::mt19937 random(7);
    for (const Sample& s : kSamples) {
        const Bytes bytes = sample(s.file);
        if (bytes.size() < 3 * 512) {
            continue;
        }
        for (std::size_t cut = 512; cut + 512 < bytes.size(); cut += bytes.size() / 5 / 512 * 512 + 512) {
            SCOPED_TRACE(std::string(s.file) + " cut at " + std::to_string(cut));
            Bytes mixed(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
            for (int i = 0; i < 65536; ++i) {
                mixed.push_back(static_cast<std::uint8_t>(random()));
            }
            auto check = FragmentJoiner::MakeCheck(s.kind);
            std::size_t at = 0;
            const CheckStep step = walk(*check, mixed, 512, at);
            EXPECT_NE(step.kind, CheckStep::kEnd);
            if (step.kind == CheckStep::kBroken) {
                EXPECT_GE(at, cut);
            }
            if (s.kind == FragmentKind::kJpeg) {
                EXPECT_EQ(step.kind, CheckStep::kBroken);
                EXPECT_LT(at, cut + 4096);
            }
        }
    }
}

// A copy taken between two pieces goes on exactly as the original would.
TEST(StructureChecks, ACloneGoesOnFromWhereItWasTaken) {
    for (const char* name : {"filters/progressive.jpg", "split/archive.zip", "filters/screen.png"}) {
        SCOPED_TRACE(name);
        const Bytes bytes = sample(name);
        auto check = FragmentJoiner::MakeCheck(FragmentJoiner::KindAt(bytes.data(), 16));
        const std::size_t half = bytes.size() / 2 / 512 * 512;
        ASSERT_EQ(check->take(bytes.data(), half).kind, CheckStep::kGoing);
        auto copy = check->clone();
        // The original wanders off into other data; the copy is not disturbed by it.
        const Bytes noise(4096, 0x5A);
        (void)check->take(noise.data(), noise.size());
        const CheckStep step = copy->take(bytes.data() + half, bytes.size() - half);
        EXPECT_EQ(step.kind, CheckStep::kEnd);
        EXPECT_EQ(half + step.offset, bytes.size());
    }
}

TEST(StructureChecks, JpegVariantsItCannotJudgeAreNotJudged) {
    Bytes bytes = sample("filters/photo.jpg");
    // The frame marker made an arithmetic-coded one (SOF9).
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
            bytes[i + 1] = 0xC9;
            break;
        }
    }
    filters::JpegCheck check;
    std::size_t at = 0;
    EXPECT_EQ(walk(check, bytes, 4096, at).kind, CheckStep::kUnsupported);
}

// A Huffman table with more codes of a length than the length has room for (those of lengths 3 and 4
// moved to length 2) breaks the check where it is defined; its codes are never written past the table.
TEST(StructureChecks, AJpegHuffmanTableThatOverflowsBreaks) {
    Bytes bytes = sample("filters/photo.jpg");
    std::size_t dht = 2;
    while (dht + 8 < bytes.size() && !(bytes[dht] == 0xFF && bytes[dht + 1] == 0xC4)) {
        ++dht;
    }
    ASSERT_LT(dht + 8, bytes.size());
    const std::size_t counts = dht + 4 + 1;  // after the marker, the length and the class and id
    bytes[counts + 1] = static_cast<std::uint8_t>(bytes[counts + 1] + bytes[counts + 2] + bytes[counts + 3]);
    bytes[counts + 2] = bytes[counts + 3] = 0;
    filters::JpegCheck check;
    std::size_t at = 0;
    EXPECT_EQ(walk(check, bytes, 4096, at).kind, CheckStep::kBroken);
    EXPECT_LT(at, dht + 2 + 256);
}

namespace {

constexpr std::uint32_t kUnit = 512;

// A stream of 512-byte units: files placed at units, the rest filled with pseudo-random bytes.
struct Stream {
    Bytes bytes;
    explicit Stream(std::size_t units, std::uint32_t seed = 1) : bytes(units * kUnit) {
        std::mt19937 random(seed);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(random());
        }
    }
    // Places bytes [from, to) of file at unit.
    void place(const Bytes& file, std::size_t from, std::size_t to, std::size_t unit) {
        std::copy(file.begin() + static_cast<std::ptrdiff_t>(from),
                  file.begin() + static_cast<std::ptrdiff_t>(to),
                  bytes.begin() + static_cast<std::ptrdiff_t>(unit * kUnit));
    }
    [[nodiscard]] std::size_t units() const { return bytes.size() / kUnit; }
};

std::vector<FragmentJoin> joinAll(const Stream& stream, FragmentJoiner& joiner,
                                  std::vector<filters::UnitRange> claimed = {},
                                  const std::vector<bool>& unread = {}) {
    for (std::size_t u = 0; u < stream.units(); ++u) {
        const bool skip = u < unread.size() && unread[u];
        joiner.Feed(u, skip ? nullptr : stream.bytes.data() + u * kUnit, kUnit);
    }
    joiner.End();
    return joiner.Resolve(std::move(claimed));
}

std::bitset<filters::kFragmentKinds> allKinds() {
    return std::bitset<filters::kFragmentKinds>().set();
}

std::size_t unitsOf(std::size_t bytes) {
    return (bytes + kUnit - 1) / kUnit;
}

}  // namespace

// Each sample cut after its third unit, with other data between the pieces: random bytes, a whole
// picture, units that were not read (a volume's clusters now in use); for the JPEGs also text and
// zeros, which decode as Huffman codes for a long way, so that the break shows only well inside the
// second piece or long after the first.
TEST(FragmentJoiner, JoinsFilesCutInTwoAcrossWhatLiesBetween) {
    for (const Sample& s : kSamples) {
        // A whole picture between the pieces, another than the one cut.
        const Bytes between =
            sample(std::string(s.file) == "filters/photo.jpg" ? "split/baseline.jpg" : "filters/photo.jpg");
        const Bytes file = sample(s.file);
        if (file.size() < 4 * kUnit) {
            continue;
        }
        for (int gapKind = 0; gapKind < 5; ++gapKind) {
            if ((s.kind == FragmentKind::kPng && gapKind != 2) ||
                (s.kind == FragmentKind::kZip && gapKind != 2)) {
                // A PNG cut inside a 32 KiB chunk, or an archive inside a stored entry, shows its break
                // only at the CRC: every try in other data holds until then, and at 512-byte units
                // they outnumber the tries followed at once. (At the clusters of the scan tests they
                // do not.)
                continue;
            }
            if (s.kind != FragmentKind::kJpeg && gapKind > 2) {
                continue;
            }
            SCOPED_TRACE(std::string(s.file) + " gap kind " + std::to_string(gapKind));
            const std::size_t firstUnits = 3;
            const std::size_t gapUnits = gapKind == 1   ? unitsOf(between.size()) + 2
                                         : gapKind == 3 ? 2
                                         : gapKind == 4 ? 60
                                                        : 7;
            const std::size_t second = 4 + firstUnits + gapUnits;
            Stream stream(second + unitsOf(file.size()) + 10);
            stream.place(file, 0, firstUnits * kUnit, 4);
            if (gapKind == 1) {
                stream.place(between, 0, between.size(), 4 + firstUnits + 1);
            }
            if (gapKind == 3) {
                std::string text;
                while (text.size() < gapUnits * kUnit) {
                    text += "A line of text between the pieces of a picture.\n";
                }
                stream.place(Bytes(text.begin(), text.end()), 0, gapUnits * kUnit, 4 + firstUnits);
            }
            if (gapKind == 4) {
                stream.place(Bytes(gapUnits * kUnit, 0), 0, gapUnits * kUnit, 4 + firstUnits);
            }
            stream.place(file, firstUnits * kUnit, file.size(), second);
            std::vector<bool> unread(stream.units());
            if (gapKind == 2) {
                for (std::size_t u = 4 + firstUnits; u < second; ++u) {
                    unread[u] = true;
                }
            }
            FragmentJoiner joiner(allKinds(), 0, 1);
            const std::vector<FragmentJoin> joins = joinAll(stream, joiner, {}, unread);
            ASSERT_EQ(joins.size(), 1u);
            EXPECT_EQ(joins[0].kind, s.kind);
            EXPECT_EQ(joins[0].start, 4u);
            EXPECT_EQ(joins[0].firstUnits, firstUnits);
            EXPECT_EQ(joins[0].secondStart, second);
            EXPECT_EQ(joins[0].size, file.size());
            EXPECT_EQ(joins[0].secondUnits, unitsOf(file.size()) - firstUnits);
        }
    }
}

TEST(FragmentJoiner, LeavesWholeFilesAndKindsNotFollowedAlone) {
    Stream stream(400);
    std::size_t unit = 2;
    for (const Sample& s : kSamples) {
        const Bytes file = sample(s.file);
        if (unit + unitsOf(file.size()) + 2 > stream.units()) {
            break;
        }
        stream.place(file, 0, file.size(), unit);
        unit += unitsOf(file.size()) + 2;
    }
    FragmentJoiner joiner(allKinds(), 0, 1);
    EXPECT_TRUE(joinAll(stream, joiner).empty());
    EXPECT_EQ(joiner.stats().searches, 0u);

    // A cut JPEG is not joined when JPEG is not followed.
    const Bytes photo = sample("split/baseline.jpg");
    Stream cut(unitsOf(photo.size()) + 20);
    cut.place(photo, 0, 2 * kUnit, 1);
    cut.place(photo, 2 * kUnit, photo.size(), 8);
    FragmentJoiner pngOnly(
        std::bitset<filters::kFragmentKinds>().set(static_cast<std::size_t>(FragmentKind::kPng)), 0, 1);
    EXPECT_TRUE(joinAll(cut, pngOnly).empty());
}

// On a disk the joins fall on the scan's steps: a second piece at a unit inside a step is not taken.
TEST(FragmentJoiner, JoinsOnlyAtItsUnits) {
    const Bytes photo = sample("split/baseline.jpg");
    for (std::size_t second : {std::size_t{16}, std::size_t{20}}) {
        SCOPED_TRACE(second);
        Stream stream(second + unitsOf(photo.size()) + 16);
        stream.place(photo, 0, 8 * kUnit, 0);
        stream.place(photo, 8 * kUnit, photo.size(), second);
        FragmentJoiner joiner(allKinds(), 0, 8);
        EXPECT_EQ(joinAll(stream, joiner).size(), second % 8 == 0 ? 1u : 0u);
    }
}

// Two copies of the rest of a picture: one inside a whole copy of the same picture (a backup beside
// the cut original), which that copy's own walk takes, and one lying free. The free one is taken.
TEST(FragmentJoiner, TakesNoSecondPieceFromUnitsAnotherFilesWalkTook) {
    const Bytes photo = sample("split/baseline.jpg");
    const std::size_t wholeCopy = 9;
    const std::size_t freeCopy = wholeCopy + unitsOf(photo.size()) + 3;
    Stream stream(freeCopy + unitsOf(photo.size()) + 10);
    stream.place(photo, 0, 4 * kUnit, 2);
    stream.place(photo, 0, photo.size(), wholeCopy);
    stream.place(photo, 4 * kUnit, photo.size(), freeCopy);
    FragmentJoiner joiner(allKinds(), 0, 1);
    const auto joins = joinAll(stream, joiner);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].start, 2u);
    EXPECT_EQ(joins[0].firstUnits, 4u);
    EXPECT_EQ(joins[0].secondStart, freeCopy);
}

// A picture cut inside its 24 KiB comment: any bytes would do in place of the comment's, so no end of
// a first piece there can be told from another and nothing is joined; cut in its scan, it is.
TEST(FragmentJoiner, JoinsNoCutInsideBytesNoCheckJudges) {
    const Bytes photo = sample("split/commented.jpg");
    for (const std::size_t cut : {std::size_t{16}, std::size_t{60}}) {
        SCOPED_TRACE(cut);
        const std::size_t second = 2 + cut + 7;
        Stream stream(second + unitsOf(photo.size()) + 10);
        stream.place(photo, 0, cut * kUnit, 2);
        stream.place(photo, cut * kUnit, photo.size(), second);
        FragmentJoiner joiner(allKinds(), 0, 1);
        const auto joins = joinAll(stream, joiner);
        if (cut * kUnit < 24600) {
            EXPECT_TRUE(joins.empty());
        } else {
            ASSERT_EQ(joins.size(), 1u);
            EXPECT_EQ(joins[0].firstUnits, cut);
            EXPECT_EQ(joins[0].secondStart, second);
        }
    }
}

// The worst case for the budget: a disk full of broken pictures, every one of which opens a search
// (a JPEG header whose scan breaks in its second unit) and whose gap is full of data that a try must
// read a whole unit of before it fails (a long JPEG comment segment the tries skip through). The
// bytes the tries read stay within the scan's budget, and each search within its own.
TEST(FragmentJoiner, TheBudgetHoldsOnACraftedWorstCase) {
    const Bytes photo = sample("filters/photo.jpg");
    Stream stream(4000, 3);
    for (std::size_t unit = 0; unit + 2 < stream.units(); unit += 3) {
        stream.place(photo, 0, 2 * kUnit, unit);  // the header and the scan's start, then other data
    }
    filters::JoinLimits limits;
    limits.workPerFile = 64 * kUnit;
    limits.maxGapBytes = 3000 * kUnit;
    FragmentJoiner joiner(allKinds(), 0, 1, limits);
    (void)joinAll(stream, joiner);
    const filters::JoinStats& stats = joiner.stats();
    EXPECT_GT(stats.searches, 1000u);
    EXPECT_GT(stats.tries, 0u);
    EXPECT_LE(stats.tryBytes, stats.fedBytes * limits.workPerScanFactor + limits.workPerFile + kUnit);
    EXPECT_EQ(stats.joins, 0u);
}

// With no budget for the scan beyond one file's share, the searches stop once that is spent.
TEST(FragmentJoiner, SearchesStopWhenTheScansBudgetIsSpent) {
    const Bytes photo = sample("filters/photo.jpg");
    Stream stream(4000, 4);
    for (std::size_t unit = 0; unit + 2 < stream.units(); unit += 3) {
        stream.place(photo, 0, 2 * kUnit, unit);
    }
    filters::JoinLimits limits;
    limits.workPerScanFactor = 0;
    limits.workPerFile = 16 * kUnit;
    FragmentJoiner joiner(allKinds(), 0, 1, limits);
    (void)joinAll(stream, joiner);
    EXPECT_GT(joiner.stats().stoppedByBudget, 0u);
    EXPECT_LE(joiner.stats().tryBytes, limits.workPerFile + kUnit);
}
