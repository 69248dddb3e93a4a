// The picture-decoding layer on files made by real encoders (tests/fixtures/build_imaging.sh): each
// decodes from memory to its true size and to the pixels ImageMagick reads from it (turned upright by
// its orientation tag), is found by its content alone, fails cleanly when cut short or shows the part
// that came where its format allows, and respects the pixel limit.

#include "engine/imaging/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/test_support.h"

using namespace imaging;

namespace {

struct Sample {
    std::string name;
    ImageType type = ImageType::kUnknown;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int tolerance = 0;
};

ImageType typeNamed(const std::string& name) {
    static const std::map<std::string, ImageType> types = {
        {"jpeg", ImageType::kJpeg}, {"bmp", ImageType::kBmp},   {"gif", ImageType::kGif},
        {"png", ImageType::kPng},   {"icon", ImageType::kIcon}, {"tiff", ImageType::kTiff},
        {"tga", ImageType::kTga},   {"pcx", ImageType::kPcx},   {"wbmp", ImageType::kWbmp},
        {"pnm", ImageType::kPnm}};
    return types.at(name);
}

std::vector<Sample> samples() {
    std::ifstream in(testing_support::fixturePath("imaging/manifest.txt"));
    std::vector<Sample> list;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        Sample s;
        std::string type;
        fields >> s.name >> type >> s.width >> s.height >> s.tolerance;
        s.type = typeNamed(type);
        list.push_back(s);
    }
    return list;
}

std::vector<std::uint8_t> bytesOf(const std::string& name) {
    return testing_support::readFileBytes(testing_support::fixturePath("imaging/" + name));
}

// The largest channel difference from the oracle; pixels both sides call fully transparent compare
// by alpha only (their colour is meaningless).
int largestDifference(const Picture& picture, const std::vector<std::uint8_t>& oracle) {
    int largest = 0;
    for (std::size_t i = 0; i + 3 < oracle.size(); i += 4) {
        const bool bothClear = picture.rgba[i + 3] == 0 && oracle[i + 3] == 0;
        for (std::size_t c = bothClear ? 3 : 0; c < 4; ++c) {
            largest = std::max(largest, std::abs(int{picture.rgba[i + c]} - int{oracle[i + c]}));
        }
    }
    return largest;
}

}  // namespace

TEST(PictureDecoding, RealFilesDecodeToTheirSizeAndPixels) {
    const std::vector<Sample> list = samples();
    ASSERT_GE(list.size(), 40u);
    std::map<ImageType, int> perType;
    for (const Sample& s : list) {
        SCOPED_TRACE(s.name);
        const std::vector<std::uint8_t> bytes = bytesOf(s.name);
        const DecodeResult result = DecodePicture(bytes, s.type);
        ASSERT_EQ(result.status, DecodeStatus::kOk);
        EXPECT_EQ(result.type, s.type);
        EXPECT_EQ(result.picture.size(), (Size{s.width, s.height}));
        ASSERT_EQ(result.picture.rgba.size(), std::size_t{s.width} * s.height * 4);
        const std::vector<std::uint8_t> oracle = bytesOf(s.name + ".rgba");
        ASSERT_EQ(oracle.size(), result.picture.rgba.size());
        EXPECT_LE(largestDifference(result.picture, oracle), s.tolerance);

        // Found by content alone, with the same pixels.
        const DecodeResult detected = DecodePicture(bytes, ImageType::kUnknown);
        EXPECT_EQ(detected.type, s.type);
        EXPECT_EQ(detected.picture.rgba, result.picture.rgba);
        ++perType[s.type];
    }
    EXPECT_EQ(perType.size(), 10u) << "every type has real samples";
}

bool showsPartPictures(ImageType type) {
    return type == ImageType::kJpeg || type == ImageType::kPng || type == ImageType::kGif;
}

// The leading rows of a picture with any opaque pixel, up to the first row that is wholly transparent.
std::uint32_t rowsWithPixels(const Picture& p) {
    for (std::uint32_t y = 0; y < p.height; ++y) {
        bool any = false;
        for (std::uint32_t x = 0; x < p.width && !any; ++x) {
            any = p.rgba[(std::size_t{y} * p.width + x) * 4 + 3] != 0;
        }
        if (!any) {
            return y;
        }
    }
    return p.height;
}

