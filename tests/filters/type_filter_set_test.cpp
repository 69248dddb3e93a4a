// The filter set: its fixed order and texts, which filters take part in a pass, the guarded feed,
// and a deep-scan-like pass over a stream of real files made by real encoders.

#include "engine/filters/type_filter_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/device/trace.h"
#include "tests/filters/filter_test_support.h"
#include "tests/support/test_support.h"

// Counts the allocations of the whole test program, so a test can watch a stretch of feeding.
namespace {
std::size_t g_allocations = 0;
}  // namespace

void* operator new(std::size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using filters_test::Bytes;
using filters_test::WindowOptions;

TEST(TypeFilterSet, FixedOrderTextsAndClients) {
    struct Row {
        const char* extension;
        const char* description;
        const char* category;
    };
    const char* images = "图像和数码相机";
    const char* documents = "文档";
    const Row rows[] = {
        {".bmp", "BMP 图像", images},
        {".jpg", "Jpeg 图像", images},
        {".crw", "Canon 原始图像", images},
        {".cr2", "Canon 原始图像", images},
        {".x3f", "Sigma 原始图像", images},
        {".nef", "Nikon 原始图像", images},
        {".orf", "Olympus 原始图像", images},
        {".dcr", "Kodak 原始图像", images},
        {".tif", "Tiff 图像", images},
        {".doc", "Microsoft Word 文档", documents},
        {".xls", "Microsoft Excel 文档", documents},
        {".ppt", "Microsoft PowerPoint 文档", documents},
        {".pub", "Microsoft Publisher 文档", documents},
        {".stg", "无法识别的文档", documents},
        {".rtf", "RTF 文档", documents},
        {".html", "HTML 文件", documents},
        {".xml", "XML 文件", documents},
        {".txt", "文本文件", documents},
        {".mp3", "MP3 文件", "音乐和视频"},
        {".avi", "AVI 文件", "音乐和视频"},
        {".pdf", "PDF 文档", documents},
        {".zip", "ZIP 文件", "压缩包"},
        // The types added after the original 22.
        {".png", "PNG 图像", images},
        {".gif", "GIF 图像", images},
        {".heic", "HEIC 和 HEIF 图像", images},
        {".mp4", "MP4 和 MOV 视频音频", "音乐和视频"},
        {".wav", "WAV 音频", "音乐和视频"},
        {".webp", "WebP 图像", images},
        {".ogg", "Ogg 音频和视频", "音乐和视频"},
        {".7z", "7z 压缩包", "压缩包"},
        {".sqlite", "SQLite 数据库", documents},
        {".mkv", "Matroska 和 WebM 视频", "音乐和视频"},
        {".mpg", "MPEG 视频", "音乐和视频"},
        {".rar", "RAR 压缩包", "压缩包"},
        {".pnm", "PNM 图像", images},
        {".docx", "Microsoft Word 2007+ 文档", documents},
        {".xlsx", "Microsoft Excel 2007+ 文档", documents},
        {".pptx", "Microsoft PowerPoint 2007+ 文档", documents},
        {".odt", "OpenDocument 文本", documents},
        {".ods", "OpenDocument 电子表格", documents},
        {".odp", "OpenDocument 演示文稿", documents},
    };
    CTypeFilterSet set;
    ASSERT_EQ(set.Count(), std::size(rows));
    for (std::size_t i = 0; i < set.Count(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(set.At(i)->GetExtension(), rows[i].extension);
        EXPECT_STREQ(set.At(i)->GetDescription(), rows[i].description);
        EXPECT_STREQ(set.At(i)->GetCategory(), rows[i].category);
        EXPECT_TRUE(set.At(i)->isEnabled());
    }
    using Clients = std::vector<CTypeFilter*>;
    EXPECT_EQ(set.At(8)->clients(), (Clients{set.At(3), set.At(5), set.At(6), set.At(7)}));
    EXPECT_EQ(set.At(13)->clients(), (Clients{set.At(9), set.At(10), set.At(11), set.At(12)}));
    EXPECT_EQ(set.At(17)->clients(), (Clients{set.At(14), set.At(15), set.At(16)}));
    // The ZIP parser stands among the original 22; the office documents it tells were added later.
    EXPECT_EQ(set.At(21)->clients(),
              (Clients{set.At(35), set.At(36), set.At(37), set.At(38), set.At(39), set.At(40)}));
    for (std::size_t i = 0; i < set.Count(); ++i) {
        if (i != 8 && i != 13 && i != 17 && i != 21) {
            EXPECT_TRUE(set.At(i)->clients().empty()) << i;
        }
    }
}

TEST(TypeFilterSet, SettingsSwitchOffOnlyTheTypesAddedLater) {
    CTypeFilterSet set;
    std::set<std::string> names;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        const char* name = set.At(i)->GetSettingName();
        EXPECT_EQ(name != nullptr, i >= CTypeFilterSet::kOriginalFilterCount) << i;
        if (name != nullptr) {
            EXPECT_TRUE(names.insert(name).second) << name;
        }
    }
    set.DisableBySettings({{"DeepScanPng", false}, {"DeepScanOgg", true}, {"Unknown", false}});
    for (std::size_t i = 0; i < set.Count(); ++i) {
        EXPECT_EQ(set.At(i)->isEnabled(), std::string(set.At(i)->GetExtension()) != ".png") << i;
    }
}

TEST(TypeFilterSet, PrepareAllActivatesAParserForAnyEnabledClient) {
    struct Row {
        std::vector<std::size_t> enabled;
        std::vector<std::size_t> active;
    };
    const Row rows[] = {
        {{3}, {3, 8}},  // CR2 alone runs the TIFF parser
        {{8}, {8}},
        {{12}, {12, 13}},  // Publisher runs the compound-document parser
        {{15, 16}, {15, 16, 17}},
        {{0, 21}, {0, 21}},
        {{35, 40}, {21, 35, 40}},  // DOCX and ODP run the ZIP parser
        {{}, {}},
    };
    CTypeFilterSet set;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.enabled));
        set.SetAllEnabled(false);
        for (std::size_t i : row.enabled) {
            set.At(i)->setEnabled(true);
        }
        set.PrepareAll();
        std::vector<std::size_t> active;
        for (std::size_t i = 0; i < set.Count(); ++i) {
            if (set.isActive(i)) {
                active.push_back(i);
            }
        }
        EXPECT_EQ(active, row.active);
    }
}

