#pragma once
// Internal to the picture-decoding layer: one function per format and the helpers they share. Each
// decoder fills out (allocated through AllocatePicture, so the pixel limit holds everywhere) and
// notes, and returns a status; out is meaningful only with kOk.

#include <cstdint>
#include <span>

#include "engine/imaging/picture.h"

namespace imaging::detail {

using Bytes = std::span<const std::uint8_t>;

// What a decoder learnt besides the pixels (see DecodeResult).
struct DecodeNotes {
    bool partial = false;
    std::uint64_t work = 0;
};

// kOk when a picture of width × height may be decoded: kDamaged for a zero dimension, kTooLarge
// above the limit.
[[nodiscard]] DecodeStatus CheckSize(std::uint64_t width, std::uint64_t height, const DecodeLimits& limits);

// Sizes out to width × height, every pixel transparent black, after CheckSize.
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

// Turns a picture stored in EXIF/TIFF orientation 1 to 8 upright (2 mirrors, 3 turns half round, 6
// turns a quarter clockwise, 5, 7 and 8 the other mirrors and turns); other values leave it as stored.
void ApplyOrientation(Picture& picture, unsigned orientation);

[[nodiscard]] DecodeStatus DecodeJpeg(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                      DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodePng(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                     DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodeTiff(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                      DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodeBmp(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                     DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodeIcon(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                      DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodeGif(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                     DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodeTga(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                     DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodePcx(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                     DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodeWbmp(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                      DecodeNotes& notes);
[[nodiscard]] DecodeStatus DecodePnm(Bytes bytes, const DecodeLimits& limits, Picture& out,
                                     DecodeNotes& notes);

// A JPEG's pixels as stored (no orientation applied), decoded at 1/scaleDenominator of its size
// (1, 2, 4 or 8). The full size must be within the pixel limit.
[[nodiscard]] DecodeStatus DecodeJpegScaled(Bytes bytes, const DecodeLimits& limits,
                                            unsigned scaleDenominator, Picture& out, DecodeNotes& notes);

// What a JPEG's markers before its first scan say, read without libjpeg: the frame size, and from an
// EXIF APP1 segment the orientation and the embedded thumbnail (a JPEG inside the segment).
struct JpegFacts {
    Size size;                 // 0 × 0 when no frame header was found
    unsigned orientation = 1;  // 1 to 8; 1 when absent or out of range
    Bytes thumbnail;           // empty when absent or outside the segment
};
[[nodiscard]] JpegFacts ReadJpegFacts(Bytes jpeg);

// Signature checks used by detection (and by the icon decoder for its PNG entries).
[[nodiscard]] bool LooksLikePng(Bytes bytes);
[[nodiscard]] bool LooksLikeTga(Bytes bytes);
[[nodiscard]] bool LooksLikePcx(Bytes bytes);
[[nodiscard]] bool LooksLikeWbmp(Bytes bytes);
[[nodiscard]] bool LooksLikeIcon(Bytes bytes);
[[nodiscard]] bool LooksLikePnm(Bytes bytes);

}  // namespace imaging::detail
