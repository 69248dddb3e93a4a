/*
 * Decodes a picture held in memory into an RGBA bitmap, and shrinks bitmaps for display.
 * DecodePicture picks the type to try first with firstType and runs that format's decoder through
 * decodeAs. After any failure except kTooLarge, it tries once more with the type DetectImageType
 * finds. The detail helpers serve the format decoders: AllocatePicture runs CheckSize and sizes a
 * zeroed buffer before any pixel is written, and ApplyOrientation rebuilds a bitmap upright.
 * FitInBox computes a reduced size, and ReduceToBox fills that size by averaging source pixels.
 */
#include "engine/imaging/picture.h"

#include <algorithm>

#include "engine/imaging/decoders.h"

namespace imaging {

namespace detail {

// With the default limit of 1 << 25 pixels, 6000 × 6000 (36,000,000 pixels) is kTooLarge, while
// 8000 × 4000 (32,000,000 pixels) passes. A zero side is kDamaged whatever the limit.
DecodeStatus CheckSize(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits) {
    if (width == 0 || height == 0) {
        return DecodeStatus::kDamaged;
    }
    // Each factor is checked first so the product cannot wrap.
    if (width > limits.maxPixels || height > limits.maxPixels || width * height > limits.maxPixels) {
        return DecodeStatus::kTooLarge;
    }
    return DecodeStatus::kOk;
}

// On failure, out is left untouched. On success every byte is zero, so pixels a decoder never
// writes stay transparent black, which is what a picture cut short shows. A 100 × 50 picture gets
// 20,000 bytes.
DecodeStatus AllocatePicture(Picture& out, std::uint64_t width, std::uint64_t height,
                             const DecodeLimits& limits) {
    const DecodeStatus status = CheckSize(width, height, limits);
    if (status != DecodeStatus::kOk) {
        return status;
    }
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    out.rgba.assign(static_cast<std::size_t>(width * height * 4), 0);
    return DecodeStatus::kOk;
}

// Orientation 1, values above 8 and an empty picture are left as they are. Otherwise each upright
// pixel is copied into a new buffer of the same byte count, and that buffer then replaces the
// picture.
void ApplyOrientation(Picture& picture, unsigned orientation) {
    if (orientation < 2 || orientation > 8 || picture.rgba.empty()) {
        return;
    }
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    // Orientations 5 to 8 store the picture's columns as rows (the upright picture is h wide); some
    // of each group also store a direction backwards.
    const bool transposed = orientation >= 5;
    const bool reverseX = orientation == 2 || orientation == 3 || orientation == 7 || orientation == 8;
    const bool reverseY = orientation == 3 || orientation == 4 || orientation == 6 || orientation == 7;
    Picture upright;
    upright.width = transposed ? h : w;
    upright.height = transposed ? w : h;
    upright.rgba.resize(picture.rgba.size());
    for (std::uint32_t y = 0; y < upright.height; ++y) {
        for (std::uint32_t x = 0; x < upright.width; ++x) {
            // The stored pixel that lands at (x, y) of the upright picture.
            std::uint32_t sx = transposed ? y : x;
            std::uint32_t sy = transposed ? x : y;
            sx = reverseX ? w - 1 - sx : sx;
            sy = reverseY ? h - 1 - sy : sy;
            std::copy_n(picture.rgba.data() + (std::size_t{sy} * w + sx) * 4, 4,
                        upright.rgba.data() + (std::size_t{y} * upright.width + x) * 4);
        }
    }
    picture = std::move(upright);
}

}  // namespace detail

namespace {

using detail::Bytes;

bool startsWith(Bytes bytes, std::initializer_list<std::uint8_t> prefix) {
    return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The types a signature identifies without doubt.
ImageType signatureType(Bytes bytes) {
    if (startsWith(bytes, {0xFF, 0xD8, 0xFF})) {
        return ImageType::kJpeg;
    }
    if (detail::LooksLikePng(bytes)) {
        return ImageType::kPng;
    }
    // Only GIF87a and GIF89a count; the length test keeps bytes[4] and bytes[5] in range.
    if (startsWith(bytes, {'G', 'I', 'F', '8'}) && bytes.size() >= 6 &&
        (bytes[4] == '7' || bytes[4] == '9') && bytes[5] == 'a') {
        return ImageType::kGif;
    }
    if (startsWith(bytes, {'I', 'I', 42, 0}) || startsWith(bytes, {'M', 'M', 0, 42})) {
        return ImageType::kTiff;
    }
    if (startsWith(bytes, {'B', 'M'})) {
        return ImageType::kBmp;
    }
    if (detail::LooksLikePnm(bytes)) {
        return ImageType::kPnm;
    }
    if (detail::LooksLikeIcon(bytes)) {
        return ImageType::kIcon;
    }
    return ImageType::kUnknown;
}

// True for exactly the types signatureType can return. TGA, PCX and WBMP, which are found only by
// weaker checks, give false, as does kUnknown.
bool hasSignature(ImageType type) {
    switch (type) {
        case ImageType::kJpeg:
        case ImageType::kPng:
        case ImageType::kGif:
        case ImageType::kTiff:
        case ImageType::kBmp:
        case ImageType::kIcon:
        case ImageType::kPnm:
            return true;
        default:
            return false;
    }
}

DecodeStatus decodeAs(ImageType type, Bytes bytes, const DecodeLimits& limits, Picture& out,
                      detail::DecodeNotes& notes) {
    switch (type) {
        case ImageType::kJpeg:
            return detail::DecodeJpeg(bytes, limits, out, notes);
        case ImageType::kPng:
            return detail::DecodePng(bytes, limits, out, notes);
        case ImageType::kTiff:
            return detail::DecodeTiff(bytes, limits, out, notes);
        case ImageType::kBmp:
            return detail::DecodeBmp(bytes, limits, out, notes);
        case ImageType::kIcon:
            return detail::DecodeIcon(bytes, limits, out, notes);
        case ImageType::kGif:
            return detail::DecodeGif(bytes, limits, out, notes);
        case ImageType::kTga:
            return detail::DecodeTga(bytes, limits, out, notes);
        case ImageType::kPcx:
            return detail::DecodePcx(bytes, limits, out, notes);
        case ImageType::kWbmp:
            return detail::DecodeWbmp(bytes, limits, out, notes);
        case ImageType::kPnm:
            return detail::DecodePnm(bytes, limits, out, notes);
        case ImageType::kUnknown:
            break;
    }
    return DecodeStatus::kUnrecognised;
}

// The type to decode first: the given one, unless it is unknown (then the content's) or the bytes
// carry another type's signature instead of its own.
ImageType firstType(Bytes bytes, ImageType type) {
    if (type == ImageType::kUnknown) {
        return DetectImageType(bytes);
    }
    // Example: kBmp given for bytes that begin FF D8 FF gives kJpeg. A type without a signature,
    // such as kTga, is kept whatever the bytes start with. So is a signed type whose bytes match
    // no signature at all.
    if (hasSignature(type) && signatureType(bytes) != type) {
        const ImageType carried = signatureType(bytes);
        if (carried != ImageType::kUnknown) {
            return carried;
        }
    }
    return type;
}

}  // namespace

ImageType DetectImageType(std::span<const std::uint8_t> bytes) {
    const ImageType type = signatureType(bytes);
    if (type != ImageType::kUnknown) {
        return type;
    }
    // Weak signatures, strongest first: PCX has a marker byte and small enumerations, WBMP must match
    // its length exactly, TGA only has plausible field values.
    if (detail::LooksLikePcx(bytes)) {
        return ImageType::kPcx;
    }
    if (detail::LooksLikeWbmp(bytes)) {
        return ImageType::kWbmp;
    }
    if (detail::LooksLikeTga(bytes)) {
        return ImageType::kTga;
    }
    return ImageType::kUnknown;
}

DecodeResult DecodePicture(std::span<const std::uint8_t> bytes, ImageType type, const DecodeLimits& limits) {
    DecodeResult result;
    result.type = firstType(bytes, type);
    detail::DecodeNotes notes;
    result.status = decodeAs(result.type, bytes, limits, result.picture, notes);
    // A kTooLarge result is kept with no second attempt. Otherwise the retry happens only when
    // detection names a known type different from the one just tried. For example, bytes given as
    // kTga that fail there but detect as kPcx are decoded as PCX.
    if (!result.ok() && result.status != DecodeStatus::kTooLarge) {
        const ImageType detected = DetectImageType(bytes);
        if (detected != ImageType::kUnknown && detected != result.type) {
            result.type = detected;
            // Reset so that partial and work describe only the decode whose result is returned.
            notes = {};
            result.status = decodeAs(detected, bytes, limits, result.picture, notes);
        }
    }
    if (!result.ok()) {
        // A failed decoder may have left a half-filled bitmap behind, but the result carries
        // pixels only with kOk.
        result.picture = {};
    }
    result.partial = result.ok() && notes.partial;
    result.work = notes.work;
    return result;
}

Size FitInBox(Size picture, Size box) {
    if (picture.width == 0 || picture.height == 0 || box.width == 0 || box.height == 0) {
        return {};
    }
    if (picture.width <= box.width && picture.height <= box.height) {
        return picture;
    }
    const std::uint64_t w = picture.width;
    const std::uint64_t h = picture.height;
    // Compare w/h with box.width/box.height without division: the wider side fills its box edge.
    Size fitted;
    // Products are taken in 64 bits. Example: 4000 × 3000 in a 200 × 200 box compares 800,000 with
    // 600,000, so the width fills the box. The height is (600,000 + 2,000) / 4,000 = 150, rounded
    // to nearest by the added half.
    if (w * box.height >= h * box.width) {
        fitted.width = box.width;
        fitted.height = static_cast<std::uint32_t>((h * box.width + w / 2) / w);
    } else {
        fitted.height = box.height;
        fitted.width = static_cast<std::uint32_t>((w * box.height + h / 2) / h);
    }
    // A very thin picture can round to 0. For example, 10,000 × 1 in a 100 × 100 box gives a
    // height of (100 + 5,000) / 10,000 = 0, which is clamped to 1.
    fitted.width = std::clamp<std::uint32_t>(fitted.width, 1, box.width);
    fitted.height = std::clamp<std::uint32_t>(fitted.height, 1, box.height);
    return fitted;
}

Picture ReduceToBox(const Picture& picture, Size box) {
    const Size target = FitInBox(picture.size(), box);
    // A picture that already fits comes back as a copy. An empty box, or a picture with one zero
    // side, gives 0 × 0 with no pixels.
    if (target == picture.size()) {
        return picture;
    }
    Picture out;
    out.width = target.width;
    out.height = target.height;
    out.rgba.assign(std::size_t{target.width} * target.height * 4, 0);
    if (target.width == 0) {
        out.height = 0;
        return out;
    }
    for (std::uint32_t ty = 0; ty < target.height; ++ty) {
        // Source rows [y0, y1) map onto target row ty; every source pixel is in exactly one target pixel.
        const std::uint64_t y0 = std::uint64_t{ty} * picture.height / target.height;
        // Example: 5 source rows into 2 give target row 0 the range [0, 2) and row 1 the range [2,
        // 5). The max keeps every range at least one row wide.
        const std::uint64_t y1 = std::max(y0 + 1, std::uint64_t{ty + 1} * picture.height / target.height);
        for (std::uint32_t tx = 0; tx < target.width; ++tx) {
            const std::uint64_t x0 = std::uint64_t{tx} * picture.width / target.width;
            const std::uint64_t x1 = std::max(x0 + 1, std::uint64_t{tx + 1} * picture.width / target.width);
            std::uint64_t r = 0, g = 0, b = 0, a = 0;
            for (std::uint64_t y = y0; y < y1; ++y) {
                const std::uint8_t* px = picture.rgba.data() + (y * picture.width + x0) * 4;
                for (std::uint64_t x = x0; x < x1; ++x, px += 4) {
                    r += std::uint64_t{px[0]} * px[3];
                    g += std::uint64_t{px[1]} * px[3];
                    b += std::uint64_t{px[2]} * px[3];
                    a += px[3];
                }
            }
            const std::uint64_t count = (y1 - y0) * (x1 - x0);
            std::uint8_t* outPx = out.rgba.data() + (std::size_t{ty} * target.width + tx) * 4;
            // Colour is weighted by alpha, so transparent pixels add no colour. An opaque red
            // pixel and a fully transparent white one average to red 255, green and blue 0, and
            // alpha (255 + 1) / 2 = 128. When every covered pixel is transparent, the colour keeps
            // the buffer's zeros.
            if (a != 0) {
                outPx[0] = static_cast<std::uint8_t>((r + a / 2) / a);
                outPx[1] = static_cast<std::uint8_t>((g + a / 2) / a);
                outPx[2] = static_cast<std::uint8_t>((b + a / 2) / a);
            }
            outPx[3] = static_cast<std::uint8_t>((a + count / 2) / count);
        }
    }
    return out;
}

}  // namespace imaging