// A filter that counts its units, or throws on each.
class ProbeFilter : public CTypeFilter {
public:
    explicit ProbeFilter(bool throws) : m_throws(throws) {}
    void Reset() override { ++resets; }
    void Feed(std::uint64_t, const std::uint8_t*, std::uint32_t) override {
        ++fed;
        if (m_throws) {
            throw std::runtime_error("broken filter");
        }
    }
    [[nodiscard]] const FoundFileList& GetResults() const override { return emptyResults(); }
    [[nodiscard]] const char* GetExtension() const override { return m_throws ? ".boom" : ".probe"; }
    [[nodiscard]] const char* GetDescription() const override { return "probe"; }
    [[nodiscard]] const char* GetCategory() const override { return "probe"; }
    int fed = 0;
    int resets = 0;

private:
    bool m_throws;
};

// A filter whose files begin with "AB" (either case) and last `units` units; while a file is open it
// only counts down, so a unit that begins with "AB" as its file closes starts nothing.
class SpanFilter : public CTypeFilter {
public:
    explicit SpanFilter(std::uint32_t units) : m_units(units) { declarePrefix("AB", 0, /*ignoreCase=*/true); }
    void Reset() override { setBusy(false); }
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t) override {
        fed.push_back(unit);
        if (busy()) {
            setBusy(--m_left != 0);
        } else if (data != nullptr && (data[0] | 0x20) == 'a' && (data[1] | 0x20) == 'b') {
            m_left = m_units - 1;
            setBusy(m_left != 0);
        }
    }
    [[nodiscard]] const FoundFileList& GetResults() const override { return emptyResults(); }
    [[nodiscard]] const char* GetExtension() const override { return ".span"; }
    [[nodiscard]] const char* GetDescription() const override { return "span"; }
    [[nodiscard]] const char* GetCategory() const override { return "span"; }
    std::vector<std::uint64_t> fed;

