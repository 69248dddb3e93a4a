#include "engine/filters/mp3_type.h"

#include <array>

#include "engine/filters/unit_bytes.h"

namespace {

// Frames longer than this are not MP3 (the longest real frame, Layer II or III at 448 kbit/s and
// 8 kHz-class rates, stays below it).
constexpr std::uint32_t kMaxFrameBytes = 2889;
constexpr std::uint64_t kMinFrames = 500;
constexpr std::uint64_t kId3v1Bytes = 128;
constexpr std::uint32_t kId3v2HeaderBytes = 10;

constexpr unsigned kVersionMpeg1 = 3;
constexpr unsigned kVersionMpeg2 = 2;
constexpr unsigned kLayer1 = 3;
constexpr unsigned kLayer3 = 1;

// Bitrates in kbit/s by bitrate index (ISO/IEC 11172-3 and 13818-3); 0 is free format, 15 invalid.
constexpr std::array<std::uint16_t, 16> kMpeg1Layer1 = {0,   32,  64,  96,  128, 160, 192, 224,
                                                        256, 288, 320, 352, 384, 416, 448, 0};
constexpr std::array<std::uint16_t, 16> kMpeg1Layer2 = {0,   32,  48,  56,  64,  80,  96,  112,
                                                        128, 160, 192, 224, 256, 320, 384, 0};
constexpr std::array<std::uint16_t, 16> kMpeg1Layer3 = {0,   32,  40,  48,  56,  64,  80,  96,
                                                        112, 128, 160, 192, 224, 256, 320, 0};
constexpr std::array<std::uint16_t, 16> kMpeg2Layer1 = {0,   32,  48,  56,  64,  80,  96,  112,
                                                        128, 144, 160, 176, 192, 224, 256, 0};
constexpr std::array<std::uint16_t, 16> kMpeg2Layer23 = {0,  8,  16, 24,  32,  40,  48,  56,
                                                         64, 80, 96, 112, 128, 144, 160, 0};
constexpr std::array<std::uint32_t, 3> kMpeg1Rates = {44100, 48000, 32000};
constexpr std::array<std::uint32_t, 3> kMpeg2Rates = {22050, 24000, 16000};

}  // namespace

bool isMpegAudioFrameHeader(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    const unsigned version = (b1 >> 3) & 3;
    const unsigned layer = (b1 >> 1) & 3;
    return b0 == 0xFF && (b1 & 0xE0) == 0xE0 && (version == kVersionMpeg1 || version == kVersionMpeg2) &&
           layer != 0 && ((b2 >> 2) & 3) != 3;
}

namespace {

// The frame length computed from the standard's tables; 0 when the header gives no usable length.
std::uint32_t computeFrameLength(std::uint8_t b1, std::uint8_t b2) {
    const bool mpeg1 = ((b1 >> 3) & 3) == kVersionMpeg1;
    const unsigned layer = (b1 >> 1) & 3;
    const unsigned bitrateIndex = b2 >> 4;
    const std::uint32_t rate = (mpeg1 ? kMpeg1Rates : kMpeg2Rates)[(b2 >> 2) & 3];
    const std::uint32_t padding = (b2 >> 1) & 1;
    std::uint32_t kbps = 0;
    if (mpeg1) {
        kbps = (layer == kLayer1   ? kMpeg1Layer1
                : layer == kLayer3 ? kMpeg1Layer3
                                   : kMpeg1Layer2)[bitrateIndex];
    } else {
        kbps = (layer == kLayer1 ? kMpeg2Layer1 : kMpeg2Layer23)[bitrateIndex];
    }
    if (kbps == 0) {
        return 0;
    }
    const std::uint32_t bitrate = kbps * 1000;
    if (layer == kLayer1) {
        return (12 * bitrate / rate + padding) * 4;
    }
    // Layer III of MPEG-2 carries half the samples per frame.
    const std::uint32_t factor = (layer == kLayer3 && !mpeg1) ? 72 : 144;
    return factor * bitrate / rate + padding;
}

// Every frame length by the header bits that decide it: version and layer (b1 bits 1-4) and
// bitrate, rate and padding (b2 bits 1-7). The walk looks one up per frame instead of dividing.
struct FrameLengthTable {
    std::array<std::uint16_t, 16 * 128> lengths{};
    FrameLengthTable() {
        for (unsigned v = 0; v < 16; ++v) {
            for (unsigned r = 0; r < 128; ++r) {
                const auto b1 = static_cast<std::uint8_t>(0xE0 | (v << 1));
                const auto b2 = static_cast<std::uint8_t>(r << 1);
                if (isMpegAudioFrameHeader(0xFF, b1, b2)) {
                    lengths[v * 128 + r] = static_cast<std::uint16_t>(computeFrameLength(b1, b2));
                }
            }
        }
    }
};

const FrameLengthTable kFrameLengths;

}  // namespace

