// The filters added after the original 22 over real files from real encoders (ImageMagick, heif-enc,
// ffmpeg, p7zip, sqlite3, LibreOffice), patched where a case needs a field no tool writes. Debian
// has no RAR writer: the RAR archives are written here from the published format. Also the end of
// the scan, where every filter that knows where its open file ends records it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/filters/checksums.h"
#include "engine/filters/iso_media_type.h"
#include "engine/filters/type_filter_set.h"
#include "tests/filters/filter_test_support.h"

namespace {

using filters_test::Bytes;
using filters_test::UnitStream;
using filters_test::WindowOptions;

struct Sample {
    const char* file;
    const char* filter;     // the filter's extension
    const char* extension;  // the recorded file's own extension (null: the filter's)
};

const Sample kSamples[] = {
    {"screen.png", ".png", nullptr},
    {"picture.gif", ".gif", nullptr},
    {"moving.gif", ".gif", nullptr},
    {"photo.ppm", ".pnm", ".ppm"},
    {"gray.pgm", ".pnm", ".pgm"},
    {"mono.pbm", ".pnm", ".pbm"},
    {"photo.heic", ".heic", ".heic"},
    {"clip.mp4", ".mp4", ".mp4"},
    {"clip.mov", ".mp4", ".mov"},
    {"voice.m4a", ".mp4", ".m4a"},
    {"clip.3gp", ".mp4", ".3gp"},
    {"clip.mkv", ".mkv", ".mkv"},
    {"clip.webm", ".mkv", ".webm"},
    {"tone.wav", ".wav", nullptr},
    {"picture.webp", ".webp", nullptr},
    {"tone.ogg", ".ogg", ".ogg"},
    {"voice.opus", ".ogg", ".opus"},
    {"clip.ogv", ".ogg", ".ogv"},
    {"clip.mpg", ".mpg", nullptr},
    {"archive.7z", ".7z", nullptr},
    {"notes.sqlite", ".sqlite", nullptr},
    // ZIP archives told by their entries: office documents are types of their own, the rest stay ZIP
    // files with their own extension.
    {"archive.zip", ".zip", nullptr},
    {"report.docx", ".docx", nullptr},
    {"sheet.xlsx", ".xlsx", nullptr},
    {"slides.pptx", ".pptx", nullptr},
    {"report.odt", ".odt", nullptr},
    {"sheet.ods", ".ods", nullptr},
    {"slides.odp", ".odp", nullptr},
    {"book.epub", ".zip", ".epub"},
    {"app.jar", ".zip", ".jar"},
    {"app.apk", ".zip", ".apk"},
};

void putLe(Bytes& b, std::size_t at, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

void appendLe(Bytes& b, std::uint64_t v, unsigned width) {
    b.resize(b.size() + width);
    putLe(b, b.size() - width, v, width);
}

void appendText(Bytes& b, const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
}

FoundFileList scan(const Bytes& stream, std::uint32_t unit, const char* filter,
                   std::set<std::uint64_t> unread = {}) {
    WindowOptions layout{unit, 1};
    layout.unreadUnits = std::move(unread);
    return filters_test::scanStream(stream, layout).at(filter);
}

TEST(NewTypes, RealFilesEndExactlyAndTheNextOneFollows) {
    for (const Sample& sample : kSamples) {
        const Bytes file = filters_test::sampleFile(sample.file);
        for (std::uint32_t unit : {512u, 4096u}) {
            SCOPED_TRACE(testing::Message() << sample.file << ", " << unit);
            // Two copies back to back: the first must end at its own end, not be cut by the second.
            UnitStream stream(unit);
            stream.addZeroUnits(1);
            const std::uint64_t first = stream.add(file);
            const std::uint64_t second = stream.add(file);
            stream.addZeroUnits(2);
            const FoundFileList expected = {{first, file.size(), 3, sample.extension},
                                            {second, file.size(), 3, sample.extension}};
            EXPECT_EQ(scan(stream.bytes(), unit, sample.filter), expected);
        }
    }
}

TEST(NewTypes, ATruncatedFileIsCutByTheNextOneAsDamaged) {
    const std::uint32_t unit = 512;
    for (const Sample& sample : kSamples) {
        const Bytes file = filters_test::sampleFile(sample.file);
        if (file.size() <= 2 * unit) {
            continue;  // no unit boundary inside the file to cut at
        }
        SCOPED_TRACE(sample.file);
        const std::size_t kept = file.size() / unit / 2 * unit;
        UnitStream stream(unit);
        const std::uint64_t first = stream.add(Bytes(file.begin(), file.begin() + static_cast<long>(kept)));
        const std::uint64_t second = stream.add(file);
        stream.addZeroUnits(1);
        const FoundFileList found = scan(stream.bytes(), unit, sample.filter);
        ASSERT_EQ(found.size(), 2u);
        // Cut where the next file starts, or earlier at the last whole record before the cut.
        EXPECT_EQ(found[0].start, first);
        // An MPEG stream cut between two packs reads as whole: it needs no end code.
        EXPECT_EQ(found[0].rating, std::string(sample.filter) == ".mpg" && found[0].size == kept ? 3 : 2);
        EXPECT_GT(found[0].size, 0u);
        EXPECT_LE(found[0].size, kept);
        EXPECT_EQ(found[1], (FoundFile{second, file.size(), 3, sample.extension}));
    }
}

TEST(NewTypes, AnUnreadUnitInsideAFileMarksItDamaged) {
    // The unread unit lies inside a record, so the walk jumps over it; the file keeps its size.
    struct Row {
        const char* file;
        const char* filter;
        std::uint64_t unreadUnit;  // within the file, at 512-byte units
    };
    const Row rows[] = {{"screen.png", ".png", 50},
                        {"tone.wav", ".wav", 40},
                        {"archive.7z", ".7z", 5},
                        {"notes.sqlite", ".sqlite", 3},
                        {"clip.mp4", ".mp4", 10}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const Bytes file = filters_test::sampleFile(row.file);
        UnitStream stream(512);
        const std::uint64_t start = stream.add(file);
        stream.addZeroUnits(1);
        const FoundFileList found = scan(stream.bytes(), 512, row.filter, {start + row.unreadUnit});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].size, file.size());
        EXPECT_EQ(found[0].rating, 2);
    }
}

