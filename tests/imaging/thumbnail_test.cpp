// Thumbnails on photos made by ImageMagick, cjpeg and exiftool: a 12-megapixel JPEG is decoded at the
// smallest libjpeg scale that still covers the thumbnail (shown by the scale it reports and by its
// pixels agreeing with a full decode), an embedded EXIF thumbnail is used when it is large enough
// (it is the photo's negative, so its pixels show it was used), both come out upright, other types
// decode whole, and threads making thumbnails at once get what one thread gets.

#include <gtest/gtest.h>

#include <thread>

#include "engine/imaging/picture.h"
#include "tests/support/test_support.h"

using namespace imaging;

namespace {

std::vector<std::uint8_t> bytesOf(const std::string& name) {
    return testing_support::readFileBytes(testing_support::fixturePath("imaging/" + name));
}

// The mean of |a - b| over the colour channels of two pictures of one size.
double meanDifference(const Picture& a, const Picture& b) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.rgba.size(); ++i) {
        if (i % 4 != 3) {
            sum += static_cast<std::uint64_t>(std::abs(int{a.rgba[i]} - int{b.rgba[i]}));
        }
    }
    return static_cast<double>(sum) / static_cast<double>(a.rgba.size() / 4 * 3);
}

Picture negative(Picture p) {
    for (std::size_t i = 0; i < p.rgba.size(); ++i) {
        if (i % 4 != 3) {
            p.rgba[i] = static_cast<std::uint8_t>(255 - p.rgba[i]);
        }
    }
    return p;
}

}  // namespace

// camera.jpg: 4000 × 3000 stored, EXIF orientation 6, no embedded thumbnail.
TEST(Thumbnails, CameraPhotoDecodesAtTheSmallestScaleThatCoversTheBox) {
    const std::vector<std::uint8_t> camera = bytesOf("camera.jpg");
    struct Case {
        std::uint32_t maxSide;
        unsigned denominator;
    };
    // The long side at 1/d must still reach maxSide: 4000 / 8 = 500, / 4 = 1000, / 2 = 2000.
    for (const Case c : {Case{100, 8}, Case{500, 8}, Case{504, 4}, Case{1000, 4}, Case{1004, 2}}) {
        SCOPED_TRACE(c.maxSide);
        const ThumbnailResult thumbnail = DecodeThumbnail(camera, ImageType::kJpeg, c.maxSide);
        ASSERT_TRUE(thumbnail.decoded.ok());
        EXPECT_EQ(thumbnail.source, ThumbnailSource::kScaledJpeg);
        EXPECT_EQ(thumbnail.scaleDenominator, c.denominator);
        EXPECT_EQ(thumbnail.fullSize, (Size{3000, 4000}));
        // Upright: portrait, the long side exactly maxSide.
        EXPECT_EQ(thumbnail.decoded.picture.size(), (Size{c.maxSide * 3 / 4, c.maxSide}));
        EXPECT_FALSE(thumbnail.decoded.partial);
    }

    // The scaled thumbnail shows what the full decode, reduced, shows.
    const ThumbnailResult thumbnail = DecodeThumbnail(camera, ImageType::kJpeg, 256);
    const DecodeResult full = DecodePicture(camera, ImageType::kJpeg);
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.picture.size(), (Size{3000, 4000}));
    const Picture reduced = ReduceToBox(full.picture, {256, 256});
    ASSERT_EQ(reduced.size(), thumbnail.decoded.picture.size());
    EXPECT_LT(meanDifference(reduced, thumbnail.decoded.picture), 3.0);

    // The pixel limit holds for the whole photo, not the scaled copy.
    EXPECT_EQ(DecodeThumbnail(camera, ImageType::kJpeg, 256, {3000 * 4000 - 1}).decoded.status,
              DecodeStatus::kTooLarge);
}

