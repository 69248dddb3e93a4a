// The picture and camera-raw filters over real files from ImageMagick and exiftool, patched where a
// case needs a field no tool writes; CRW and X3F files are built here, as no packaged tool writes
// them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/filters/type_filter_set.h"
#include "tests/filters/filter_test_support.h"

namespace {

using filters_test::Bytes;
using filters_test::UnitStream;
using filters_test::WindowOptions;

void putLe32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

std::uint32_t getU32(const Bytes& b, std::size_t at, bool bigEndian) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        v |= static_cast<std::uint32_t>(b[at + i]) << (bigEndian ? 8 * (3 - i) : 8 * i);
    }
    return v;
}

// Deterministic bytes that hold no signature or marker of any filter (no 0xFF, nothing below 0x80,
// so no text either).
Bytes filler(std::size_t size, std::uint32_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        out[i] = static_cast<std::uint8_t>(0x80 | ((seed >> 16) % 0x7F));
    }
    return out;
}

FoundFileList listFor(const Bytes& stream, const char* extension, WindowOptions layout = {4096, 1},
                      std::uint32_t minTiff = kDefaultMinTiffFileSize) {
    CTypeFilterSet set(layout.minTextFileSize, minTiff);
    return filters_test::scanStream(set, stream, layout).at(extension);
}