TEST(NewTypes, AWalkThatEndsInOtherBytesIsTruncated) {
    // A PNG whose tail was overwritten: recorded up to the chunk whose data the overwriting began
    // in (the walk jumps over chunk data), rated damaged.
    const Bytes png = filters_test::sampleFile("screen.png");
    std::size_t chunkEnd = 8;
    while (chunkEnd <= 20000) {
        chunkEnd += 12 + (std::size_t{png[chunkEnd]} << 24 | std::size_t{png[chunkEnd + 1]} << 16 |
                          std::size_t{png[chunkEnd + 2]} << 8 | png[chunkEnd + 3]);
    }
    ASSERT_LT(chunkEnd, png.size());
    Bytes broken = png;
    std::fill(broken.begin() + 20000, broken.end(), 0xA5);
    UnitStream stream(4096);
    stream.add(broken);
    stream.addZeroUnits(1);
    EXPECT_EQ(scan(stream.bytes(), 4096, ".png"), (FoundFileList{{0, chunkEnd, 2}}));

    // An MP4 without its movie box cannot play: still recorded, but damaged.
    Bytes mp4 = filters_test::sampleFile("clip.mp4");
    const auto moov = std::search(mp4.begin(), mp4.end(), std::begin("moov"), std::end("moov") - 1);
    ASSERT_NE(moov, mp4.end());
    mp4.erase(moov - 4, mp4.end());
    UnitStream media(4096);
    media.add(mp4);
    media.addZeroUnits(1);
    EXPECT_EQ(scan(media.bytes(), 4096, ".mp4"), (FoundFileList{{0, mp4.size(), 2, ".mp4"}}));
}

TEST(NewTypes, OggChecksumsAndStreams) {
    const Bytes ogg = filters_test::sampleFile("tone.ogg");
    // A changed byte inside the third page: the file ends before that page, damaged.
    std::vector<std::size_t> pages;
    for (std::size_t i = 0; i + 4 <= ogg.size(); ++i) {
        if (std::memcmp(ogg.data() + i, "OggS", 4) == 0) {
            pages.push_back(i);
        }
    }
    ASSERT_GE(pages.size(), 4u);
    Bytes damaged = ogg;
    damaged[pages[2] + 40] ^= 0x01;
    UnitStream stream(512);
    stream.add(damaged);
    stream.addZeroUnits(1);
    EXPECT_EQ(scan(stream.bytes(), 512, ".ogg"), (FoundFileList{{0, pages[2], 2, ".ogg"}}));

    // The theora and vorbis streams of an .ogv end on different pages: the file ends with the last.
    const Bytes ogv = filters_test::sampleFile("clip.ogv");
    UnitStream video(4096);
    video.add(ogv);
    video.addZeroUnits(1);
    EXPECT_EQ(scan(video.bytes(), 4096, ".ogg"), (FoundFileList{{0, ogv.size(), 3, ".ogv"}}));
}

