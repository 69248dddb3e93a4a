#pragma once
// The picture-decoding layer: a picture held in memory (a deleted file read by the preview) becomes an
// RGBA bitmap, or a failure. JPEG, PNG, TIFF and GIF go through libjpeg, libpng, libtiff and giflib;
// BMP, icons, TGA, PCX, WBMP and netpbm through small decoders of our own. Every input is hostile: a
// picture that contradicts itself fails, one that ends early shows what came before the end where its
// format allows (JPEG, PNG, GIF) and fails elsewhere, and no header can make the decoder allocate more
// than the pixel limit allows. Photos are turned upright by their EXIF orientation (TIFF by its own
// tag). Every call keeps its state to itself, so several threads may decode at once. No Qt here: the
// front end wraps the RGBA bytes in its own image type.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace imaging {

// The types the preview names from a file's extension; kUnknown asks the decoder to look at the bytes.
// The first ten are in the preview's order. kPnm (netpbm P1 to P6) is only ever found by detection: the
// preview passes kUnknown for ".PNM".
enum class ImageType { kJpeg, kBmp, kGif, kPng, kIcon, kTiff, kTga, kPcx, kWbmp, kUnknown, kPnm };

enum class DecodeStatus {
    kOk,
    kUnrecognised,  // no decoder recognises the bytes
    kDamaged,       // truncated, or a field contradicts the data
    kTooLarge,      // width × height above the pixel limit
    kUnsupported,   // a valid variant we do not decode (e.g. BMP holding JPEG, 12-bit JPEG)
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Size&) const = default;
};

// 8-bit RGBA, not premultiplied, rows top to bottom, no padding: rgba.size() == width * height * 4.
struct Picture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    [[nodiscard]] Size size() const { return {width, height}; }
};

// 32 Mi pixels: a 128 MiB bitmap. Larger than any photo a 10 MB file holds in practice, small enough
// that a forged header cannot ask for gigabytes.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 25;

struct DecodeLimits {
    std::uint64_t maxPixels = kMaxPixels;
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::kUnrecognised;
    ImageType type = ImageType::kUnknown;  // the type actually decoded
    Picture picture;                       // empty unless status is kOk
    // With kOk: the data ended (or broke) before the picture did. The picture has its full size and
    // holds what decoded: the rows that came (the rest transparent), or for a progressive JPEG or an
    // interlaced PNG or GIF the whole picture as coarse as its passes made it.
    bool partial = false;
    // Steps our own run-length decoders (BMP RLE, PCX, TGA) took: runs read plus pixels written. They
    // keep it below the input's size plus the picture's pixels, so no header or run can make them
    // spin; 0 for the other types.
    std::uint64_t work = 0;

    // A picture to show, whole or partial.
    [[nodiscard]] bool ok() const { return status == DecodeStatus::kOk; }
};

// The type the bytes carry, by their signature; kUnknown when none fits. TGA, which has no signature,
// is recognised last, from a header whose every field is plausible.
[[nodiscard]] ImageType DetectImageType(std::span<const std::uint8_t> bytes);

// Decodes the first picture (first frame of a GIF, the largest and deepest image of an icon, the first
// page of a TIFF), turned upright. Deleted files often carry the wrong extension: a given type whose
// signature the bytes lack, when they carry another type's, is decoded as that type, and a picture
// that fails as the given type is tried once more as the type its content shows.
[[nodiscard]] DecodeResult DecodePicture(std::span<const std::uint8_t> bytes, ImageType type,
                                         const DecodeLimits& limits = {});

// Where a thumbnail came from.
enum class ThumbnailSource {
    kDecoded,        // the whole picture decoded, then reduced
    kScaledJpeg,     // libjpeg decoded the JPEG at 1/2, 1/4 or 1/8 of its size, then reduced
    kExifThumbnail,  // the small JPEG a camera embeds in the EXIF data, then reduced
};

struct ThumbnailResult {
    DecodeResult decoded;  // the picture reduced to fit maxSide × maxSide, upright
    ThumbnailSource source = ThumbnailSource::kDecoded;
    unsigned scaleDenominator = 1;  // of the JPEG decode that made it: 1, 2, 4 or 8
    Size fullSize;                  // the whole picture's size, upright (0 × 0 when it failed)
};

// A picture reduced to fit a square of maxSide, upright, for a thumbnail or a preview pane. A JPEG
// uses its EXIF thumbnail when that is at least maxSide on its long side and has the picture's
// proportions; otherwise libjpeg decodes it at the smallest scale (1/8, 1/4, 1/2) whose long side is
// still at least maxSide. Other types decode whole and are reduced. The pixel limit holds for the
// whole picture as for DecodePicture. Safe to call from several threads at once.
[[nodiscard]] ThumbnailResult DecodeThumbnail(std::span<const std::uint8_t> bytes, ImageType type,
                                              std::uint32_t maxSide, const DecodeLimits& limits = {});

// The size a picture takes in a box: unchanged when it fits (never enlarged), otherwise reduced with
// its proportions kept until it fits, at least 1 × 1. An empty box or picture gives 0 × 0.
[[nodiscard]] Size FitInBox(Size picture, Size box);

// The picture reduced to FitInBox(picture, box) by averaging the source pixels each target pixel
// covers (alpha-weighted); a copy when it already fits.
[[nodiscard]] Picture ReduceToBox(const Picture& picture, Size box);

}  // namespace imaging