std::vector<std::uint8_t> rows(const Picture& p, std::uint32_t first, std::uint32_t count) {
    const auto begin = p.rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{first} * p.width * 4);
    return {begin, begin + static_cast<std::ptrdiff_t>(std::size_t{count} * p.width * 4)};
}

// Every picture cut short fails with an empty picture, or, where its format shows what came (JPEG,
// PNG, GIF), decodes at its full size flagged partial. Each cut is an exact-size heap copy, so the
// sanitizers see any read past it.
TEST(PictureDecoding, TruncatedFilesFailOrShowWhatCame) {
    for (const Sample& s : samples()) {
        if (s.name == "animated.gif") {
            continue;  // below
        }
        const std::vector<std::uint8_t> bytes = bytesOf(s.name);
        const std::size_t n = bytes.size();
        for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{17},
                                         std::size_t{40}, n / 3, n / 2, n * 4 / 5}) {
            SCOPED_TRACE(s.name + " cut to " + std::to_string(length));
            const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + std::min(length, n));
            for (const ImageType type : {s.type, ImageType::kUnknown}) {
                const DecodeResult result = DecodePicture(cut, type);
                if (!result.ok()) {
                    EXPECT_TRUE(result.picture.rgba.empty());
                    continue;
                }
                EXPECT_TRUE(showsPartPictures(result.type));
                EXPECT_TRUE(result.partial);
                EXPECT_EQ(result.picture.size(), (Size{s.width, s.height}));
            }
        }
    }
}

// Pictures cut by head -c as an overwritten tail cuts them: a sequential JPEG, a PNG and a GIF keep
// exactly the rows the whole file gives, down to where their data ended, the rest transparent; a
// progressive JPEG and an interlaced PNG show every row, coarser than whole.
TEST(PictureDecoding, CutPicturesShowTheRowsThatCame) {
    for (const std::string name : {"photo.jpg", "photo.png", "photo.gif"}) {
        SCOPED_TRACE(name);
        const DecodeResult whole = DecodePicture(bytesOf(name), ImageType::kUnknown);
        const DecodeResult cut = DecodePicture(bytesOf("cut_" + name), ImageType::kUnknown);
        ASSERT_TRUE(whole.ok());
        EXPECT_FALSE(whole.partial);
        ASSERT_TRUE(cut.ok());
        EXPECT_TRUE(cut.partial);
        ASSERT_EQ(cut.picture.size(), (Size{320, 240}));
        // 60 % of the bytes hold about 60 % of the rows of this evenly detailed picture.
        const std::uint32_t kept = rowsWithPixels(cut.picture);
        EXPECT_GT(kept, 240u * 4 / 10);
        EXPECT_LT(kept, 240u * 7 / 10);
        EXPECT_EQ(rows(cut.picture, 0, kept), rows(whole.picture, 0, kept));
        EXPECT_EQ(rows(cut.picture, kept, 240 - kept), std::vector<std::uint8_t>((240 - kept) * 320 * 4, 0));
    }
    for (const std::string name : {"photo_progressive.jpg", "photo_interlaced.png"}) {
        SCOPED_TRACE(name);
        const DecodeResult whole = DecodePicture(bytesOf(name), ImageType::kUnknown);
        const DecodeResult cut = DecodePicture(bytesOf("cut_" + name), ImageType::kUnknown);
        ASSERT_TRUE(cut.ok());
        EXPECT_TRUE(cut.partial);
        EXPECT_EQ(rowsWithPixels(cut.picture), 240u);
        ASSERT_EQ(cut.picture.rgba.size(), whole.picture.rgba.size());
        EXPECT_NE(cut.picture.rgba, whole.picture.rgba);
        std::uint64_t difference = 0;
        for (std::size_t i = 0; i < cut.picture.rgba.size(); ++i) {
            difference += std::abs(int{cut.picture.rgba[i]} - int{whole.picture.rgba[i]});
        }
        EXPECT_LT(difference / cut.picture.rgba.size(), 12u) << "the coarse picture is the same picture";
    }
    // Stored on its side (EXIF 6): the stored top rows that came are the upright picture's right side.
    const DecodeResult turned = DecodePicture(bytesOf("cut_photo_orient6.jpg"), ImageType::kJpeg);
    ASSERT_TRUE(turned.ok());
    EXPECT_TRUE(turned.partial);
    ASSERT_EQ(turned.picture.size(), (Size{240, 320}));
    EXPECT_EQ(turned.picture.rgba[(160 * 240 + 239) * 4 + 3], 255);
    EXPECT_EQ(turned.picture.rgba[(160 * 240 + 0) * 4 + 3], 0);
}