TEST(NewTypes, PnmHeaderCommentsAndSizes) {
    // ImageMagick wrote "#Zantro fixture" between the magic number and the width.
    const Bytes ppm = filters_test::sampleFile("photo.ppm");
    ASSERT_EQ(ppm[3], '#');
    EXPECT_EQ(ppm.size(), 29u + 3 * 50 * 40);
    struct Row {
        const char* name;
        std::string header;
        std::uint64_t raster;
        const char* extension;  // null: not a PNM
    };
    const Row rows[] = {
        {"comment after every field", "P5 # a\n7 # b\n3 #c\n255\n", 21, ".pgm"},
        {"16-bit samples", "P6\n4 2\n65535\n", 4 * 2 * 6, ".ppm"},
        {"bitmap rows padded to bytes", "P4\n9 3\n", 2 * 3, ".pbm"},
        {"no whitespace after the magic number", "P6x 4 2 255\n", 24, nullptr},
        {"zero width", "P5\n0 3\n255\n", 0, nullptr},
        {"maximum value over 65535", "P5\n2 2\n65536\n", 8, nullptr},
        {"plain-text P3", "P3\n1 1\n255\n", 6, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes file(row.header.begin(), row.header.end());
        file.resize(file.size() + row.raster, 0x80);
        UnitStream stream(512);
        stream.add(file);
        stream.add(filters_test::sampleFile("photo.ppm"));
        const FoundFileList found = scan(stream.bytes(), 512, ".pnm");
        if (row.extension == nullptr) {
            EXPECT_EQ(found.size(), 1u);  // only the real file
        } else {
            ASSERT_EQ(found.size(), 2u);
            EXPECT_EQ(found[0], (FoundFile{0, file.size(), 3, row.extension}));
        }
    }
}

TEST(NewTypes, IsoBrandsNameTheFile) {
    struct Row {
        const char* brand;
        const char* extension;
        bool picture;
    };
    const Row rows[] = {
        {"isom", ".mp4", false}, {"mp42", ".mp4", false}, {"qt  ", ".mov", false}, {"M4A ", ".m4a", false},
        {"M4B ", ".m4a", false}, {"3gp5", ".3gp", false}, {"3g2a", ".3g2", false}, {"heic", ".heic", true},
        {"mif1", ".heif", true}, {"avif", ".avif", true}, {"crx ", ".cr3", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.brand);
        const IsoBrand brand = isoBrand({reinterpret_cast<const std::uint8_t*>(row.brand), 4});
        EXPECT_STREQ(brand.extension, row.extension);
        EXPECT_EQ(brand.picture, row.picture);
    }
    EXPECT_EQ(isoBrand({reinterpret_cast<const std::uint8_t*>("\x01\x02"
                                                              "ab"),
                        4})
                  .extension,
              nullptr);

    // A Canon CR3 (no packaged tool writes one): the HEIC file with the brand "crx " is a camera
    // raw file in the pictures filter, and no video.
    Bytes cr3 = filters_test::sampleFile("photo.heic");
    std::memcpy(cr3.data() + 8, "crx ", 4);
    UnitStream stream(512);
    stream.add(cr3);
    stream.addZeroUnits(1);
    EXPECT_EQ(scan(stream.bytes(), 512, ".heic"), (FoundFileList{{0, cr3.size(), 3, ".cr3"}}));
    EXPECT_TRUE(scan(stream.bytes(), 512, ".mp4").empty());
}

// RAR archives holding one stored file, from the published formats (RAR 4.x "technote" and RAR 5.0
// archive format).
Bytes rar4(const std::string& name, const Bytes& content) {
    Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
    const auto block = [&out](std::uint8_t type, std::uint16_t flags, const Bytes& rest) {
        Bytes header = {0, 0, type};
        appendLe(header, flags, 2);
        appendLe(header, 7 + rest.size(), 2);
        header.insert(header.end(), rest.begin(), rest.end());
        putLe(header, 0, filters::crc32(0, header.data() + 2, header.size() - 2) & 0xFFFF, 2);
        out.insert(out.end(), header.begin(), header.end());
    };
    block(0x73, 0, Bytes(6, 0));  // archive header: two reserved fields
    Bytes file;
    appendLe(file, content.size(), 4);  // packed size
    appendLe(file, content.size(), 4);  // unpacked size
    file.push_back(3);                  // host: Unix
    appendLe(file, filters::crc32(0, content.data(), content.size()), 4);
    appendLe(file, 0x5A4E0000, 4);  // DOS time
    file.push_back(29);             // version to extract
    file.push_back(0x30);           // method: store
    appendLe(file, name.size(), 2);
    appendLe(file, 0x81A4, 4);  // attributes
    appendText(file, name);
    block(0x74, 0x8000, file);
    out.insert(out.end(), content.begin(), content.end());
    block(0x7B, 0x4000, {});
    return out;
}

void appendVint(Bytes& b, std::uint64_t v) {
    do {
        b.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v > 0x7F ? 0x80 : 0)));
        v >>= 7;
    } while (v != 0);
}

