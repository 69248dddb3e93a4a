// The picture preview window on pictures made by real tools (tests/fixtures/build_imaging.sh): a
// phone photo stored on its side shows upright, a JPEG cut short shows its intact top over grey with
// the line saying the rest is missing, and a whole picture or no picture shows no such line.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include "engine/device/string_table.h"
#include "engine/ui/picture_preview_dlg.h"
#include "tests/support/test_support.h"

namespace {

std::vector<std::uint8_t> picture(const std::string& name) {
    return testing_support::readFileBytes(testing_support::fixturePath("imaging/" + name));
}

bool isWhite(const QImage& image, int x, int y) {
    return image.pixelColor(x, y) == QColor(Qt::white);
}

}  // namespace

TEST(PicturePreview, PhotoStoredOnItsSideShowsUpright) {
    CPicturePreviewDlg preview(nullptr);
    // Stored 67 × 45 with EXIF orientation 6 (turn a quarter clockwise): shown 45 wide, 67 tall.
    ASSERT_TRUE(
        preview.ShowPicture(QStringLiteral("IMG_0001.JPG"), picture("orient6.jpg"), PictureType::kJpeg));
    const QImage shown = preview.shownImage();
    const int cx = shown.width() / 2;
    const int cy = shown.height() / 2;
    EXPECT_FALSE(isWhite(shown, cx - 21, cy));
    EXPECT_FALSE(isWhite(shown, cx + 21, cy));
    EXPECT_TRUE(isWhite(shown, cx - 25, cy));
    EXPECT_TRUE(isWhite(shown, cx + 25, cy));
    EXPECT_FALSE(isWhite(shown, cx, cy - 32));
    EXPECT_FALSE(isWhite(shown, cx, cy + 32));
    EXPECT_TRUE(preview.incompleteNote()->isHidden());
}

TEST(PicturePreview, CutJpegShowsItsTopAndSaysTheRestIsMissing) {
    CPicturePreviewDlg preview(nullptr);
    // 320 × 240, cut to 60 % of its bytes: smaller than the area, so drawn at its size, centred.
    ASSERT_TRUE(preview.ShowPicture(QStringLiteral("cut.jpg"), picture("cut_photo.jpg"), PictureType::kJpeg));
    const QImage shown = preview.shownImage();
    const int left = (shown.width() - 320) / 2;
    const int top = (shown.height() - 240) / 2;
    const QColor missing(0xC8, 0xC8, 0xC8);
    EXPECT_NE(shown.pixelColor(left + 160, top + 5), missing);
    EXPECT_FALSE(isWhite(shown, left + 160, top + 5));
    EXPECT_EQ(shown.pixelColor(left + 160, top + 235), missing);
    EXPECT_TRUE(isWhite(shown, left + 160, top + 245));
    EXPECT_FALSE(preview.incompleteNote()->isHidden());
    EXPECT_EQ(preview.incompleteNote()->text().toStdString(), LoadString(kStrPictureIncomplete));

    // The next picture, whole, takes the line away again; bytes of no picture leave the area white.
    ASSERT_TRUE(preview.ShowPicture(QStringLiteral("whole.jpg"), picture("photo.jpg"), PictureType::kJpeg));
    EXPECT_TRUE(preview.incompleteNote()->isHidden());
    ASSERT_TRUE(preview.ShowPicture(QStringLiteral("cut.png"), picture("cut_photo.png"), PictureType::kPng));
    EXPECT_FALSE(preview.incompleteNote()->isHidden());
    const std::vector<std::uint8_t> noise(4000, 0x5A);
    EXPECT_FALSE(preview.ShowPicture(QStringLiteral("noise.jpg"), noise, PictureType::kJpeg));
    EXPECT_TRUE(preview.incompleteNote()->isHidden());
    EXPECT_TRUE(isWhite(preview.shownImage(), shown.width() / 2, shown.height() / 2));
}