std::uint32_t mpegAudioFrameLength(std::uint8_t b0, std::uint8_t b1, std::uint8_t b2) {
    if (!isMpegAudioFrameHeader(b0, b1, b2)) {
        return 0;
    }
    return kFrameLengths.lengths[((b1 >> 1) & 0x0F) * 128 + (b2 >> 1)];
}

CMP3ype::CMP3ype() {
    // A file begins with an ID3v2 tag or with a frame header, whose first byte is all sync bits.
    std::bitset<256> firstBytes;
    firstBytes['I'] = true;
    firstBytes[0xFF] = true;
    declareFirstBytes(firstBytes);
}

void CMP3ype::Reset() {
    FoundFileList().swap(m_results);
    setBusy(false);
}

void CMP3ype::finish(std::uint64_t endInFile, bool id3v1Follows, bool cleanEnd) {
    const bool wholeFile = m_tagged || id3v1Follows || cleanEnd;
    if (m_frames >= kMinFrames || (m_frames > 0 && wholeFile)) {
        m_results.push_back({m_start, endInFile + (id3v1Follows ? kId3v1Bytes : 0), m_rating});
    }
    setBusy(false);
}

void CMP3ype::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t n = unitBytes;
    if (data == nullptr) {
        if (!busy()) {
            return;
        }
        if (m_skip == 0) {
            // The last frame ended with the unit before: the file ended there, and this unit holds
            // something else.
            finish(m_earlierBytes, false, true);
            return;
        }
        // The unit's frames cannot be seen: the file is damaged, and if a frame header falls in this
        // unit the walk cannot go on past it.
        m_rating = kRatingPoor;
        if (n <= m_skip) {
            m_skip -= unitBytes;
            m_earlierBytes += n;
        } else {
            finish(m_earlierBytes + m_skip, false, false);
        }
        return;
    }
    const std::span<const std::uint8_t> bytes = filters::withNextUnit(data, unitBytes);
    platform::LeReader view(bytes);
    if (!busy()) {
        if (filters::startsWith(bytes, "ID3") && (view.u8(5) & 0x0F) == 0) {
            // ID3v2: the tag size is four 7-bit groups, most significant first.
            std::uint32_t tagSize = 0;
            for (unsigned i = 6; i < 10; ++i) {
                tagSize = (tagSize << 7) | (view.u8(i) & 0x7F);
            }
            m_skip = kId3v2HeaderBytes + tagSize + ((view.u8(5) & 0x10) != 0 ? kId3v2HeaderBytes : 0);
            m_frames = 0;
            m_tagged = true;
        } else {
            const std::uint32_t length = mpegAudioFrameLength(view.u8(0), view.u8(1), view.u8(2));
            if (length == 0 || length > kMaxFrameBytes) {
                return;
            }
            m_skip = length;
            m_frames = 1;
            m_tagged = false;
        }
        setBusy(true);
        m_start = unit;
        m_earlierBytes = 0;
        m_rating = kRatingGood;
    }

    std::uint64_t p = 0;
    std::uint64_t remaining = n;
    for (;;) {
        if (remaining <= m_skip) {
            m_skip -= static_cast<std::uint32_t>(remaining);
            m_earlierBytes += n;
            return;
        }
        p += m_skip;
        remaining -= m_skip;
        // p < n: the header's bytes lie in this unit and the next (a unit of a few bytes aside).
        if (p + 2 >= bytes.size()) {
            break;
        }
        const std::uint8_t b0 = bytes[p];
        const std::uint8_t b1 = bytes[p + 1];
        const std::uint8_t b2 = bytes[p + 2];
        if (!isMpegAudioFrameHeader(b0, b1, b2)) {
            // The last frame ended at this unit's start, or zeros fill the rest of the unit.
            bool clean = true;
            for (std::uint64_t i = p; i < n && clean; ++i) {
                clean = bytes[i] == 0;
            }
            finish(m_earlierBytes + p, filters::startsWith(bytes.subspan(p), "TAG"), p == 0 || clean);
            return;
        }
        ++m_frames;
        m_skip = mpegAudioFrameLength(b0, b1, b2);
        if (m_skip == 0 || m_skip > kMaxFrameBytes) {
            break;
        }
    }
    finish(m_earlierBytes + p, filters::startsWith(bytes.subspan(p), "TAG"), false);
}

void CMP3ype::EndOfScan() {
    // The last frame ended exactly at the end of the last unit fed.
    if (busy() && m_skip == 0) {
        finish(m_earlierBytes, false, true);
    }
    setBusy(false);
}