Bytes rar5(const std::string& name, const Bytes& content) {
    Bytes out = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x01, 0x00};
    const auto block = [&out](const Bytes& header) {
        Bytes sized;
        appendVint(sized, header.size());
        sized.insert(sized.end(), header.begin(), header.end());
        appendLe(out, filters::crc32(0, sized.data(), sized.size()), 4);
        out.insert(out.end(), sized.begin(), sized.end());
    };
    block({1, 0, 0});        // main archive header: type 1, no flags, archive flags 0
    Bytes file = {2, 0x02};  // file header with a data area
    appendVint(file, content.size());
    file.push_back(0);  // file flags
    appendVint(file, content.size());
    file.push_back(0x80 | 0x24);  // attributes 0644 as a two-byte vint
    file.push_back(0x03);
    file.push_back(0);  // compression: stored
    file.push_back(1);  // host: Unix
    appendVint(file, name.size());
    appendText(file, name);
    block(file);
    out.insert(out.end(), content.begin(), content.end());
    block({5, 0, 0});  // end of archive
    return out;
}

TEST(NewTypes, RarArchivesEndAtTheirEndBlock) {
    const Bytes content = filters_test::sampleFile("notes.txt");
    for (const Bytes& archive : {rar4("notes.txt", content), rar5("notes.txt", content)}) {
        for (std::uint32_t unit : {512u, 4096u}) {
            SCOPED_TRACE(testing::Message() << archive[6] << ", " << unit);
            UnitStream stream(unit);
            const std::uint64_t first = stream.add(archive);
            const std::uint64_t second = stream.add(archive);
            stream.addZeroUnits(1);
            EXPECT_EQ(scan(stream.bytes(), unit, ".rar"),
                      (FoundFileList{{first, archive.size(), 3}, {second, archive.size(), 3}}));
            // A damaged block header ends the walk there.
            Bytes damaged = archive;
            damaged[damaged.size() - 5] ^= 0x40;
            UnitStream broken(unit);
            broken.add(damaged);
            broken.addZeroUnits(1);
            const FoundFileList found = scan(broken.bytes(), unit, ".rar");
            ASSERT_EQ(found.size(), 1u);
            EXPECT_LT(found[0].size, archive.size());
            EXPECT_EQ(found[0].rating, 2);
        }
    }
}

TEST(NewTypes, SqliteNeedsAValidPageCount) {
    Bytes db = filters_test::sampleFile("notes.sqlite");
    db[95] ^= 1;  // "valid for" no longer equals the change counter: the page count may be stale
    UnitStream stream(512);
    stream.add(db);
    stream.addZeroUnits(1);
    EXPECT_TRUE(scan(stream.bytes(), 512, ".sqlite").empty());
}

TEST(NewTypes, SevenZipNeedsItsStartHeaderChecksum) {
    Bytes archive = filters_test::sampleFile("archive.7z");
    archive[14] ^= 1;
    UnitStream stream(512);
    stream.add(archive);
    stream.addZeroUnits(1);
    EXPECT_TRUE(scan(stream.bytes(), 512, ".7z").empty());
}

