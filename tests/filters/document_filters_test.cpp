// The document, archive and media filters over real files (LibreOffice, Ghostscript, qpdf, ffmpeg,
// zip, hand-written text), patched where a case needs a field no tool writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/filters/type_filter_set.h"
#include "tests/filters/filter_test_support.h"
#include "tests/support/test_support.h"

namespace {

using filters_test::Bytes;
using filters_test::UnitStream;
using filters_test::WindowOptions;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Overwrites every occurrence of `from` (the file keeps its length).
void replaceAll(Bytes& bytes, const std::string& from, const std::string& to) {
    // Both strings must be the same length so the patched file keeps its size and fixed offsets
    // written later (0x1200, 0x1E, 0x2C, 0x4C) still land on the same bytes; a failed ASSERT_EQ
    // returns from this void helper without patching.
    ASSERT_EQ(from.size(), to.size());
    // Each pass searches from just past the previous replacement, so every non-overlapping
    // occurrence is overwritten once, left to right, and the loop ends when std::search returns
    // end().
    for (auto it = bytes.begin();
         (it = std::search(it, bytes.end(), from.begin(), from.end())) != bytes.end();) {
        // std::copy returns the position after the written bytes, which becomes the start of the
        // next search.
        it = std::copy(to.begin(), to.end(), it);
    }
}

std::size_t findText(const Bytes& bytes, const std::string& what) {
    const auto it = std::search(bytes.begin(), bytes.end(), what.begin(), what.end());
    // Mirrors std::string::find: the byte offset of the first occurrence, or npos when `what` is
    // absent.
    return it == bytes.end() ? std::string::npos : static_cast<std::size_t>(it - bytes.begin());
}

// The file at unit 1 of a stream of `unit`-byte units (zeros before and after), optionally followed
// at once by a second file; unread units are counted within the first file.
struct Placed {
    // The whole stream: one zero unit, the file, the optional second file, then one more zero
    // unit.
    Bytes stream;
    // Unit index of the first file, as returned by UnitStream::add. The tests add unit counts to
    // it, such as 2 for a 1,024-byte file at 512-byte units.
    std::uint64_t start = 0;
    // Unit index of the second file; left 0 when no second file is placed.
    std::uint64_t second = 0;
    WindowOptions layout;
};

Placed place(const Bytes& file, std::uint32_t unit, const Bytes& after = {},
             std::set<std::uint64_t> unread = {}) {
    UnitStream stream(unit);
    // The leading zero unit keeps the file off offset 0, so every expected start must be taken
    // from placed.start rather than assumed.
    stream.addZeroUnits(1);
    Placed placed;
    placed.start = stream.add(file);
    if (!after.empty()) {
        // The second file starts in the unit right after the first file's last unit, so the first
        // file is cut there.
        placed.second = stream.add(after);
    }
    // The trailing zero unit gives a file that runs to the end something to stop on; the MP3 rows
    // rely on frames ending at these zeros.
    stream.addZeroUnits(1);
    placed.stream = stream.bytes();
    placed.layout = {unit, 1};
    for (std::uint64_t u : unread) {
        // Offsets are turned into absolute unit indices here, since the scanner sees only the
        // whole stream.
        placed.layout.unreadUnits.insert(placed.start + u);
    }
    return placed;
}

TEST(CompoundDocFilter, ApplicationsHeadersAndCuts) {
    const Bytes doc = filters_test::sampleFile("report.doc");
    const Bytes xls = filters_test::sampleFile("sheet.xls");
    // A Word file with its application name blanked and "Microsoft Publisher" written at 0x1200
    // must be listed as .pub only.
    Bytes publisher = doc;
    replaceAll(publisher, "MSWord", "MSxxxx");
    std::memcpy(publisher.data() + 0x1200, "Microsoft Publisher", 19);
    // Files of other writers may name no application: their main stream's name tells them.
    Bytes wordStream = doc;
    replaceAll(wordStream, "MSWord", "MSxxxx");
    Bytes workbookStream = xls;
    replaceAll(workbookStream, "Excel", "Exxxx");
    Bytes slidesStream = filters_test::sampleFile("slides.ppt");
    replaceAll(slidesStream, "PowerPoint", "Powerxxxxx");
    Bytes anonymous = wordStream;
    // std::string with an explicit length of 9 keeps the embedded NULs of the UTF-16LE stream
    // name; a bare literal would stop at the first NUL. Changing its first letter leaves no known
    // stream name, so the file falls back to .stg.
    replaceAll(anonymous, std::string("W\0o\0r\0d\0D", 9), std::string("X\0o\0r\0d\0D", 9));
    Bytes bigShift = doc;
    // The row name calls the value written here "sector shift 16"; the expected result is that no
    // type lists the file.
    bigShift[0x1E] = 16;
    Bytes manyFats = doc;
    // The row name calls this "110 FAT sectors"; it is likewise expected to be rejected
    // everywhere.
    manyFats[0x2C] = 110;
    Bytes farFat = doc;
    farFat[0x4C] = 200;  // the one FAT sector lies beyond the 9,216 bytes one FAT sector addresses

    struct Row {
        const char* name;
        std::uint32_t unit;
        Bytes file;
        Bytes after;
        std::set<std::uint64_t> unread;
        const char* extension;  // where the first file is listed; nullptr: nowhere
        std::uint64_t size;
        std::uint8_t rating;
    };
    // Rating 3 is expected for an intact file. The rows with an unread unit inside, or cut by the
    // next document, expect 2.
    const Row rows[] = {
        {"Word", 512, doc, {}, {}, ".doc", doc.size(), 3},
        {"Excel", 4096, xls, {}, {}, ".xls", xls.size(), 3},
        {"Publisher only", 4096, publisher, {}, {}, ".pub", doc.size(), 3},
        {"no application name: WordDocument stream", 4096, wordStream, {}, {}, ".doc", doc.size(), 3},
        {"no application name: Workbook stream", 512, workbookStream, {}, {}, ".xls", xls.size(), 3},
        {"no application name: PowerPoint Document stream",
         4096,
         slidesStream,
         {},
         {},
         ".ppt",
         slidesStream.size(),
         3},
        {"no known application or stream", 4096, anonymous, {}, {}, ".stg", doc.size(), 3},
        {"sector shift 16", 512, bigShift, {}, {}, nullptr, 0, 0},
        {"110 FAT sectors", 512, manyFats, {}, {}, nullptr, 0, 0},
        {"last FAT sector beyond the estimate", 512, farFat, {}, {}, nullptr, 0, 0},
        {"unread unit inside", 512, doc, {}, {10}, ".doc", doc.size(), 2},
        // A compound document cut by the next one is recorded with its size estimate.
        {"next document in the next unit",
         512,
         Bytes(doc.begin(), doc.begin() + 4096),
         xls,
         {},
         ".doc",
         doc.size(),
         2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Placed placed = place(row.file, row.unit, row.after, row.unread);
        const auto results = filters_test::scanStream(placed.stream, placed.layout);
        // Every compound-document extension is checked, so a row also fails if the file shows up
        // under a wrong type as well as under the right one.
        for (const char* ext : {".doc", ".xls", ".ppt", ".pub", ".stg"}) {
            FoundFileList expected;
            if (row.extension != nullptr && std::string(ext) == row.extension) {
                expected.push_back({placed.start, row.size, row.rating});
            }
            // In the cut row the following .xls must also be found, whole, at its own start.
            if (!row.after.empty() && std::string(ext) == ".xls") {
                expected.push_back({placed.second, xls.size(), 3});
            }
            EXPECT_EQ(results.at(ext), expected) << ext;
        }
    }
}

// Enabling only filter 10 must hide the .doc: the results still have a ".doc" entry, but it is
// empty. Enabling filter 9 then lists one .doc.
TEST(CompoundDocFilter, DisabledClientShowsNothingButTheParserStillRuns) {
    const Placed placed = place(filters_test::sampleFile("report.doc"), 4096);
    CTypeFilterSet set;
    set.SetAllEnabled(false);
    set.At(10)->setEnabled(true);  // Excel only
    auto results = filters_test::scanStream(set, placed.stream, placed.layout);
    EXPECT_TRUE(results.at(".doc").empty());
    set.At(9)->setEnabled(true);
    results = filters_test::scanStream(set, placed.stream, placed.layout);
    EXPECT_EQ(results.at(".doc").size(), 1u);
}

TEST(TextFilter, StartsEndsAndKinds) {
    const std::string line = "A line of recovered plain text, seventy characters long, give or take\r\n";
    auto repeat = [&](std::size_t size) {
        std::string s;
        while (s.size() < size) {
            s += line;
        }
        s.resize(size);
        return s;
    };
    struct Row {
        const char* name;
        Bytes file;
        std::int32_t minText;
        std::set<std::uint64_t> unread;
        const char* extension;
        std::uint64_t size;
        std::uint8_t rating;
    };
    // Kept short enough that no later unit holds 800 text bytes of its own.
    Bytes b0InFirst800 = text(repeat(1200));
    // Index 799 is the last of the first 800 bytes, so this non-text byte must reject the whole
    // candidate.
    b0InFirst800[799] = 0xB0;
    Bytes b0Later = text(repeat(1200));
    // Past the first 800 bytes a non-text byte ends the file instead, giving the expected size of
    // 900.
    b0Later[900] = 0xB0;
    Bytes ended = text(repeat(10000));
    // The NUL after 10,000 text bytes ends the file; the 499 'x' bytes that resize appends
    // afterwards must not extend it.
    ended.push_back(0x00);
    ended.resize(10500, 'x');  // text again after the zero: not part of the file
    // The expected sizes include the prefix: "<!doctype html>\n" is 16 bytes, so 16 + 2000 = 2016.
    // The XML prefix is 21 bytes, giving 1521, and "{\RTF1\ansi " is 12 bytes, giving 1512.
    const Row rows[] = {
        {"10,000 text bytes then 0x00", ended, 800, {}, ".txt", 10000, 3},
        {"0xB0 among the first 800", b0InFirst800, 800, {}, nullptr, 0, 0},
        {"0xB0 after the first 800", b0Later, 800, {}, ".txt", 900, 3},
        {"shorter than MinTextFileSize", text(repeat(700)), 800, {}, nullptr, 0, 0},
        {"smaller MinTextFileSize", text(repeat(700)), 500, {}, ".txt", 700, 3},
        {"start check off", text(repeat(100)), 0, {}, ".txt", 100, 3},
        {"lower-case DOCTYPE", text("<!doctype html>\n" + repeat(2000)), 800, {}, ".html", 2016, 3},
        {"HTML tag", text("<HTML><body>" + repeat(2000)), 800, {}, ".html", 2012, 3},
        {"upper-case XML prefix", text("<?XML version=\"1.0\"?>" + repeat(1500)), 800, {}, ".xml", 1521, 3},
        {"RTF", text("{\\RTF1\\ansi " + repeat(1500)), 800, {}, ".rtf", 1512, 3},
        {"unread unit counts as text", text(repeat(3000)), 800, {2}, ".txt", 3000, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Placed placed = place(row.file, 512, {}, row.unread);
        // MinTextFileSize is set after place because place builds only the unit layout. A value of
        // 0 is the row that turns the start check off.
        placed.layout.minTextFileSize = row.minText;
        const auto results = filters_test::scanStream(placed.stream, placed.layout);
        for (const char* ext : {".txt", ".rtf", ".html", ".xml"}) {
            const bool here = row.extension != nullptr && std::string(ext) == row.extension;
            EXPECT_EQ(results.at(ext),
                      (here ? FoundFileList{{placed.start, row.size, row.rating}} : FoundFileList{}))
                << ext;
        }
    }
}

TEST(TextFilter, ATextUnitNeverStartsASecondFile) {
    // 10,000 bytes is not a multiple of 4,096, so the file's last unit is only partly used.
    const Bytes notes = filters_test::sampleFile("notes.txt");  // 10,000 bytes: ends inside a unit
    Bytes first(notes.begin(), notes.begin() + 4096);
    // The first 4,096 bytes fill exactly one unit, so the whole of `notes` begins in the next
    // unit. The expected single file of 4096 + 10,000 bytes shows that the text unit there is
    // absorbed rather than starting a second file.
    const Placed placed = place(first, 4096, notes);
    EXPECT_EQ(filters_test::scanStream(placed.stream, placed.layout).at(".txt"),
              (FoundFileList{{placed.start, 4096 + notes.size(), 3}}));
}

TEST(Mp3Filter, FrameRunsAndTags) {
    const Bytes song = filters_test::sampleFile("song.mp3");  // ID3v2, 10,000 frames, ID3v1
    const Bytes short499 = filters_test::sampleFile("short.mp3");
    const Bytes frames500 = filters_test::sampleFile("frames500.mp3");
    // Drops the last 128 bytes; the assertion below checks that those bytes are exactly where
    // "TAG" begins.
    const Bytes untagged(song.begin(), song.end() - 128);
    ASSERT_EQ(findText(song, "TAG"), song.size() - 128);
    struct Row {
        const char* name;
        std::uint32_t unit;
        Bytes file;
        bool listed;
        std::uint64_t size;
    };
    const Row rows[] = {
        // Under 500 frames, but the frames run to the zeros after the file: a whole file.
        {"499 frames", 512, short499, true, short499.size()},
        {"500 frames", 512, frames500, true, frames500.size()},
        {"10,000 frames and TAG", 4096, song, true, song.size()},
        {"10,000 frames and TAG", 512, song, true, song.size()},
        {"10,000 frames without TAG", 4096, untagged, true, untagged.size()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << row.unit);
        const Placed placed = place(row.file, row.unit);
        EXPECT_EQ(filters_test::scanStream(placed.stream, placed.layout).at(".mp3"),
                  (row.listed ? FoundFileList{{placed.start, row.size, 3}} : FoundFileList{}));
    }
}

TEST(Mp3Filter, UnreadUnitEndsTheRunAsDamaged) {
    const Bytes song = filters_test::sampleFile("song.mp3");
    // Unit 100 of the song is marked unread.
    const Placed placed = place(song, 4096, {}, {100});
    const FoundFileList list = filters_test::scanStream(placed.stream, placed.layout).at(".mp3");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].start, placed.start);
    // Rating 2 marks the run as damaged. The size bounds below place its end inside unit 100,
    // between 100 × 4096 and 101 × 4096 bytes.
    EXPECT_EQ(list[0].rating, 2);
    // The walk stops at the first frame header inside the unread unit.
    EXPECT_GT(list[0].size, 100u * 4096);
    EXPECT_LE(list[0].size, 101u * 4096);
}

TEST(AviFilter, SizeFromTheRiffHeader) {
    const Bytes clip = filters_test::sampleFile("clip.avi");
    Bytes declared = clip;
    declared[4] = 0x40;  // 1,000,000 = 0x000F4240
    declared[5] = 0x42;
    declared[6] = 0x0F;
    // The expected size is the declared 1,000,000 plus the 8 bytes of the "RIFF" tag and the size
    // field itself, which a RIFF size does not count: 1,000,008.
    declared[7] = 0x00;
    Bytes wave = clip;
    // Bytes 8–11 hold the RIFF form type. Making it "WAVE" must keep the file out of the .avi
    // list.
    std::memcpy(wave.data() + 8, "WAVE", 4);
    struct Row {
        const char* name;
        Bytes file;
        bool listed;
        std::uint64_t size;
    };
    const Row rows[] = {
        {"as written", clip, true, clip.size()},
        {"RIFF size 1,000,000", declared, true, 1000008},
        {"RIFF of another form", wave, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Placed placed = place(row.file, 512, {}, {3});  // unread units do not matter
        EXPECT_EQ(filters_test::scanStream(placed.stream, placed.layout).at(".avi"),
                  (row.listed ? FoundFileList{{placed.start, row.size, 0}} : FoundFileList{}));
    }
}

TEST(PdfFilter, EndMarkers) {
    const Bytes single = filters_test::sampleFile("document.pdf");
    const Bytes linearized = filters_test::sampleFile("linearized.pdf");
    ASSERT_NE(findText(linearized, "%%EOF"), std::string::npos);
    Bytes lowerCase = linearized;
    // Both the end markers and the header's second letter are lowered, so the PDF must be
    // recognized case-insensitively at both ends.
    replaceAll(lowerCase, "%%EOF", "%%eof");
    lowerCase[1] = 'p';  // "%pDF"
    struct Row {
        const char* name;
        std::uint32_t unit;
        Bytes file;
        Bytes after;
        std::set<std::uint64_t> unread;
        FoundFileList expected;  // starts relative to the first file
    };
    // Rounds the single PDF's size up to whole 512-byte units: the linearized PDF placed after it
    // starts this many units later. For example, 1,000 bytes gives (1000 + 511) / 512 = 2.
    const std::uint64_t singleUnits512 = (single.size() + 511) / 512;
    const Row rows[] = {
        {"two end markers in different units", 512, linearized, {}, {}, {{0, linearized.size(), 3}}},
        {"two end markers in one unit", 4096, linearized, {}, {}, {{0, linearized.size(), 3}}},
        {"markers in lower case", 4096, lowerCase, {}, {}, {{0, linearized.size(), 3}}},
        // The last PDF of the scan ends at its end marker, as one cut by the next PDF does.
        {"one end marker: still open at the end", 512, single, {}, {}, {{0, single.size(), 2}}},
        {"one end marker, then the next PDF",
         512,
         single,
         linearized,
         {},
         {{0, single.size(), 2}, {singleUnits512, linearized.size(), 3}}},
        {"unread unit inside", 512, linearized, {}, {2}, {{0, linearized.size(), 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << row.unit);
        const Placed placed = place(row.file, row.unit, row.after, row.unread);
        FoundFileList expected = row.expected;
        for (FoundFile& f : expected) {
            // Row starts are relative to the first file, so they are shifted by its real unit
            // index before comparing.
            f.start += placed.start;
        }
        EXPECT_EQ(filters_test::scanStream(placed.stream, placed.layout).at(".pdf"), expected);
    }
}

// A candidate cut at the limit ends at its last end marker.
TEST(PdfFilter, OneEndMarkerRunsToTheLimit) {
    UnitStream stream(4096);
    Bytes single = filters_test::sampleFile("document.pdf");
    // No leading zero unit here, so the PDF starts at unit 0 and the expected start is 0.
    stream.add(single);
    // 26,214,400 bytes of 0x90 follow the PDF, so nothing after it ends or cuts it. It is still
    // expected to end at its single end marker, with rating 2.
    stream.add(Bytes(26214400, 0x90));
    EXPECT_EQ(filters_test::scanStream(stream.bytes(), {4096, 1}).at(".pdf"),
              (FoundFileList{{0, single.size(), 2}}));
}

TEST(ZipFilter, EndRecordAndCuts) {
    const Bytes archive = filters_test::sampleFile("archive.zip");
    const std::size_t endRecord = findText(archive, std::string("PK\x05\x06", 4));
    ASSERT_EQ(endRecord + 52, archive.size());  // 22 bytes and the 30-byte comment
    Bytes lowerCase = archive;
    lowerCase[endRecord] = 'p';
    // Lower-cases the "PK" of the end record only, so finding the end relies on the
    // case-insensitive signature search.
    lowerCase[endRecord + 1] = 'k';
    struct Row {
        const char* name;
        std::uint32_t unit;
        Bytes file;
        Bytes after;
        std::set<std::uint64_t> unread;
        FoundFileList expected;
    };
    // 1,024 bytes fill exactly two 512-byte units, so the whole archive placed after it starts 2
    // units later, matching the expected start of 2.
    const Bytes cut(archive.begin(), archive.begin() + 1024);
    const Row rows[] = {
        {"30-byte comment", 512, archive, {}, {}, {{0, endRecord + 52, 3}}},
        {"30-byte comment", 4096, archive, {}, {}, {{0, endRecord + 52, 3}}},
        {"signature letters in lower case", 4096, lowerCase, {}, {}, {{0, endRecord + 52, 3}}},
        {"next archive in the next unit", 512, cut, archive, {}, {{0, 1024, 2}, {2, archive.size(), 3}}},
        {"unread unit inside", 512, archive, {}, {3}, {{0, archive.size(), 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << row.unit);
        const Placed placed = place(row.file, row.unit, row.after, row.unread);
        FoundFileList expected = row.expected;
        for (FoundFile& f : expected) {
            f.start += placed.start;
        }
        EXPECT_EQ(filters_test::scanStream(placed.stream, placed.layout).at(".zip"), expected);
    }
}

// Word, Excel and PowerPoint documents of Office Open XML and OpenDocument files are types of their
// own, told by the archive's entries, whatever type else is chosen; the ZIP type keeps the rest.
TEST(ZipFilter, OfficeDocumentsAreTypesOfTheirOwn) {
    const Bytes docx = filters_test::sampleFile("report.docx");
    const Bytes odp = filters_test::sampleFile("slides.odp");
    const Bytes archive = filters_test::sampleFile("archive.zip");
    UnitStream stream(4096);
    const std::uint64_t docxStart = stream.add(docx);
    const std::uint64_t odpStart = stream.add(odp);
    const std::uint64_t zipStart = stream.add(archive);
    // The three files sit back to back from unit 0, with one zero unit at the end, so each file is
    // cut only by the next.
    stream.addZeroUnits(1);
    const WindowOptions layout{4096, 1};
    struct Row {
        const char* name;
        std::vector<std::size_t> enabled;  // 21 ZIP, 35 DOCX, 40 ODP
        FoundFileList zip, docxList, odpList;
    };
    const FoundFileList docxFound = {{docxStart, docx.size(), 3}};
    const FoundFileList odpFound = {{odpStart, odp.size(), 3}};
    const FoundFileList zipFound = {{zipStart, archive.size(), 3}};
    const Row rows[] = {
        {"everything", {21, 35, 40}, zipFound, docxFound, odpFound},
        {"only the word processor documents", {35}, {}, docxFound, {}},
        {"only ZIP", {21}, zipFound, {}, {}},
    };
    CTypeFilterSet set;
    // The indices used in the rows are tied to their extensions here, so a reordering of the set
    // fails at this point rather than in a row.
    ASSERT_STREQ(set.At(35)->GetExtension(), ".docx");
    ASSERT_STREQ(set.At(40)->GetExtension(), ".odp");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same set is reused for every row, so every filter is disabled first and earlier
        // rows' choices do not leak into later ones.
        set.SetAllEnabled(false);
        for (std::size_t i : row.enabled) {
            set.At(i)->setEnabled(true);
        }
        const auto found = filters_test::scanStream(set, stream.bytes(), layout);
        EXPECT_EQ(found.at(".zip"), row.zip);
        EXPECT_EQ(found.at(".docx"), row.docxList);
        EXPECT_EQ(found.at(".odp"), row.odpList);
    }
}

// [Content_Types].xml may come last (LibreOffice writes it after the pictures of the document): a
// document whose content types come far past its first units is still one, even when its first entry
// (here its picture) tells nothing. A plain archive that merely holds a word/ folder is not. Both
// repacked by zip from LibreOffice's document.
TEST(ZipFilter, ContentTypesAfterALargePictureAndAWordFolderAlone) {
    // The shell commands need 7z, zip, yes and head on the PATH; a non-zero exit stops the test at
    // the assertion below.
    testing_support::TempDir dir;
    const std::string commands =
        "cd " + dir.path().string() + " && 7z x -bd -bso0 -oparts " +
        testing_support::fixturePath("filters/report.docx") +
        " && yes 'Zantro picture data' | head -c 700000 > parts/word/media_picture.bin && cd parts"
        " && zip -q -X -0 ../large.docx word/media_picture.bin && "
        "zip -q -X -0 -r ../large.docx . -x '[[]Content_Types].xml' && zip -q -X ../large.docx "
        "'[Content_Types].xml'"
        " && zip -q -X -r ../folder.zip word";
    ASSERT_EQ(std::system(commands.c_str()), 0);
    const Bytes large = testing_support::readFileBytes(dir.file("large.docx"));
    const Bytes folder = testing_support::readFileBytes(dir.file("folder.zip"));
    // Requires more than 262,144 bytes, so [Content_Types].xml lies far past the document's first
    // 512-byte units.
    ASSERT_GT(large.size(), 256u * 512u * 2u);
    // The word-folder-only archive follows at once. It must come out as a plain .zip at
    // placed.second, with no .docx entry of its own.
    const Placed placed = place(large, 512, folder);
    auto found = filters_test::scanStream(placed.stream, placed.layout);
    EXPECT_EQ(found.at(".docx"), (FoundFileList{{placed.start, large.size(), 3}}));
    EXPECT_EQ(found.at(".zip"), (FoundFileList{{placed.second, folder.size(), 3}}));
}

}  // namespace