TEST(BmpFilter, SizeFieldAndReservedFields) {
    const Bytes photo = filters_test::sampleFile("photo.bmp");
    struct Row {
        const char* name;
        std::size_t offset;
        std::uint32_t value;
        bool listed;
        std::uint64_t size;
    };
    const Row rows[] = {
        {"as written", 2, static_cast<std::uint32_t>(photo.size()), true, photo.size()},
        {"header says 1,000 bytes", 2, 1000, true, 1000},
        {"just below the limit", 2, 26214399, true, 26214399},
        {"at the limit", 2, 26214400, false, 0},
        {"first reserved field set", 6, 1, false, 0},
        {"second reserved field set", 6, 0x10000, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes bmp = photo;
        putLe32(bmp, row.offset, row.value);
        UnitStream stream(512);
        const std::uint64_t start = stream.add(bmp);
        // The next unit starts another picture: a BMP is sized by its header alone.
        stream.add(filters_test::sampleFile("photo.jpg"));
        const FoundFileList expected = row.listed ? FoundFileList{{start, row.size, 0}} : FoundFileList{};
        EXPECT_EQ(listFor(stream.bytes(), ".bmp", {512, 1}), expected);
    }
}

// A comment segment of `total` bytes (marker included) inserted after the APP0 segment at offset 20,
// moving every later marker by that much.
Bytes withComment(const Bytes& jpeg, std::size_t total) {
    Bytes out(jpeg.begin(), jpeg.begin() + 20);
    out.push_back(0xFF);
    out.push_back(0xFE);
    out.push_back(static_cast<std::uint8_t>((total - 2) >> 8));
    out.push_back(static_cast<std::uint8_t>(total - 2));
    out.resize(20 + total, 'c');
    out.insert(out.end(), jpeg.begin() + 20, jpeg.end());
    return out;
}

TEST(JpegFilter, EndsAndCuts) {
    const Bytes photo = filters_test::sampleFile("photo.jpg");
    Bytes unended(photo.begin(), photo.end() - 2);  // no end-of-image marker
    struct Row {
        const char* name;
        std::uint32_t unit;
        Bytes file;
        std::set<std::uint64_t> unreadInFile;  // unit numbers within the file
        Bytes after;                           // put in the unit after the file
        FoundFile expected;                    // start is relative to the file's start
    };
    const std::size_t edge512 = 512 - 20;
    const Row rows[] = {
        {"end marker in a later unit", 512, photo, {}, {}, {0, photo.size(), 3}},
        {"end marker in a later unit", 4096, photo, {}, {}, {0, photo.size(), 3}},
        {"progressive", 4096, filters_test::sampleFile("progressive.jpg"), {}, {}, {0, 5789, 3}},
        // The marker right after a segment that ends at a unit's last byte is read in the next unit.
        {"segment ends at the unit's end",
         512,
         withComment(photo, edge512),
         {},
         {},
         {0, photo.size() + edge512, 3}},
        {"segment ends at the unit's end",
         4096,
         withComment(photo, 4096 - 20),
         {},
         {},
         {0, photo.size() + 4076, 3}},
        {"next JPEG starts in the next unit",
         4096,
         unended,
         {},
         photo,
         {0, (unended.size() + 4095) / 4096 * 4096, 2}},
        {"unread unit in the scan data", 4096, photo, {3}, {}, {0, photo.size(), 2}},
        // The unread unit holds a segment boundary: the file ends there.
        {"unread unit at a segment boundary", 512, withComment(photo, 600), {1}, {}, {0, 1024, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << ", " << row.unit << "-byte units");
        UnitStream stream(row.unit);
        stream.addZeroUnits(2);
        const std::uint64_t start = stream.add(row.file);
        if (!row.after.empty()) {
            stream.add(row.after);
        }
        stream.addZeroUnits(1);
        WindowOptions layout{row.unit, 1};
        for (std::uint64_t u : row.unreadInFile) {
            layout.unreadUnits.insert(start + u);
        }
        const FoundFileList list = listFor(stream.bytes(), ".jpg", layout);
        ASSERT_FALSE(list.empty());
        EXPECT_EQ(list[0], (FoundFile{start, row.expected.size, row.expected.rating}));
    }
}

TEST(JpegFilter, EndMarkerAcrossAUnitBoundary) {
    // Pad with a comment so that FF of the end marker is a unit's last byte and D9 the next unit's first.
    const Bytes photo = filters_test::sampleFile("photo.jpg");
    for (std::uint32_t unit : {512u, 4096u}) {
        SCOPED_TRACE(unit);
        std::size_t pad = (unit - 1 + unit - (photo.size() - 2) % unit) % unit;
        if (pad < 4) {
            pad += unit;
        }
        const Bytes file = withComment(photo, pad);
        ASSERT_EQ((file.size() - 2) % unit, unit - 1u);
        UnitStream stream(unit);
        stream.add(file);
        stream.addZeroUnits(1);
        EXPECT_EQ(listFor(stream.bytes(), ".jpg", {unit, 1}), (FoundFileList{{0, file.size(), 3}}));
    }
}

TEST(JpegFilter, NoEndWithinTheLimit) {
    const Bytes photo = filters_test::sampleFile("photo.jpg");
    UnitStream stream(4096);
    stream.add(Bytes(photo.begin(), photo.end() - 2));
    stream.add(filler(26214400, 7));
    EXPECT_EQ(listFor(stream.bytes(), ".jpg"), (FoundFileList{{0, 26214400, 2}}));
}

// Replaces the first occurrence of `from` with `to` (same length).
void replaceText(Bytes& bytes, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    const auto it = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
    ASSERT_NE(it, bytes.end()) << from;
    std::copy(to.begin(), to.end(), it);
}

TEST(TiffFilter, MakesMagicAndMinimumSize) {
    const Bytes nikon = filters_test::sampleFile("nikon.tif");
    const Bytes plain = filters_test::sampleFile("plain.tif");
    const Bytes small = filters_test::sampleFile("small.tif");
    struct Row {
        const char* name;
        Bytes file;
        std::uint32_t minTiff;
        const char* extension;  // nullptr: in no list
        std::uint64_t size;
    };
    auto makeIs = [&](const std::string& make) {
        Bytes b = nikon;
        replaceText(b, "NIKON CORPORATION", make);
        return b;
    };
    auto magicIs = [](Bytes b, std::uint8_t magic) {
        b[2] = magic;
        return b;
    };
    const Row rows[] = {
        {"NIKON in capitals", nikon, 8192, ".nef", nikon.size()},
        {"nikon in lower case", makeIs("nikon corporation"), 8192, ".nef", nikon.size()},
        {"Olympus", makeIs("Olympus Imaging C"), 8192, ".orf", nikon.size()},
        {"KODAK", makeIs("KODAK DIGITAL CAM"), 8192, ".dcr", nikon.size()},
        {"canon", makeIs("canon EOS 5D Mk I"), 8192, ".cr2", nikon.size()},
        {"unknown make, magic 42", makeIs("PENTAX Corporatio"), 8192, ".tif", nikon.size()},
        {"known make without magic 42", magicIs(nikon, 0), 8192, ".nef", nikon.size()},
        {"II without magic 42 or make", magicIs(plain, 43), 8192, nullptr, 0},
        {"end below MinTiffFileSize", small, 8192, nullptr, 0},
        {"smaller MinTiffFileSize", small, 1024, ".tif", small.size()},
        // ImageMagick writes the IFD and its values after the strips: they belong to the file.
        {"plain", plain, 8192, ".tif", plain.size()},
    };
    for (const Row& row : rows) {
        for (std::uint32_t unit : {512u, 4096u}) {
            SCOPED_TRACE(testing::Message() << row.name << ", " << unit << "-byte units");
            UnitStream stream(unit);
            stream.addZeroUnits(1);
            const std::uint64_t start = stream.add(row.file);
            stream.addZeroUnits(1);
            CTypeFilterSet set(800, row.minTiff);
            const auto results = filters_test::scanStream(set, stream.bytes(), {unit, 1});
            for (const char* ext : {".tif", ".cr2", ".nef", ".orf", ".dcr"}) {
                const bool here = row.extension != nullptr && std::string(ext) == row.extension;
                EXPECT_EQ(results.at(ext), (here ? FoundFileList{{start, row.size, 3}} : FoundFileList{}))
                    << ext;
            }
        }
    }
}

TEST(TiffFilter, BrokenChainsAndCuts) {
    const Bytes plain = filters_test::sampleFile("plain.tif");
    const Bytes canon = filters_test::sampleFile("canon.tif");
    const std::uint32_t ifd = getU32(plain, 4, false);
    const std::size_t linkAt = ifd + 2 + 12 * (plain[ifd] | (plain[ifd + 1] << 8));
    Bytes looping = plain;
    putLe32(looping, linkAt, ifd);  // the IFD names itself as the next one
    Bytes farIfd = plain;
    putLe32(farIfd, 4, 26214401);  // first IFD beyond the size limit
    Bytes tooManyEntries = plain;
    tooManyEntries[ifd] = 0;
    tooManyEntries[ifd + 1] = 1;  // 256 entries

    struct Row {
        const char* name;
        Bytes file;
        Bytes after;
        std::set<std::uint64_t> unreadInFile;
        FoundFileList expected;  // starts relative to the file
    };
    const Row rows[] = {
        {"IFD links back to itself", looping, {}, {}, {{0, 26214400, 2}}},
        {"first IFD beyond the limit", farIfd, {}, {}, {}},
        {"IFD of 256 entries", tooManyEntries, {}, {}, {}},
        // The CR2 is cut short: its strips would run past the next file's start.
        {"next TIFF in the next unit", canon, plain, {}, {{0, 5 * 4096, 2}, {5, plain.size(), 3}}},
        {"unread unit inside", plain, {}, {2}, {{0, plain.size(), 2}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UnitStream stream(4096);
        stream.addZeroUnits(1);
        Bytes file = row.file;
        if (!row.after.empty()) {
            file.resize(5 * 4096);
        }
        const std::uint64_t start = stream.add(file);
        if (!row.after.empty()) {
            stream.add(row.after);
        }
        stream.addZeroUnits(1);
        WindowOptions layout{4096, 1};
        for (std::uint64_t u : row.unreadInFile) {
            layout.unreadUnits.insert(start + u);
        }
        const auto results = filters_test::scanStream(stream.bytes(), layout);
        FoundFileList expected = row.expected;
        for (FoundFile& f : expected) {
            f.start += start;
        }
        FoundFileList listed = results.at(".tif");
        listed.insert(listed.end(), results.at(".cr2").begin(), results.at(".cr2").end());
        EXPECT_EQ(listed.size(), expected.size());
        for (const FoundFile& f : expected) {
            EXPECT_NE(std::find(listed.begin(), listed.end(), f), listed.end()) << testing::PrintToString(f);
        }
    }
}

// A CIFF file as Canon cameras write it: 26-byte header, heap data, then the root heap's record table
// (16-bit count, ten bytes per record) and its offset from the heap start in the last four bytes.
Bytes makeCrw(std::size_t dataBytes, bool bigEndian, std::uint16_t records = 3) {
    Bytes out = {'I', 'I', 26, 0, 0, 0, 'H', 'E', 'A', 'P', 'C', 'C', 'D', 'R', 1, 0, 2, 0};
    if (bigEndian) {
        out[0] = out[1] = 'M';
        std::swap(out[2], out[5]);
        std::swap(out[3], out[4]);
    }
    out.resize(26, 0);
    const Bytes body = filler(dataBytes, 3);
    out.insert(out.end(), body.begin(), body.end());
    const std::uint32_t tableOffset = static_cast<std::uint32_t>(out.size() - 26);
    auto put16 = [&](std::uint16_t v) {
        out.push_back(static_cast<std::uint8_t>(bigEndian ? v >> 8 : v));
        out.push_back(static_cast<std::uint8_t>(bigEndian ? v : v >> 8));
    };
    put16(records);
    for (std::uint16_t r = 0; r < records; ++r) {
        put16(static_cast<std::uint16_t>(0x2005 + r));
        for (int i = 0; i < 4; ++i) {
            put16(static_cast<std::uint16_t>(0x1111 * (r + 1)));
        }
    }
    put16(static_cast<std::uint16_t>(bigEndian ? tableOffset >> 16 : tableOffset));
    put16(static_cast<std::uint16_t>(bigEndian ? tableOffset : tableOffset >> 16));
    return out;
}

TEST(CanonCrwFilter, EndsAtTheTablePointer) {
    struct Row {
        const char* name;
        std::uint32_t unit;
        Bytes file;
        std::uint8_t rating;
        std::set<std::uint64_t> unreadInFile = {};
    };
    Bytes staleTail = makeCrw(2 * 512 + 512 - 10 - 26 + 1024, false);
    std::copy(staleTail.begin() + 2550, staleTail.begin() + 2552, staleTail.begin() + 2550 - 512);
    // A table starting 10 bytes before a unit boundary takes its count from the previous unit's tail.
    const Row rows[] = {
        {"little-endian", 512, makeCrw(6000, false), 3},
        {"big-endian", 4096, makeCrw(20000, true), 3},
        {"table starts in the previous unit", 512, makeCrw(2 * 512 + 512 - 10 - 26 + 1024, false), 3},
        {"table of 20 records across units", 512, makeCrw(3000, false, 20), 3},
        {"pointer in the last four bytes of a unit", 512, makeCrw(12 * 512 - 62, false), 3},
        {"unread unit inside", 512, makeCrw(6000, false), 2, {3}},
        // The unit holding the table's count was not read; the unit before it holds the same bytes
        // at the same place, and must not stand in for it.
        {"table starts in an unread unit", 512, staleTail, 2, {4}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UnitStream stream(row.unit);
        stream.addZeroUnits(1);
        const std::uint64_t start = stream.add(row.file);
        stream.addZeroUnits(1);
        WindowOptions layout{row.unit, 1};
        for (std::uint64_t u : row.unreadInFile) {
            layout.unreadUnits.insert(start + u);
        }
        const FoundFileList list = listFor(stream.bytes(), ".crw", layout);
        if (row.unreadInFile.count(4) != 0) {
            // The table's count was in the unread unit: the end is never seen, and the file is
            // still open when the stream ends.
            EXPECT_TRUE(list.empty()) << testing::PrintToString(list);
            continue;
        }
        EXPECT_EQ(list, (FoundFileList{{start, row.file.size(), row.rating}}));
    }
}

TEST(CanonCrwFilter, ShortFileIsCutByTheNext) {
    // Under 1,024 bytes plus a unit the pointer is never looked for: the next CRW's start cuts it.
    const Bytes small = makeCrw(400, false);
    UnitStream stream(512);
    stream.add(small);
    const std::uint64_t second = stream.add(makeCrw(6000, false));
    stream.addZeroUnits(1);
    EXPECT_EQ(listFor(stream.bytes(), ".crw", {512, 1}),
              (FoundFileList{{0, second * 512, 2}, {second, makeCrw(6000, false).size(), 3}}));
}

TEST(SigmaX3fFilter, EndsAfterPropSection) {
    auto makeX3f = [](std::size_t propAt) {
        Bytes b = filler(propAt + 64, 5);
        std::memcpy(b.data(), "FOVb", 4);
        std::memcpy(b.data() + propAt, "PROP", 4);
        return b;
    };
    struct Row {
        const char* name;
        std::size_t propAt;
        std::uint8_t rating;
        std::set<std::uint64_t> unreadInFile = {};
    };
    const Row rows[] = {{"in the start unit", 100, 3},
                        {"three units on", 3 * 512 + 40, 3},
                        {"across a unit boundary", 5 * 512 - 2, 3},
                        {"after an unread unit", 3 * 512 + 40, 2, {1}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UnitStream stream(512);
        const std::uint64_t start = stream.add(makeX3f(row.propAt));
        stream.addZeroUnits(1);
        WindowOptions layout{512, 1};
        for (std::uint64_t u : row.unreadInFile) {
            layout.unreadUnits.insert(start + u);
        }
        EXPECT_EQ(listFor(stream.bytes(), ".x3f", layout),
                  (FoundFileList{{start, row.propAt + 8, row.rating}}));
    }
    Bytes noProp = filler(2000, 9);
    std::memcpy(noProp.data(), "FOVb", 4);
    UnitStream stream(512);
    stream.add(noProp);
    const std::uint64_t second = stream.add(makeX3f(700));
    EXPECT_EQ(listFor(stream.bytes(), ".x3f", {512, 1}),
              (FoundFileList{{0, second * 512, 2}, {second, 708, 3}}));
}

}  // namespace
