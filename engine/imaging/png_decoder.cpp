// PNG through libpng's simplified reading interface from memory: it keeps libpng's longjmp inside
// libpng and reports any error as a zero return with a message, never printing or exiting. A picture
// whose data ends early fails ("Not enough image data" or a read error).

#include <png.h>

#include <cstring>

#include "engine/imaging/decoders.h"

namespace imaging::detail {

bool LooksLikePng(Bytes bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

DecodeStatus DecodePng(Bytes bytes, const DecodeLimits& limits, Picture& out) {
    if (!LooksLikePng(bytes)) {
        return DecodeStatus::kDamaged;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
        png_image_free(&image);
        return DecodeStatus::kDamaged;
    }
    const DecodeStatus allocated = AllocatePicture(out, image.width, image.height, limits);
    if (allocated != DecodeStatus::kOk) {
        png_image_free(&image);
        return allocated;
    }
    image.format = PNG_FORMAT_RGBA;
    // A white background is not given: transparent pixels stay transparent for the caller to compose.
    if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        out = {};
        return DecodeStatus::kDamaged;
    }
    png_image_free(&image);
    return DecodeStatus::kOk;
}

}  // namespace imaging::detail