private:
    std::uint32_t m_units;
    std::uint32_t m_left = 0;
};

// Which units reach a filter that declares its start: the ones that may begin a file while it is
// idle, every one (read or not) while its file is open, each at most once; units too short for the
// start check reach every filter.
TEST(TypeFilterSet, IdleFiltersSeeOnlyUnitsThatMayBeginTheirFiles) {
    std::vector<std::unique_ptr<CTypeFilter>> filters;
    filters.push_back(std::make_unique<SpanFilter>(3));
    filters.push_back(std::make_unique<ProbeFilter>(false));  // declares nothing: fed every unit
    auto* span = static_cast<SpanFilter*>(filters[0].get());
    auto* probe = static_cast<ProbeFilter*>(filters[1].get());
    CTypeFilterSet set(std::move(filters));
    set.PrepareAll();

    std::vector<std::uint8_t> buffer(64 * 512, 0);
    const auto feed = [&](std::uint64_t unit, const char* head, std::uint32_t unitBytes = 512) {
        std::uint8_t* data = buffer.data() + unit * 512;
        if (head == nullptr) {
            set.FeedAll(unit, nullptr, unitBytes);
            return;
        }
        std::copy(head, head + std::strlen(head), data);
        set.FeedAll(unit, data, unitBytes);
    };
    feed(0, "xAB");  // not at the start
    feed(1, "AB");   // opens for units 1 to 3
    feed(2, nullptr);
    feed(3, "AB");  // its file closes here: fed once, and nothing new begins
    feed(4, "Ab");  // opens again, either case
    feed(5, "zz");
    feed(6, "zz");
    feed(7, nullptr);  // idle: an unread unit begins nothing
    feed(8, "A", 8);   // an 8-byte unit: fed whatever it holds
    feed(9, "aBc");
    EXPECT_EQ(span->fed, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 8, 9}));
    EXPECT_EQ(probe->fed, 10);
}

TEST(TypeFilterSet, DisabledFiltersAreNotFedAndAThrowingFilterCostsOnlyItsUnit) {
    std::vector<std::unique_ptr<CTypeFilter>> filters;
    filters.push_back(std::make_unique<ProbeFilter>(true));
    filters.push_back(std::make_unique<ProbeFilter>(false));
    filters.push_back(std::make_unique<ProbeFilter>(false));
    auto* thrower = static_cast<ProbeFilter*>(filters[0].get());
    auto* parser = static_cast<ProbeFilter*>(filters[1].get());
    auto* client = static_cast<ProbeFilter*>(filters[2].get());
    parser->registerClient(client);
    CTypeFilterSet set(std::move(filters));
    std::uint8_t unit[1024] = {};

    set.SetAllEnabled(false);
    set.PrepareAll();
    set.FeedAll(0, unit, 512);
    EXPECT_EQ(thrower->fed + parser->fed + client->fed, 0);
    EXPECT_EQ(parser->resets, 1);  // disabled filters are still reset

    testing_support::TempDir dir;
    const std::string tracePath = dir.file("trace.log");
    ASSERT_TRUE(OpenTraceFile(tracePath.c_str()));
    set.SetAllEnabled(true);
    parser->setEnabled(false);  // still fed: its client is enabled
    set.PrepareAll();
    set.FeedAll(7, unit, 512);
    set.FeedAll(8, nullptr, 512);
    OpenTraceFile(nullptr);
    EXPECT_EQ(thrower->fed, 2);
    EXPECT_EQ(parser->fed, 2);
    EXPECT_EQ(client->fed, 2);

    std::ifstream in(tracePath, std::ios::binary);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    char address[32];
    std::snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(TraceAddress(unit)));
    EXPECT_EQ(trace, std::string(" APP ERROR  Feed(7): exception!!! in filter .boom, buf=0x") + address +
                         "\r\n APP ERROR  Feed(8): exception!!! in filter .boom, buf=0x0\r\n");
}

