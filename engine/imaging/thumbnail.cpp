// Thumbnails: a picture reduced to a small square, made cheaply where the format allows. A camera's
// JPEG usually carries a 160 × 120 thumbnail in its EXIF data, and libjpeg can decode at 1/2, 1/4 or
// 1/8 of the size by dropping DCT coefficients, which costs a fraction of a full decode; other types
// decode whole. Everything lives on the caller's stack or heap, so threads may call this at once.

#include <algorithm>

#include "engine/imaging/decoders.h"

namespace imaging {

namespace {

using detail::Bytes;

Size upright(Size stored, unsigned orientation) {
    return orientation >= 5 && orientation <= 8 ? Size{stored.height, stored.width} : stored;
}

// An embedded thumbnail is only taken when it shows the same frame: some cameras pad a wide photo's
// thumbnail to 4:3 with black bars, and an edited photo may keep its old thumbnail. Within 2 %.
bool sameProportions(Size a, Size b) {
    const std::uint64_t left = std::uint64_t{a.width} * b.height;
    const std::uint64_t right = std::uint64_t{a.height} * b.width;
    const std::uint64_t difference = left > right ? left - right : right - left;
    return difference * 50 <= std::max(left, right);
}

// Fills result from a stored-orientation picture: reduced to the box, then turned upright.
void finish(ThumbnailResult& result, Picture picture, std::uint32_t maxSide, unsigned orientation) {
    result.decoded.picture = ReduceToBox(picture, {maxSide, maxSide});
    detail::ApplyOrientation(result.decoded.picture, orientation);
    result.decoded.status = DecodeStatus::kOk;
    result.decoded.type = ImageType::kJpeg;
}

// The JPEG paths; false when the bytes do not decode as JPEG here, so the general path (which also
// tries the type the content shows) takes over.
bool jpegThumbnail(Bytes bytes, std::uint32_t maxSide, const DecodeLimits& limits, ThumbnailResult& result) {
    const detail::JpegFacts facts = detail::ReadJpegFacts(bytes);
    if (!facts.thumbnail.empty() && facts.size.width != 0 && facts.size.height != 0 &&
        detail::CheckSize(facts.size.width, facts.size.height, limits) == DecodeStatus::kOk) {
        Picture small;
        detail::DecodeNotes notes;
        if (detail::DecodeJpegScaled(facts.thumbnail, limits, 1, small, notes) == DecodeStatus::kOk &&
            !notes.partial && std::max(small.width, small.height) >= maxSide &&
            sameProportions(small.size(), facts.size)) {
            result.source = ThumbnailSource::kExifThumbnail;
            result.fullSize = upright(facts.size, facts.orientation);
            finish(result, std::move(small), maxSide, facts.orientation);
            return true;
        }
    }
    // The smallest scale whose long side still reaches maxSide, so the reduction that follows only
    // ever shrinks.
    const std::uint32_t longSide = std::max(facts.size.width, facts.size.height);
    unsigned denominator = 1;
    for (const unsigned candidate : {8u, 4u, 2u}) {
        if ((longSide + candidate - 1) / candidate >= maxSide) {
            denominator = candidate;
            break;
        }
    }
    Picture picture;
    detail::DecodeNotes notes;
    const DecodeStatus status = detail::DecodeJpegScaled(bytes, limits, denominator, picture, notes);
    if (status == DecodeStatus::kTooLarge) {
        result.decoded.status = status;
        result.decoded.type = ImageType::kJpeg;
        return true;
    }
    if (status != DecodeStatus::kOk) {
        return false;
    }
    result.source = denominator > 1 ? ThumbnailSource::kScaledJpeg : ThumbnailSource::kDecoded;
    result.scaleDenominator = denominator;
    const Size stored = facts.size.width != 0 ? facts.size : picture.size();
    result.fullSize = upright(stored, facts.orientation);
    result.decoded.partial = notes.partial;
    finish(result, std::move(picture), maxSide, facts.orientation);
    return true;
}

}  // namespace

ThumbnailResult DecodeThumbnail(std::span<const std::uint8_t> bytes, ImageType type, std::uint32_t maxSide,
                                const DecodeLimits& limits) {
    maxSide = std::max<std::uint32_t>(maxSide, 1);
    ThumbnailResult result;
    const ImageType carried = DetectImageType(bytes);
    const bool jpeg =
        carried == ImageType::kJpeg || (type == ImageType::kJpeg && carried == ImageType::kUnknown);
    if (jpeg && jpegThumbnail(bytes, maxSide, limits, result)) {
        return result;
    }
    result = {};
    result.decoded = DecodePicture(bytes, type, limits);
    if (result.decoded.ok()) {
        result.fullSize = result.decoded.picture.size();
        result.decoded.picture = ReduceToBox(result.decoded.picture, {maxSide, maxSide});
    }
    return result;
}

}  // namespace imaging
