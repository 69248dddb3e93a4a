#pragma once
// Internal to the picture-decoding layer: one function per format and the helpers they share. Each
// decoder fills out (allocated through AllocatePicture, so the pixel limit holds everywhere) and
// returns a status; out is meaningful only with kOk.

#include <cstdint>
#include <span>

#include "engine/imaging/picture.h"

namespace imaging::detail {

using Bytes = std::span<const std::uint8_t>;

// Sizes out to width × height, every pixel transparent black. kDamaged for a zero dimension,
// kTooLarge above the limit.
[[nodiscard]] DecodeStatus AllocatePicture(Picture& out, std::uint64_t width, std::uint64_t height,
                                           const DecodeLimits& limits);

inline void SetPixel(Picture& p, std::uint32_t x, std::uint32_t y, std::uint8_t r, std::uint8_t g,
                     std::uint8_t b, std::uint8_t a = 255) {
    std::uint8_t* px = p.rgba.data() + (std::size_t{y} * p.width + x) * 4;
    px[0] = r;
    px[1] = g;
    px[2] = b;
    px[3] = a;
}

[[nodiscard]] DecodeStatus DecodeJpeg(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodePng(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodeTiff(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodeBmp(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodeIcon(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodeGif(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodeTga(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodePcx(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodeWbmp(Bytes bytes, const DecodeLimits& limits, Picture& out);
[[nodiscard]] DecodeStatus DecodePnm(Bytes bytes, const DecodeLimits& limits, Picture& out);

// Signature checks used by detection (and by the icon decoder for its PNG entries).
[[nodiscard]] bool LooksLikePng(Bytes bytes);
[[nodiscard]] bool LooksLikeTga(Bytes bytes);
[[nodiscard]] bool LooksLikePcx(Bytes bytes);
[[nodiscard]] bool LooksLikeWbmp(Bytes bytes);
[[nodiscard]] bool LooksLikeIcon(Bytes bytes);
[[nodiscard]] bool LooksLikePnm(Bytes bytes);

}  // namespace imaging::detail
