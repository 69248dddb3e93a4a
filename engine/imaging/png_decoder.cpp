// PNG through libpng's row-by-row reading from memory, so that a picture whose data ends early (or
// breaks: a bad CRC, a broken deflate stream) still shows the rows that came. libpng reports errors by
// calling our error function, which jumps back to the decoder and must not return (libpng would print
// and abort otherwise); warnings are dropped. Every colour type and depth is turned into 8-bit RGBA:
// palettes and grey expanded, tRNS made alpha, 16-bit samples scaled. Interlaced pictures are read in
// libpng's "display" mode, where each pass fills the blocks its pixels stand for: cut short, the
// picture shows whole as coarse as its passes made it, and read to the end every pixel is exact.

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "engine/imaging/decoders.h"

namespace imaging::detail {

namespace {

struct MemoryReader {
    Bytes bytes;
    std::size_t position = 0;
};

void readFromMemory(png_structp png, png_bytep target, png_size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->bytes.size() - reader->position) {
        png_error(png, "read past the end");
    }
    std::memcpy(target, reader->bytes.data() + reader->position, length);
    reader->position += length;
}

[[noreturn]] void errorExit(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

void ignoreWarning(png_structp, png_const_charp) {}

// Asks libpng for 8-bit RGBA rows whatever the colour type and depth.
void requestRgba(png_structp png, png_infop info) {
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    const bool transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (transparency) {
        png_set_tRNS_to_alpha(png);
    }
    if (bitDepth == 16) {
        png_set_scale_16(png);
    }
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0) {
        png_set_gray_to_rgb(png);
    }
    if ((colorType & PNG_COLOR_MASK_ALPHA) == 0 && !transparency) {
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    }
}

// The part of the decoder that libpng may jump out of: nothing here has a destructor. Rows the
// decoder completed are counted in rowsDone (with passes: rows that got any pixel).
DecodeStatus readRows(png_structp png, png_infop info, const DecodeLimits& limits, Picture& out,
                      volatile std::uint32_t& rowsDone, volatile bool& allRead) {
    if (setjmp(png_jmpbuf(png)) != 0) {
        return DecodeStatus::kDamaged;
    }
    png_read_info(png, info);
    const std::uint32_t width = png_get_image_width(png, info);
    const std::uint32_t height = png_get_image_height(png, info);
    const DecodeStatus allocated = AllocatePicture(out, width, height, limits);
    if (allocated != DecodeStatus::kOk) {
        return allocated;
    }
    requestRgba(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t{width} * 4) {
        return DecodeStatus::kUnsupported;
    }
    for (int pass = 0; pass < passes; ++pass) {
        for (std::uint32_t y = 0; y < height; ++y) {
            png_read_row(png, nullptr, out.rgba.data() + std::size_t{y} * width * 4);
            if (pass == 0) {
                rowsDone = y + 1;
            }
        }
    }
    allRead = true;
    // What follows the pixels (text, the end chunk) may be cut or broken without harm to them.
    png_read_end(png, nullptr);
    return DecodeStatus::kOk;
}

}  // namespace

bool LooksLikePng(Bytes bytes) {
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.data(), kSignature, 8) == 0;
}

DecodeStatus DecodePng(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& notes) {
    if (!LooksLikePng(bytes)) {
        return DecodeStatus::kDamaged;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, errorExit, ignoreWarning);
    if (png == nullptr) {
        return DecodeStatus::kDamaged;
    }
    png_infop info = png_create_info_struct(png);
    MemoryReader reader{bytes};
    png_set_read_fn(png, &reader, readFromMemory);
    volatile std::uint32_t rowsDone = 0;
    volatile bool allRead = false;
    DecodeStatus status = DecodeStatus::kDamaged;
    if (info != nullptr) {
        status = readRows(png, info, limits, out, rowsDone, allRead);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (allRead) {
        return DecodeStatus::kOk;
    }
    if (status == DecodeStatus::kDamaged && rowsDone > 0 && !out.rgba.empty()) {
        // The data ended or broke inside the pixels: the rows that came stay, the rest transparent.
        notes.partial = true;
        return DecodeStatus::kOk;
    }
    out = {};
    return status;
}

}  // namespace imaging::detail
