// JPEG through libjpeg from memory. libjpeg reports errors by calling error_exit, which must not
// return: ours jumps back to the decoder, which then destroys the decompressor and fails. Warnings
// are counted, never printed; the one that says the data ended early fails the picture, since
// libjpeg would otherwise pad the missing part with grey and call it a success.

#include <csetjmp>
#include <cstddef>
#include <cstdio>
// jpeglib.h needs size_t and FILE declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "engine/imaging/decoders.h"

namespace imaging::detail {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    bool endedEarly = false;
};

[[noreturn]] void errorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->endedEarly = true;
    }
}

void outputMessage(j_common_ptr) {}

// Adobe writes CMYK and YCCK JPEGs with inverted ink values; libjpeg turns YCCK into that CMYK.
void cmykRowToRgba(const JSAMPLE* cmyk, std::uint8_t* rgba, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; ++x, cmyk += 4, rgba += 4) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        rgba[0] = static_cast<std::uint8_t>(c * k / 255);
        rgba[1] = static_cast<std::uint8_t>(m * k / 255);
        rgba[2] = static_cast<std::uint8_t>(y * k / 255);
        rgba[3] = 255;
    }
}

}  // namespace

DecodeStatus DecodeJpeg(Bytes bytes, const DecodeLimits& limits, Picture& out) {
    if (bytes.empty()) {
        return DecodeStatus::kDamaged;
    }
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = errorExit;
    errors.base.emit_message = emitMessage;
    errors.base.output_message = outputMessage;
    // Only plain locals live across setjmp; the status is decided after the jump.
    volatile DecodeStatus status = DecodeStatus::kDamaged;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        out = {};
        return status;
    }
    jpeg_create_decompress(&cinfo);
    // Progressive pictures keep every coefficient in memory: bound that too (about 6 bytes a pixel
    // at the pixel limit). Past it libjpeg fails instead of allocating.
    cinfo.mem->max_memory_to_use = static_cast<long>(limits.maxPixels * 8 + (16 << 20));
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    const DecodeStatus allocated = AllocatePicture(out, cinfo.image_width, cinfo.image_height, limits);
    if (allocated != DecodeStatus::kOk) {
        status = allocated;
        errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != out.width || cinfo.output_height != out.height) {
        errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    // The CMYK row comes from libjpeg's pool, so a jump out of libjpeg cannot leak it.
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                           JPOOL_IMAGE, out.width * 4, 1)
                              : nullptr;
    while (cinfo.output_scanline < cinfo.output_height && !errors.endedEarly) {
        std::uint8_t* row = out.rgba.data() + std::size_t{cinfo.output_scanline} * out.width * 4;
        JSAMPROW target = cmyk ? cmykRow[0] : row;
        if (jpeg_read_scanlines(&cinfo, &target, 1) != 1) {
            errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        if (cmyk) {
            cmykRowToRgba(cmykRow[0], row, out.width, cinfo.saw_Adobe_marker);
        }
    }
    if (!errors.endedEarly) {
        jpeg_finish_decompress(&cinfo);
    }
    if (errors.endedEarly) {
        errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_destroy_decompress(&cinfo);
    return DecodeStatus::kOk;
}

}  // namespace imaging::detail