// Where each sample file is expected, by the filters' rules.
struct Expectation {
    const char* file;
    const char* extension;  // nullptr: not listed anywhere; otherwise listed with the file's size
    std::uint8_t rating;
    const char* fileExtension = nullptr;  // the file's own, where the filter names it
};

const Expectation kSamples[] = {
    {"photo.bmp", ".bmp", 0},
    {"photo.jpg", ".jpg", 3},
    {"progressive.jpg", ".jpg", 3},
    // ImageMagick writes the strips, then the IFD and its values: the file ends after those.
    {"plain.tif", ".tif", 3},
    {"bigendian.tif", ".tif", 3},
    {"small.tif", nullptr, 0},
    {"canon.tif", ".cr2", 3},
    {"nikon.tif", ".nef", 3},
    {"olympus.tif", ".orf", 3},
    {"kodak.tif", ".dcr", 3},
    {"report.doc", ".doc", 3},
    {"sheet.xls", ".xls", 3},
    {"slides.ppt", ".ppt", 3},
    {"notes.txt", ".txt", 3},
    {"letter.rtf", ".rtf", 3},
    {"page.html", ".html", 3},
    {"data.xml", ".xml", 3},
    {"song.mp3", ".mp3", 3},
    // Under 500 frames, but its frames run to the zeros after the file: whole.
    {"short.mp3", ".mp3", 3},
    {"ringtone.mp3", ".mp3", 3},
    {"note_v1.mp3", ".mp3", 3},
    {"clip.avi", ".avi", 0},
    {"linearized.pdf", ".pdf", 3},
    {"archive.zip", ".zip", 3},
    {"report.docx", ".docx", 3},
    {"sheet.xlsx", ".xlsx", 3},
    {"slides.pptx", ".pptx", 3},
    {"report.odt", ".odt", 3},
    {"sheet.ods", ".ods", 3},
    {"slides.odp", ".odp", 3},
    {"book.epub", ".zip", 3, ".epub"},
    {"app.jar", ".zip", 3, ".jar"},
    {"app.apk", ".zip", 3, ".apk"},
    {"screen.png", ".png", 3},
    {"picture.gif", ".gif", 3},
    {"moving.gif", ".gif", 3},
    {"photo.heic", ".heic", 3, ".heic"},
    {"clip.mp4", ".mp4", 3, ".mp4"},
    {"clip.mov", ".mp4", 3, ".mov"},
    {"voice.m4a", ".mp4", 3, ".m4a"},
    {"clip.3gp", ".mp4", 3, ".3gp"},
    {"tone.wav", ".wav", 3},
    {"picture.webp", ".webp", 3},
    {"tone.ogg", ".ogg", 3, ".ogg"},
    {"voice.opus", ".ogg", 3, ".opus"},
    {"clip.ogv", ".ogg", 3, ".ogv"},
    {"archive.7z", ".7z", 3},
    {"notes.sqlite", ".sqlite", 3},
    {"clip.mkv", ".mkv", 3, ".mkv"},
    {"clip.webm", ".mkv", 3, ".webm"},
    {"clip.mpg", ".mpg", 3},
    {"photo.ppm", ".pnm", 3, ".ppm"},
    {"gray.pgm", ".pnm", 3, ".pgm"},
    {"mono.pbm", ".pnm", 3, ".pbm"},
};