// The end of the scan (or of the range) comes right after a file's last unit.
TEST(EndOfScan, FilesThatKnowTheirEndAreRecorded) {
    // An ISO media file padded with a free box to whole units ends with the scan's last unit.
    Bytes mp4 = filters_test::sampleFile("clip.mp4");
    const std::size_t pad = 4096 - mp4.size() % 4096 + 4096;
    Bytes freeBox = {0,   0,  static_cast<std::uint8_t>(pad >> 8), static_cast<std::uint8_t>(pad), 'f', 'r',
                     'e', 'e'};
    freeBox.resize(pad, 0);
    mp4.insert(mp4.end(), freeBox.begin(), freeBox.end());
    // Text that fills its last unit.
    const Bytes notes = filters_test::sampleFile("notes.txt");
    Bytes text = notes;
    text.insert(text.end(), notes.begin(), notes.begin() + static_cast<long>(3 * 4096 - notes.size()));
    struct Row {
        const char* name;
        Bytes file;
        const char* filter;
        FoundFileList expected;
    };
    const Bytes pdf = filters_test::sampleFile("document.pdf");
    const Bytes png = filters_test::sampleFile("screen.png");
    const Row rows[] = {
        {"PDF with its end marker", pdf, ".pdf", {{1, pdf.size(), 2}}},
        {"PDF without one", Bytes(pdf.begin(), pdf.end() - 7), ".pdf", {}},
        {"text filling the last unit", text, ".txt", {{1, text.size(), 3}}},
        {"MP4 ending with the last unit", mp4, ".mp4", {{1, mp4.size(), 3, ".mp4"}}},
        {"MP4 still in its media data", Bytes(mp4.begin(), mp4.begin() + 8192), ".mp4", {}},
        {"PNG before its end chunk", Bytes(png.begin(), png.begin() + 8192), ".png", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UnitStream stream(4096);
        stream.addZeroUnits(1);
        stream.add(row.file);  // nothing after it: the scan ends with the file's last unit
        EXPECT_EQ(scan(stream.bytes(), 4096, row.filter), row.expected);
    }
}

TEST(EndOfScan, ATiffEndingWithTheLastUnitIsRecorded) {
    // A TIFF is recorded once the scan passes its estimated end: when that end is the end of the
    // last unit (a unit as large as the file here), only the end of the scan can record it.
    const Bytes tiff = filters_test::sampleFile("plain.tif");
    const auto unit = static_cast<std::uint32_t>(tiff.size());
    UnitStream stream(unit);
    stream.add(tiff);
    EXPECT_EQ(scan(stream.bytes(), unit, ".tif"), (FoundFileList{{0, tiff.size(), 3}}));
}

TEST(ShortMp3, WholeShortFilesAreKeptChanceSyncWordsAreNot) {
    const Bytes ringtone = filters_test::sampleFile("ringtone.mp3");  // ID3v2, 30 frames
    const Bytes noteV1 = filters_test::sampleFile("note_v1.mp3");     // 40 frames, ID3v1
    const Bytes short499 = filters_test::sampleFile("short.mp3");     // 499 frames, no tags
    // 499 frames followed by other bytes in the same unit: a run that breaks off.
    Bytes brokenOff = short499;
    brokenOff.resize(brokenOff.size() + 100, 0x41);
    struct Row {
        const char* name;
        Bytes file;
        bool listed;
    };
    const Row rows[] = {
        {"ID3v2 and 30 frames", ringtone, true},
        {"40 frames and ID3v1", noteV1, true},
        {"499 frames then zeros", short499, true},
        {"499 frames then other bytes", brokenOff, false},
    };
    for (const Row& row : rows) {
        for (std::uint32_t unit : {512u, 4096u}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << unit);
            UnitStream stream(unit);
            stream.addZeroUnits(1);
            const std::uint64_t start = stream.add(row.file);
            stream.addZeroUnits(1);
            const std::uint64_t size =
                row.name == std::string("499 frames then other bytes") ? 0 : row.file.size();
            EXPECT_EQ(scan(stream.bytes(), unit, ".mp3"),
                      (row.listed ? FoundFileList{{start, size, 3}} : FoundFileList{}));
        }
    }
}

}  // namespace
