// JPEG through libjpeg from memory. libjpeg reports errors by calling error_exit, which must not
// return: ours jumps back to the decoder, which then destroys the decompressor. Warnings are counted,
// never printed. A picture whose data ends early shows what came: libjpeg pads the missing part with
// grey and calls it a success, so the rows it handed out before it noticed the end are kept and the
// rest are left transparent. A progressive picture (or any of several scans) is read whole before
// the first row comes out; cut short, it shows every row as coarse as the scans that came made it.

#include <algorithm>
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

// Keeps the first rows of a picture whose later rows did not decode: those are cleared to
// transparent. No rows at all is no picture.
DecodeStatus keepRows(Picture& out, std::uint32_t rows, DecodeNotes& notes) {
    if (rows == 0) {
        out = {};
        return DecodeStatus::kDamaged;
    }
    if (rows < out.height) {
        std::fill(out.rgba.begin() + static_cast<std::ptrdiff_t>(std::size_t{rows} * out.width * 4),
                  out.rgba.end(), std::uint8_t{0});
        notes.partial = true;
    }
    return DecodeStatus::kOk;
}

}  // namespace

DecodeStatus DecodeJpegScaled(Bytes bytes, const DecodeLimits& limits, unsigned scaleDenominator,
                              Picture& out, DecodeNotes& notes) {
    if (bytes.empty()) {
        return DecodeStatus::kDamaged;
    }
    jpeg_decompress_struct cinfo{};
    ErrorManager errors{};
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = errorExit;
    errors.base.emit_message = emitMessage;
    errors.base.output_message = outputMessage;
    // Only plain locals live across setjmp; what they hold is decided after the jump.
    volatile DecodeStatus status = DecodeStatus::kDamaged;
    volatile std::uint32_t rowsDone = 0;
    if (setjmp(errors.jump) != 0) {
        // A hard error after some rows (a broken Huffman table in a later restart interval) still
        // shows those rows.
        jpeg_destroy_decompress(&cinfo);
        if (status == DecodeStatus::kOk) {
            return keepRows(out, rowsDone, notes);
        }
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
    cinfo.scale_num = 1;
    cinfo.scale_denom = scaleDenominator;
    // The whole picture must be within the limit even when only a scaled copy is made: libjpeg's own
    // buffers for a progressive picture grow with the full size.
    DecodeStatus allocated = CheckSize(cinfo.image_width, cinfo.image_height, limits);
    if (allocated == DecodeStatus::kOk) {
        jpeg_calc_output_dimensions(&cinfo);
        allocated = AllocatePicture(out, cinfo.output_width, cinfo.output_height, limits);
    }
    if (allocated != DecodeStatus::kOk) {
        status = allocated;
        errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width != out.width || cinfo.output_height != out.height) {
        errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    // A picture of several scans (progressive ones) has read them all by now; one of a single scan
    // has not begun it, so an end here left nothing to show.
    const bool endedInScans = errors.endedEarly;
    if (endedInScans && !jpeg_has_multiple_scans(&cinfo)) {
        errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
    }
    // From here every row handed out before the end is real data.
    status = DecodeStatus::kOk;
    // The CMYK row comes from libjpeg's pool, so a jump out of libjpeg cannot leak it.
    JSAMPARRAY cmykRow = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                           JPOOL_IMAGE, out.width * 4, 1)
                              : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        const std::uint32_t row = cinfo.output_scanline;
        std::uint8_t* target = out.rgba.data() + std::size_t{row} * out.width * 4;
        JSAMPROW samples = cmyk ? cmykRow[0] : target;
        if (jpeg_read_scanlines(&cinfo, &samples, 1) != 1) {
            errorExit(reinterpret_cast<j_common_ptr>(&cinfo));
        }
        if (errors.endedEarly && !endedInScans) {
            // The data ended while this row was decoded: it and all after it are libjpeg's padding.
            break;
        }
        if (cmyk) {
            cmykRowToRgba(cmykRow[0], target, out.width, cinfo.saw_Adobe_marker);
        }
        rowsDone = row + 1;
    }
    const std::uint32_t rows = rowsDone;
    if (rows == out.height && !errors.endedEarly) {
        // Reads up to the end marker; a file that lacks only that is whole.
        jpeg_finish_decompress(&cinfo);
    }
    jpeg_destroy_decompress(&cinfo);
    if (endedInScans) {
        notes.partial = true;
        return DecodeStatus::kOk;
    }
    return keepRows(out, rows, notes);
}

DecodeStatus DecodeJpeg(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& notes) {
    const DecodeStatus status = DecodeJpegScaled(bytes, limits, 1, out, notes);
    if (status == DecodeStatus::kOk) {
        ApplyOrientation(out, ReadJpegFacts(bytes).orientation);
    }
    return status;
}

}  // namespace imaging::detail
