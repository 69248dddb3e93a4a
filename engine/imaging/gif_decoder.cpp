// GIF (87a and 89a) through giflib's record-level reading from memory: the first image, placed on
// the logical screen at its offset, with the transparent colour of the graphic control extension
// before it. Pixels outside the first image are transparent. The image is read line by line, so
// one whose data ends early shows the lines that came. giflib's whole-file reader (DGifSlurp) is not
// used: it keeps every frame of an animation, and its saved-image copies are where giflib's recent
// faults were. What giflib does not check is checked here: an image lying partly or wholly off the
// screen is clipped to it, and the image's own pixel count (which bounds giflib's work) is held to the
// pixel limit like the screen's. Colour indices past a short colour table read the grey ramp.

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/imaging/decoders.h"

namespace imaging::detail {

namespace {

struct MemoryInput {
    Bytes bytes;
    std::size_t position = 0;
};

// giflib treats a short read as the end of the data.
int readFromMemory(GifFileType* gif, GifByteType* target, int length) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    if (length <= 0) {
        return 0;
    }
    const std::size_t count =
        std::min<std::size_t>(static_cast<std::size_t>(length), input->bytes.size() - input->position);
    if (count > 0) {
        std::memcpy(target, input->bytes.data() + input->position, count);
        input->position += count;
    }
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

using Palette = std::array<std::uint8_t, 768>;

void copyColours(const ColorMapObject* map, Palette& palette) {
    if (map == nullptr || map->Colors == nullptr) {
        return;
    }
    const int count = std::min(map->ColorCount, 256);
    for (int i = 0; i < count; ++i) {
        palette[i * 3] = map->Colors[i].Red;
        palette[i * 3 + 1] = map->Colors[i].Green;
        palette[i * 3 + 2] = map->Colors[i].Blue;
    }
}

// The picture row of the n-th stored row of an interlaced image: passes every 8th row from 0, every
// 8th from 4, every 4th from 2, every 2nd from 1.
std::uint32_t interlacedRow(std::uint32_t n, std::uint32_t height) {
    const std::uint32_t pass1 = (height + 7) / 8;
    const std::uint32_t pass2 = (height + 3) / 8;
    const std::uint32_t pass3 = (height + 1) / 4;
    if (n < pass1) {
        return n * 8;
    }
    n -= pass1;
    if (n < pass2) {
        return 4 + n * 8;
    }
    n -= pass2;
    if (n < pass3) {
        return 2 + n * 4;
    }
    n -= pass3;
    return 1 + n * 2;
}

// Reads the current image's lines onto the screen-sized picture.
DecodeStatus readImage(GifFileType* gif, const Palette& palette, int transparent, const DecodeLimits& limits,
                       Picture& out, DecodeNotes& notes) {
    const GifImageDesc& image = gif->Image;
    if (image.Width <= 0 || image.Height <= 0 || image.Left < 0 || image.Top < 0) {
        return DecodeStatus::kDamaged;
    }
    const auto width = static_cast<std::uint32_t>(image.Width);
    const auto height = static_cast<std::uint32_t>(image.Height);
    std::uint64_t left = static_cast<std::uint32_t>(image.Left);
    std::uint64_t top = static_cast<std::uint32_t>(image.Top);
    // A screen of 0 × 0 takes the image's size.
    std::uint64_t screenWidth = gif->SWidth > 0 ? static_cast<std::uint64_t>(gif->SWidth) : 0;
    std::uint64_t screenHeight = gif->SHeight > 0 ? static_cast<std::uint64_t>(gif->SHeight) : 0;
    if (screenWidth == 0 || screenHeight == 0) {
        screenWidth = width;
        screenHeight = height;
        left = top = 0;
    }
    // The image's own pixel count bounds giflib's decoding, even where it lies off screen.
    DecodeStatus status = CheckSize(width, height, limits);
    if (status == DecodeStatus::kOk) {
        status = AllocatePicture(out, screenWidth, screenHeight, limits);
    }
    if (status != DecodeStatus::kOk) {
        return status;
    }
    const bool interlaced = image.Interlace;
    std::vector<GifPixelType> line(width);
    for (std::uint32_t n = 0; n < height; ++n) {
        if (DGifGetLine(gif, line.data(), static_cast<int>(width)) == GIF_ERROR) {
            if (n == 0) {
                return DecodeStatus::kDamaged;
            }
            notes.partial = true;
            return DecodeStatus::kOk;
        }
        const std::uint64_t y = top + (interlaced ? interlacedRow(n, height) : n);
        if (y >= out.height) {
            continue;
        }
        for (std::uint32_t x = 0; x < width && left + x < out.width; ++x) {
            const unsigned index = line[x];
            if (static_cast<int>(index) == transparent) {
                continue;
            }
            const std::uint8_t* c = palette.data() + index * 3;
            SetPixel(out, static_cast<std::uint32_t>(left + x), static_cast<std::uint32_t>(y), c[0], c[1],
                     c[2]);
        }
    }
    return DecodeStatus::kOk;
}

}  // namespace

DecodeStatus DecodeGif(Bytes bytes, const DecodeLimits& limits, Picture& out, DecodeNotes& notes) {
    MemoryInput input{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, readFromMemory, &error));
    if (!gif) {
        return DecodeStatus::kDamaged;
    }
    Palette global{};
    // Without any colour table, a grey ramp.
    for (unsigned i = 0; i < 256; ++i) {
        global[i * 3] = global[i * 3 + 1] = global[i * 3 + 2] = static_cast<std::uint8_t>(i);
    }
    copyColours(gif->SColorMap, global);
    int transparent = -1;
    // Every record consumes input, and giflib fails at its end, so the walk ends with the bytes.
    while (true) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) {
            return DecodeStatus::kDamaged;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) {
                return DecodeStatus::kDamaged;
            }
            // giflib puts the block's length before its bytes. Graphic control: flags, delay (2),
            // transparent index.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
                transparent = (block[1] & 1) ? block[4] : -1;
            }
            while (block != nullptr) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    return DecodeStatus::kDamaged;
                }
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(gif.get()) == GIF_ERROR) {
            // The trailer before any image, or garbage.
            return DecodeStatus::kDamaged;
        }
        Palette palette = global;
        copyColours(gif->Image.ColorMap, palette);
        const DecodeStatus status = readImage(gif.get(), palette, transparent, limits, out, notes);
        if (status != DecodeStatus::kOk) {
            out = {};
        }
        return status;
    }
}

}  // namespace imaging::detail