TEST(TypeFilterSet, FindsRealFilesAtEveryWindowLayout) {
    const WindowOptions layouts[] = {{512, 1}, {4096, 1}, {512, 16}, {4096, 16}};
    for (const WindowOptions& layout : layouts) {
        SCOPED_TRACE(testing::Message()
                     << layout.granuleBytes << "-byte units, " << layout.granulesPerStep << " per step");
        filters_test::UnitStream stream(layout.granuleBytes);
        filters_test::ScanResults expected;
        CTypeFilterSet set(layout.minTextFileSize);
        for (std::size_t i = 0; i < set.Count(); ++i) {
            expected[set.At(i)->GetExtension()];
        }
        // A PDF with one end marker is cut by the next PDF's start (the linearised one, near the end)
        // and ends at its end marker.
        const Bytes single = filters_test::sampleFile("document.pdf");
        const std::uint64_t singleStart = stream.add(single);
        stream.addZeroUnits(1);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> pdfUnits = {{singleStart, stream.unitCount()}};
        for (const Expectation& sample : kSamples) {
            const Bytes file = filters_test::sampleFile(sample.file);
            const std::uint64_t start = stream.add(file);
            stream.addZeroUnits(1);
            if (sample.extension != nullptr) {
                expected[sample.extension].push_back(
                    {start, file.size(), sample.rating, sample.fileExtension});
            }
            if (std::string(sample.file) == "linearized.pdf") {
                pdfUnits.emplace_back(start, stream.unitCount());
                expected[".pdf"].insert(expected[".pdf"].begin(), {singleStart, single.size(), 2});
            }
        }
        auto found = filters_test::scanStream(set, stream.bytes(), layout);
        // Runs of text inside the PDFs (their uncompressed objects) are text files too.
        FoundFileList& text = found.at(".txt");
        text.erase(std::remove_if(text.begin(), text.end(),
                                  [&](const FoundFile& f) {
                                      return std::any_of(
                                          pdfUnits.begin(), pdfUnits.end(), [&](const auto& range) {
                                              return f.start >= range.first && f.start < range.second;
                                          });
                                  }),
                   text.end());
        // The set is the whole oracle here: every list, including the ones that must stay empty.
        EXPECT_EQ(found, expected);
    }
}

TEST(TypeFilterSet, OnlyCr2EnabledListsCameraFilesButNoPlainTiff) {
    filters_test::UnitStream stream(4096);
    const std::uint64_t canon = stream.add(filters_test::sampleFile("canon.tif"));
    stream.addZeroUnits(1);
    stream.add(filters_test::sampleFile("plain.tif"));
    stream.addZeroUnits(1);
    const Bytes nikonFile = filters_test::sampleFile("nikon.tif");
    const std::uint64_t nikon = stream.add(nikonFile);
    stream.addZeroUnits(1);

    CTypeFilterSet set;
    set.SetAllEnabled(false);
    set.At(3)->setEnabled(true);
    const auto results = filters_test::scanStream(set, stream.bytes(), {4096, 1});
    EXPECT_EQ(results.at(".cr2"), (FoundFileList{{canon, filters_test::sampleFile("canon.tif").size(), 3}}));
    EXPECT_TRUE(results.at(".tif").empty());
    // The camera lists do not depend on their own flags.
    EXPECT_EQ(results.at(".nef"), (FoundFileList{{nikon, nikonFile.size(), 3}}));
    EXPECT_TRUE(results.at(".jpg").empty());
}

TEST(TypeFilterSet, FeedingAllocatesOnlyToRecordAFile) {
    filters_test::UnitStream stream(4096);
    for (const Expectation& sample : kSamples) {
        stream.add(filters_test::sampleFile(sample.file));
        stream.addZeroUnits(1);
    }
    const Bytes& bytes = stream.bytes();
    Bytes padded = bytes;
    padded.resize(bytes.size() + 2 * 4096, 0);
    CTypeFilterSet set;
    set.PrepareAll();
    const std::size_t before = g_allocations;
    for (std::uint64_t unit = 0; unit < stream.unitCount(); ++unit) {
        set.FeedAll(unit, padded.data() + unit * 4096, 4096);
    }
    const std::size_t allocations = g_allocations - before;
    std::size_t records = 0;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        records += set.At(i)->GetResults().size();
    }
    EXPECT_GT(records, 15u);
    EXPECT_LE(allocations, records);
    set.PrepareAll();
}

}  // namespace