// An animation cut after its first frame still shows that frame whole; cut inside it, the lines
// that came.
TEST(PictureDecoding, AnimationCutAfterItsFirstFrameShowsIt) {
    const std::vector<std::uint8_t> bytes = bytesOf("animated.gif");
    const DecodeResult whole = DecodePicture(bytes, ImageType::kGif);
    ASSERT_TRUE(whole.ok());
    const std::vector<std::uint8_t> tail(bytes.begin(), bytes.begin() + bytes.size() * 4 / 5);
    const DecodeResult firstFrame = DecodePicture(tail, ImageType::kGif);
    EXPECT_EQ(firstFrame.picture.rgba, whole.picture.rgba);
    EXPECT_FALSE(firstFrame.partial);
    const std::vector<std::uint8_t> head(bytes.begin(), bytes.begin() + bytes.size() / 4);
    const DecodeResult part = DecodePicture(head, ImageType::kGif);
    ASSERT_TRUE(part.ok());
    EXPECT_TRUE(part.partial);
    const std::uint32_t kept = rowsWithPixels(part.picture);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, whole.picture.height);
    EXPECT_EQ(rows(part.picture, 0, kept), rows(whole.picture, 0, kept));
}

// The pixel limit holds in every decoder: one pixel under a real picture's count refuses it.
TEST(PictureDecoding, PixelLimitRefusesLargerPictures) {
    for (const Sample& s : samples()) {
        SCOPED_TRACE(s.name);
        const std::vector<std::uint8_t> bytes = bytesOf(s.name);
        const std::uint64_t pixels = std::uint64_t{s.width} * s.height;
        EXPECT_EQ(DecodePicture(bytes, s.type, {pixels - 1}).status, DecodeStatus::kTooLarge);
        EXPECT_EQ(DecodePicture(bytes, s.type, {pixels}).status, DecodeStatus::kOk);
    }
}

TEST(PictureDecoding, ForgedHeadersAskingForHugePicturesAreRefused) {
    // A GIF whose screen and image claim 65535 × 65535 with a few bytes of data.
    const std::vector<std::uint8_t> gif = {'G',  'I',  'F', '8',  '9', 'a',  0xFF, 0xFF, 0xFF, 0xFF,
                                           0,    0,    0,   0x2C, 0,   0,    0,    0,    0xFF, 0xFF,
                                           0xFF, 0xFF, 0,   2,    2,   0x4C, 0x01, 0,    0x3B};
    EXPECT_EQ(DecodePicture(gif, ImageType::kGif).status, DecodeStatus::kTooLarge);

    // A real JPEG whose frame header says 65500 × 65500.
    std::vector<std::uint8_t> jpeg = bytesOf("baseline.jpg");
    const std::uint8_t frameMarker[] = {0xFF, 0xC0};
    const auto sof = std::search(jpeg.begin(), jpeg.end(), std::begin(frameMarker), std::end(frameMarker));
    ASSERT_NE(sof, jpeg.end());
    const std::size_t at = static_cast<std::size_t>(sof - jpeg.begin());
    jpeg[at + 5] = jpeg[at + 7] = 0xFF;
    jpeg[at + 6] = jpeg[at + 8] = 0xDC;
    EXPECT_EQ(DecodePicture(jpeg, ImageType::kJpeg).status, DecodeStatus::kTooLarge);

    // An RLE8 bitmap may legitimately skip pixels, so only the limit stops 60000 × 60000.
    std::vector<std::uint8_t> bmp = bytesOf("rle8.bmp");
    for (const std::size_t field : {std::size_t{18}, std::size_t{22}}) {
        bmp[field] = 0x60;
        bmp[field + 1] = 0xEA;
        bmp[field + 2] = bmp[field + 3] = 0;
    }
    EXPECT_EQ(DecodePicture(bmp, ImageType::kBmp).status, DecodeStatus::kTooLarge);

    // An uncompressed bitmap claiming more rows than its data holds is damaged before any allocation.
    std::vector<std::uint8_t> rgb = bytesOf("rgb24.bmp");
    rgb[22] = 0x00;
    rgb[23] = 0x10;
    EXPECT_EQ(DecodePicture(rgb, ImageType::kBmp).status, DecodeStatus::kDamaged);
}

