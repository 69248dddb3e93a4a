// TIFF through libtiff from memory: a client handle whose read, seek and size callbacks work on the
// byte span (writes refused), opened with per-handle error and warning handlers that stay silent and
// a cap on any single allocation libtiff makes. libtiff's RGBA interface converts every photometric
// variant it knows (palette, grey, YCbCr, CMYK, tiles or strips) to RGBA. libtiff turns a picture by
// its orientation tag only for the four mirrorings, not for the four that swap rows and columns, so
// it is asked for the rows as stored and the layer's own turning (shared with JPEG's EXIF) applies
// all eight.

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "engine/imaging/decoders.h"

namespace imaging::detail {

namespace {

struct MemoryFile {
    Bytes bytes;
    toff_t position = 0;
    bool tagsCut = false;
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* file = static_cast<MemoryFile*>(handle);
    if (size <= 0 || file->position >= file->bytes.size()) {
        return 0;
    }
    const std::size_t available = file->bytes.size() - static_cast<std::size_t>(file->position);
    const std::size_t count = std::min<std::size_t>(available, static_cast<std::size_t>(size));
    std::memcpy(buffer, file->bytes.data() + file->position, count);
    file->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t, void*, tmsize_t) {
    return -1;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    auto* file = static_cast<MemoryFile*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = file->position;
    } else if (whence == SEEK_END) {
        base = file->bytes.size();
    } else if (whence != SEEK_SET) {
        return static_cast<toff_t>(-1);
    }
    // Offsets are unsigned here; a "negative" one wraps to a huge value, past the end, where reads
    // give nothing.
    const toff_t target = base + offset;
    file->position = target;
    return target;
}

int closeProc(thandle_t) {
    return 0;
}

toff_t sizeProc(thandle_t handle) {
    return static_cast<MemoryFile*>(handle)->bytes.size();
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

int silentError(TIFF*, void*, const char*, const char*, va_list) {
    // Handled: libtiff prints nothing.
    return 1;
}

// libtiff drops a tag whose data lies past the end of the file with only a warning (a palette picture
// then shows as grey): for us that is a truncated picture.
int warningHandler(TIFF*, void* user, const char*, const char* format, va_list) {
    if (format != nullptr && std::strstr(format, "IO error") != nullptr) {
        static_cast<MemoryFile*>(user)->tagsCut = true;
    }
    return 1;
}

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

}  // namespace

DecodeStatus DecodeTiff(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& /*notes*/) {
    MemoryFile file{bytes};
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options) {
        return DecodeStatus::kDamaged;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silentError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), warningHandler, &file);
    // A strip or tile buffer never needs more than the whole bitmap would.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                        static_cast<tmsize_t>(limits.maxPixels * 4 + (1 << 20)));
    // "m": no memory mapping, the callbacks are the only way to the bytes.
    TIFF* tif = TIFFClientOpenExt("picture", "rm", &file, readProc, writeProc, seekProc, closeProc, sizeProc,
                                  mapProc, unmapProc, options.get());
    if (tif == nullptr) {
        return DecodeStatus::kDamaged;
    }
    DecodeStatus status = DecodeStatus::kDamaged;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    char message[1024] = {};
    if (TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) == 1 &&
        TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height) == 1) {
        status = AllocatePicture(out, width, height, limits);
    }
    if (file.tagsCut) {
        status = DecodeStatus::kDamaged;
    }
    if (status == DecodeStatus::kOk && TIFFRGBAImageOK(tif, message) == 0) {
        status = DecodeStatus::kUnsupported;
    }
    if (status == DecodeStatus::kOk) {
        // libtiff writes packed ABGR words with the colour premultiplied by alpha; the RGBA bitmap is
        // filled from them afterwards, in place, with the colour divided out again.
        auto* raster = reinterpret_cast<std::uint32_t*>(out.rgba.data());
        // Requesting the orientation the file has makes libtiff flip nothing.
        std::uint16_t orientation = ORIENTATION_TOPLEFT;
        TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
        if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT) {
            orientation = ORIENTATION_TOPLEFT;
        }
        if (TIFFReadRGBAImageOriented(tif, width, height, raster, orientation, 1) == 0) {
            status = DecodeStatus::kDamaged;
        } else {
            for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
                std::uint32_t word;
                std::memcpy(&word, out.rgba.data() + i * 4, 4);
                std::uint8_t* px = out.rgba.data() + i * 4;
                const unsigned a = TIFFGetA(word);
                const auto straight = [a](unsigned c) {
                    return static_cast<std::uint8_t>(
                        a == 0 || a == 255 ? c : std::min(255u, (c * 255 + a / 2) / a));
                };
                px[0] = straight(TIFFGetR(word));
                px[1] = straight(TIFFGetG(word));
                px[2] = straight(TIFFGetB(word));
                px[3] = static_cast<std::uint8_t>(a);
            }
            ApplyOrientation(out, orientation);
        }
    }
    TIFFClose(tif);
    if (status != DecodeStatus::kOk) {
        out = {};
    }
    return status;
}

}  // namespace imaging::detail