// camera_thumb.jpg: the same photo with a 160 × 120 EXIF thumbnail that is its negative.
TEST(Thumbnails, ExifThumbnailIsUsedWhenLargeEnough) {
    const std::vector<std::uint8_t> photo = bytesOf("camera_thumb.jpg");
    const ThumbnailResult exif = DecodeThumbnail(photo, ImageType::kJpeg, 128);
    ASSERT_TRUE(exif.decoded.ok());
    EXPECT_EQ(exif.source, ThumbnailSource::kExifThumbnail);
    EXPECT_EQ(exif.fullSize, (Size{3000, 4000}));
    EXPECT_EQ(exif.decoded.picture.size(), (Size{96, 128}));  // 160 × 120 reduced, then turned
    const ThumbnailResult scaled = DecodeThumbnail(bytesOf("camera.jpg"), ImageType::kJpeg, 128);
    ASSERT_EQ(scaled.decoded.picture.size(), exif.decoded.picture.size());
    EXPECT_LT(meanDifference(negative(exif.decoded.picture), scaled.decoded.picture), 6.0)
        << "the embedded negative, turned like the photo";

    // Asked for more than the embedded 160 pixels, the photo itself is decoded.
    const ThumbnailResult larger = DecodeThumbnail(photo, ImageType::kJpeg, 200);
    EXPECT_EQ(larger.source, ThumbnailSource::kScaledJpeg);
    EXPECT_EQ(larger.scaleDenominator, 8u);
    EXPECT_EQ(larger.decoded.picture.size(), (Size{150, 200}));
}

TEST(Thumbnails, OtherTypesAndDamagedPictures) {
    const ThumbnailResult png = DecodeThumbnail(bytesOf("png24.png"), ImageType::kPng, 20);
    ASSERT_TRUE(png.decoded.ok());
    EXPECT_EQ(png.source, ThumbnailSource::kDecoded);
    EXPECT_EQ(png.fullSize, (Size{67, 45}));
    EXPECT_EQ(png.decoded.picture.size(), (Size{20, 13}));

    // A TIFF turned by its own tag, and a PNG named .jpg, found by its content.
    EXPECT_EQ(DecodeThumbnail(bytesOf("orient6.tif"), ImageType::kTiff, 32).decoded.picture.size(),
              (Size{21, 32}));
    const ThumbnailResult misnamed = DecodeThumbnail(bytesOf("png24.png"), ImageType::kJpeg, 20);
    EXPECT_TRUE(misnamed.decoded.ok());
    EXPECT_EQ(misnamed.decoded.type, ImageType::kPng);

    // A cut JPEG thumbnails from the rows that came, and says so.
    const ThumbnailResult cut = DecodeThumbnail(bytesOf("cut_photo.jpg"), ImageType::kJpeg, 64);
    ASSERT_TRUE(cut.decoded.ok());
    EXPECT_TRUE(cut.decoded.partial);
    EXPECT_EQ(cut.scaleDenominator, 4u);  // 320 / 4 = 80 reaches 64; 320 / 8 = 40 does not
    EXPECT_FALSE(DecodeThumbnail(std::vector<std::uint8_t>(100, 0xFF), ImageType::kJpeg, 64).decoded.ok());
}

// Several threads thumbnailing at once (as a thumbnail grid's workers do) get exactly what one thread
// gets: no decoder keeps state between calls.
TEST(Thumbnails, ThreadsMakeThumbnailsAtOnce) {
    const std::vector<std::string> names = {"camera_thumb.jpg", "photo.jpg",   "cut_photo.jpg", "photo.png",
                                            "photo.gif",        "orient6.tif", "rle8.bmp",      "rgb.pcx"};
    std::vector<std::vector<std::uint8_t>> files;
    std::vector<Picture> expected;
    for (const std::string& name : names) {
        files.push_back(bytesOf(name));
        expected.push_back(DecodeThumbnail(files.back(), ImageType::kUnknown, 48).decoded.picture);
    }
    constexpr int kThreads = 4;
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (std::size_t i = 0; i < files.size(); ++i) {
                    const std::size_t which = (i + static_cast<std::size_t>(t)) % files.size();
                    if (DecodeThumbnail(files[which], ImageType::kUnknown, 48).decoded.picture.rgba !=
                        expected[which].rgba) {
                        ++mismatches[t];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}