TEST(PictureDecoding, WrongExtensionAndUnknownBytes) {
    // A PNG saved under a .jpg name still shows.
    const DecodeResult png = DecodePicture(bytesOf("png24.png"), ImageType::kJpeg);
    EXPECT_TRUE(png.ok());
    EXPECT_EQ(png.type, ImageType::kPng);
    // A JPEG named .tga: TGA has no signature, so it fails as TGA first and shows as what it is.
    const DecodeResult jpeg = DecodePicture(bytesOf("baseline.jpg"), ImageType::kTga);
    EXPECT_TRUE(jpeg.ok());
    EXPECT_EQ(jpeg.type, ImageType::kJpeg);

    const std::vector<std::uint8_t> text(500, 'x');
    EXPECT_EQ(DecodePicture(text, ImageType::kUnknown).status, DecodeStatus::kUnrecognised);
    EXPECT_FALSE(DecodePicture(text, ImageType::kTga).ok());
    EXPECT_FALSE(DecodePicture({}, ImageType::kUnknown).ok());
}

TEST(PictureFitting, ReducesKeepingProportionsNeverEnlarges) {
    struct Case {
        Size picture, box, expected;
    };
    const Case cases[] = {
        {{100, 50}, {200, 200}, {100, 50}},                               // smaller: kept
        {{200, 200}, {200, 200}, {200, 200}},                             // exact fit: kept
        {{400, 200}, {200, 200}, {200, 100}},                             // too wide
        {{200, 400}, {200, 200}, {100, 200}},                             // too tall
        {{201, 200}, {200, 200}, {200, 199}},                             // one pixel too wide
        {{1000, 300}, {300, 200}, {300, 90}},                             // wide into a wide box
        {{3000, 1}, {10, 10}, {10, 1}},                                   // never below one pixel
        {{1, 3000}, {10, 10}, {1, 10}},       {{5, 5}, {0, 10}, {0, 0}},  // empty box
        {{0, 5}, {10, 10}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.picture.width) + "x" + std::to_string(c.picture.height));
        EXPECT_EQ(FitInBox(c.picture, c.box), c.expected);
    }
}

TEST(PictureFitting, ReductionAveragesByCoverageAndAlpha) {
    // 4 × 2: left half red, right half an opaque blue pixel beside transparent ones.
    Picture p{4, 2, {}};
    const std::uint8_t red[4] = {255, 0, 0, 255}, blue[4] = {0, 0, 255, 255}, clear[4] = {0, 0, 0, 0};
    for (const auto* px : {red, red, blue, clear, red, red, clear, clear}) {
        p.rgba.insert(p.rgba.end(), px, px + 4);
    }
    const Picture small = ReduceToBox(p, {2, 2});
    ASSERT_EQ(small.size(), (Size{2, 1}));
    EXPECT_EQ(std::vector<std::uint8_t>(small.rgba.begin(), small.rgba.begin() + 4),
              (std::vector<std::uint8_t>{255, 0, 0, 255}));
    // A transparent neighbour does not darken the blue; it lowers the coverage.
    EXPECT_EQ(std::vector<std::uint8_t>(small.rgba.begin() + 4, small.rgba.end()),
              (std::vector<std::uint8_t>{0, 0, 255, 64}));

    const Picture same = ReduceToBox(p, {10, 10});
    EXPECT_EQ(same.rgba, p.rgba);
}
