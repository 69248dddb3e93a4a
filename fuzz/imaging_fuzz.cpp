// The picture-decoding layer over every type. The first input byte names the type passed (its value
// modulo 11: the nine preview types, "unknown", which detects, and netpbm) and the box a decoded
// picture is reduced into; the rest is the picture, in a heap buffer of exactly its size so AddressSanitizer
// catches any read past it. A pixel limit of 1 Mi keeps each run fast; the full limit differs only in
// the number.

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
    const imaging::DecodeResult result = imaging::DecodePicture(picture, type, {std::uint64_t{1} << 20});
    if (!result.ok()) {
        return 0;
    }
    if (result.picture.rgba.size() != std::size_t{result.picture.width} * result.picture.height * 4) {
        __builtin_trap();
    }
    const imaging::Picture small = imaging::ReduceToBox(result.picture, {boxSide, boxSide + 3});
    return small.width > boxSide ? 1 : 0;
}
