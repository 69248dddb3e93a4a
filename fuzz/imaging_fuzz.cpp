// The picture-decoding layer over every type. The first input byte names the type passed (its value
// modulo 11: the nine preview types, "unknown", which detects, and netpbm) and the box a decoded
// picture is reduced into; the rest is the picture, in a heap buffer of exactly its size so AddressSanitizer
// catches any read past it. JPEG and detected inputs also go through the thumbnail path (EXIF
// thumbnail, scaled decode, orientation). A pixel limit of 1 Mi keeps each run fast; the full limit
// differs only in the number.

#include <cstdint>
#include <vector>

#include "engine/imaging/picture.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const auto type = static_cast<imaging::ImageType>(data[0] % 11);
    const std::uint32_t boxSide = 1 + data[0] / 11;  // 1 to 24
    const std::vector<std::uint8_t> picture(data + 1, data + size);
    const imaging::DecodeLimits limits{std::uint64_t{1} << 20};
    if (type == imaging::ImageType::kJpeg || type == imaging::ImageType::kUnknown) {
        const imaging::ThumbnailResult thumbnail = imaging::DecodeThumbnail(picture, type, boxSide, limits);
        if (thumbnail.decoded.ok() &&
            (thumbnail.decoded.picture.width > boxSide || thumbnail.decoded.picture.height > boxSide)) {
            __builtin_trap();
        }
    }
    const imaging::DecodeResult result = imaging::DecodePicture(picture, type, limits);
    if (!result.ok()) {
        return 0;
    }
    if (result.picture.rgba.size() != std::size_t{result.picture.width} * result.picture.height * 4 ||
        result.work > picture.size() + std::uint64_t{result.picture.width} * result.picture.height) {
        __builtin_trap();
    }
    const imaging::Picture small = imaging::ReduceToBox(result.picture, {boxSide, boxSide + 3});
    return small.width > boxSide ? 1 : 0;
}
