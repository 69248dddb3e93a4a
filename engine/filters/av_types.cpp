#include "engine/filters/av_types.h"

#include <algorithm>

#include "engine/filters/checksums.h"
#include "engine/filters/unit_bytes.h"

namespace {

// RIFF: "RIFF", a 32-bit little-endian size of what follows it, the form type.
constexpr std::uint64_t kRiffHeader = 12;
constexpr std::uint64_t kChunkHeader = 8;
// The size a writer that cannot seek back (a pipe, a recorder cut off) leaves in the RIFF header and
// in the chunk it was writing.
constexpr std::uint64_t kStreamedSize = 0xFFFFFFFF;

bool isPrintable(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t b = filters::byteAt(bytes, at + i);
        if (b < 0x20 || b > 0x7E) {
            return false;
        }
    }
    return true;
}

// Ogg page header fields.
constexpr std::uint64_t kOggHeader = 27;
constexpr std::uint8_t kOggContinued = 0x01;
constexpr std::uint8_t kOggBeginning = 0x02;
constexpr std::uint8_t kOggEnd = 0x04;
constexpr std::uint64_t kOggCrcField = 22;

struct OggPage {
    bool valid = false;
    std::uint8_t flags = 0;
    std::uint32_t serial = 0;
    std::uint32_t sequence = 0;
    std::uint32_t crc = 0;
    std::uint64_t headerBytes = 0;
    std::uint64_t size = 0;
};

OggPage readOggPage(std::span<const std::uint8_t> bytes, std::size_t at) {
    OggPage page;
    const std::uint8_t flags = filters::byteAt(bytes, at + 5);
    if (!filters::startsWith(bytes.subspan(std::min(at, bytes.size())), "OggS") ||
        filters::byteAt(bytes, at + 4) != 0 || (flags & ~7) != 0) {
        return page;
    }
    const std::uint64_t segments = filters::byteAt(bytes, at + 26);
    if (at + kOggHeader + segments > bytes.size()) {
        return page;
    }
    std::uint64_t body = 0;
    for (std::uint64_t i = 0; i < segments; ++i) {
        body += bytes[at + kOggHeader + i];
    }
    page.valid = true;
    page.flags = flags;
    page.serial = static_cast<std::uint32_t>(filters::readLe(bytes, at + 14, 4));
    page.sequence = static_cast<std::uint32_t>(filters::readLe(bytes, at + 18, 4));
    page.crc = static_cast<std::uint32_t>(filters::readLe(bytes, at + kOggCrcField, 4));
    page.headerBytes = kOggHeader + segments;
    page.size = page.headerBytes + body;
    return page;
}

// The checksum of a page lying wholly in bytes from at, its checksum field read as zeros.
std::uint32_t wholePageCrc(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t size) {
    static constexpr std::uint8_t kZeros[4] = {};
    std::uint32_t crc = filters::oggCrc(0, bytes.data() + at, kOggCrcField);
    crc = filters::oggCrc(crc, kZeros, 4);
    return filters::oggCrc(crc, bytes.data() + at + kOggCrcField + 4, size - kOggCrcField - 4);
}

// EBML variable-length integers: the count of leading zero bits of the first byte gives the length.
struct Vint {
    std::uint64_t value = 0;
    unsigned length = 0;   // 0: invalid
    bool unknown = false;  // a size of all ones
};

Vint readVint(std::span<const std::uint8_t> bytes, std::size_t at, bool keepMarker) {
    const std::uint8_t first = filters::byteAt(bytes, at);
    if (first == 0 || at >= bytes.size()) {
        return {};
    }
    unsigned length = 1;
    while ((first & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    if (at + length > bytes.size()) {
        return {};
    }
    std::uint64_t value = keepMarker ? first : (first & (0xFF >> length));
    std::uint64_t ones = 0xFF >> length;
    for (unsigned i = 1; i < length; ++i) {
        value = (value << 8) | bytes[at + i];
        ones = (ones << 8) | 0xFF;
    }
    return {value, length, !keepMarker && value == ones};
}

constexpr std::uint64_t kEbmlId = 0x1A45DFA3;
constexpr std::uint64_t kSegmentId = 0x18538067;
constexpr std::uint64_t kClusterId = 0x1F43B675;
constexpr std::uint64_t kDocTypeId = 0x4282;
constexpr std::uint64_t kMaxEbmlHeader = 256;
// The top-level children of a Segment.
constexpr std::uint64_t kSegmentChildren[] = {0x114D9B74, 0x1549A966, 0x1654AE6B, kClusterId, 0x1C53BB6B,
                                              0x1941A469, 0x1043A770, 0x1254C367, 0xEC,       0xBF};

// The DocType of the EBML header at the start of head ("matroska", "webm"), or null.
const char* matroskaExtension(std::span<const std::uint8_t> head) {
    if (filters::readBe(head, 0, 4) != kEbmlId) {
        return nullptr;
    }
    const Vint size = readVint(head, 4, false);
    if (size.length == 0 || size.unknown || size.value > kMaxEbmlHeader) {
        return nullptr;
    }
    std::size_t p = 4 + size.length;
    const std::size_t end = p + size.value;
    while (p < end) {
        const Vint id = readVint(head, p, true);
        const Vint length = readVint(head, p + id.length, false);
        if (id.length == 0 || length.length == 0 || length.unknown) {
            return nullptr;
        }
        const std::size_t value = p + id.length + length.length;
        if (id.value == kDocTypeId) {
            const std::span<const std::uint8_t> docType = head.subspan(std::min(value, head.size()));
            if (length.value == 8 && filters::startsWith(docType, "matroska")) {
                return ".mkv";
            }
            if (length.value == 4 && filters::startsWith(docType, "webm")) {
                return ".webm";
            }
            return nullptr;
        }
        p = value + length.value;
    }
    return nullptr;
}

// MPEG program streams.
constexpr std::uint8_t kPackCode = 0xBA;
constexpr std::uint8_t kEndCode = 0xB9;
constexpr std::uint8_t kFirstStreamCode = 0xBB;  // system header; 0xBC and up are packets

// The system clock reference of the pack header at bytes[at] (33 bits in 90 kHz ticks; MPEG-2 or
// MPEG-1 layout, the marker bits between its pieces dropped).
std::uint64_t packClock(std::span<const std::uint8_t> bytes, std::size_t at) {
    const auto b = [&](std::size_t i) -> std::uint64_t { return filters::byteAt(bytes, at + 4 + i); };
    if ((b(0) & 0xC0) == 0x40) {
        return ((b(0) >> 3) & 7) << 30 | (b(0) & 3) << 28 | b(1) << 20 | (b(2) >> 3) << 15 |
               (b(2) & 3) << 13 | b(3) << 5 | b(4) >> 3;
    }
    return ((b(0) >> 1) & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
}

// The length of the pack header at bytes[at] (MPEG-2 or MPEG-1), 0 when it is none.
std::uint64_t packHeaderLength(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint8_t mode = filters::byteAt(bytes, at + 4);
    if ((mode & 0xC0) == 0x40) {
        return 14 + (filters::byteAt(bytes, at + 13) & 7);  // and its stuffing bytes
    }
    if ((mode & 0xF0) == 0x20) {
        return 12;
    }
    return 0;
}

}  // namespace

bool CRiffFormType::isStart(std::span<const std::uint8_t> head) const {
    return filters::startsWith(head, "RIFF") && head.size() >= kRiffHeader &&
           filters::startsWith(head.subspan(8), m_form) && filters::readLe(head, 4, 4) >= 4;
}

std::uint64_t CRiffFormType::begin(std::span<const std::uint8_t> head) {
    const std::uint64_t size = filters::readLe(head, 4, 4);
    m_riffEnd = 8 + size;
    m_streamed = size == kStreamedSize;
    m_dataSeen = false;
    m_dataRunsOn = false;
    return kRiffHeader;
}

CStructureWalk::Step CRiffFormType::step(std::span<const std::uint8_t> bytes, std::size_t at,
                                         std::uint64_t fileOffset) {
    // A step's bytes are the unit the header lies in and the unit after it.
    const std::size_t unitEnd = bytes.size() / 2;
    if (m_dataRunsOn) {
        // Streamed data has no end of its own: it goes on through every unit that holds something.
        const auto rest = bytes.subspan(at, unitEnd - at);
        if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; })) {
            return stop();
        }
        return next(unitEnd - at);
    }
    if (fileOffset >= m_riffEnd) {
        return end(0);
    }
    if (!isPrintable(bytes, at, 4)) {
        return stop();
    }
    // A chunk's data is padded to an even length; some writers leave the last pad byte out.
    const std::uint64_t size = filters::readLe(bytes, at + 4, 4);
    if (m_streamed && filters::startsWith(bytes.subspan(at), "data")) {
        m_dataSeen = true;
        if (size == kStreamedSize) {
            m_dataRunsOn = true;
            return next(unitEnd - at);
        }
    }
    const std::uint64_t unpadded = kChunkHeader + size;
    const std::uint64_t padded = unpadded + (size & 1);
    if (fileOffset + unpadded == m_riffEnd) {
        return end(unpadded);
    }
    if (fileOffset + padded > m_riffEnd) {
        return stop();
    }
    return fileOffset + padded == m_riffEnd ? end(padded) : next(padded);
}

bool COggType::isStart(std::span<const std::uint8_t> head) const {
    // The beginning page holds only the codec's identification header: it lies in the unit.
    const OggPage page = readOggPage(head, 0);
    return page.valid && (page.flags & (kOggBeginning | kOggContinued)) == kOggBeginning &&
           page.sequence == 0 && page.size <= head.size() && wholePageCrc(head, 0, page.size) == page.crc;
}

std::uint64_t COggType::begin(std::span<const std::uint8_t> head) {
    m_streamCount = 0;
    m_ended = 0;
    m_pastBeginning = false;
    m_pageStart = 0;
    m_crc = 0;
    m_pageCrc = 0;
    const OggPage page = readOggPage(head, 0);
    const std::span<const std::uint8_t> codec =
        head.subspan(std::min<std::size_t>(page.headerBytes, head.size()));
    if (filters::startsWith(codec, "OpusHead")) {
        m_extension = ".opus";
    } else if (filters::startsWith(codec, "\x80theora")) {
        m_extension = ".ogv";
    } else {
        m_extension = ".ogg";  // Vorbis, FLAC, Speex and the rest
    }
    return 0;
}

CStructureWalk::Step COggType::step(std::span<const std::uint8_t> bytes, std::size_t at,
                                    std::uint64_t fileOffset) {
    // The page before this one is complete: its checksum must match.
    if (fileOffset > 0 && m_crc != m_pageCrc) {
        return stop(m_pageStart);
    }
    const OggPage page = readOggPage(bytes, at);
    if (!page.valid) {
        return stop();
    }
    std::size_t stream = 0;
    while (stream < m_streamCount && m_streams[stream].serial != page.serial) {
        ++stream;
    }
    if ((page.flags & kOggBeginning) != 0) {
        // Beginning pages come first, one per stream; one after the others is the next file's.
        if (m_pastBeginning || stream < m_streamCount || m_streamCount == kMaxStreams || page.sequence != 0) {
            return stop();
        }
        m_streams[m_streamCount++] = {page.serial, 1};
    } else {
        if (stream == m_streamCount || m_streams[stream].nextPage != page.sequence) {
            return stop();
        }
        m_pastBeginning = true;
        ++m_streams[stream].nextPage;
    }
    if ((page.flags & kOggEnd) != 0) {
        ++m_ended;
    }
    m_pageStart = fileOffset;
    m_pageCrc = page.crc;
    m_crc = 0;
    return m_ended >= m_streamCount ? end(page.size) : next(page.size);
}

void COggType::take(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint64_t fileOffset) {
    static constexpr std::uint8_t kZero = 0;
    std::size_t i = from;
    while (i < to) {
        const std::uint64_t inPage = fileOffset + (i - from) - m_pageStart;
        if (inPage >= kOggCrcField && inPage < kOggCrcField + 4) {
            m_crc = filters::oggCrc(m_crc, &kZero, 1);  // the checksum field counts as zeros
            ++i;
            continue;
        }
        const std::size_t until =
            inPage < kOggCrcField ? std::min<std::size_t>(to, i + (kOggCrcField - inPage)) : to;
        m_crc = filters::oggCrc(m_crc, data + i, until - i);
        i = until;
    }
}

bool CMatroskaType::isStart(std::span<const std::uint8_t> head) const {
    return matroskaExtension(head) != nullptr;
}

std::uint64_t CMatroskaType::begin(std::span<const std::uint8_t> head) {
    m_extension = matroskaExtension(head);
    m_inSegment = false;
    m_sawCluster = false;
    return 0;
}

CStructureWalk::Step CMatroskaType::step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t) {
    const Vint id = readVint(bytes, at, true);
    const Vint size = readVint(bytes, at + id.length, false);
    if (id.length == 0 || size.length == 0) {
        return stop();
    }
    const std::uint64_t header = id.length + size.length;
    if (m_inSegment) {
        if (std::find(std::begin(kSegmentChildren), std::end(kSegmentChildren), id.value) ==
                std::end(kSegmentChildren) ||
            size.unknown) {
            return stop();
        }
        m_sawCluster = m_sawCluster || id.value == kClusterId;
        return next(header + size.value);
    }
    if (id.value == kEbmlId && !size.unknown) {
        return next(header + size.value);
    }
    if (id.value == kSegmentId) {
        if (!size.unknown) {
            return end(header + size.value);
        }
        m_inSegment = true;
        return next(header);
    }
    return stop();
}

bool CMpegStreamType::isStart(std::span<const std::uint8_t> head) const {
    return filters::readBe(head, 0, 4) == (0x100u | kPackCode) && packHeaderLength(head, 0) != 0;
}

bool CMpegStreamType::continuesWith(std::span<const std::uint8_t> head) const {
    // A stream's first pack carries a system header, but DVD video repeats it in every navigation
    // pack. A new stream starts its clock over; the open one's clock only moves on.
    return filters::readBe(head, packHeaderLength(head, 0), 4) != (0x100u | kFirstStreamCode) ||
           packClock(head, 0) > m_lastClock;
}

std::uint64_t CMpegStreamType::begin(std::span<const std::uint8_t> head) {
    m_packets = 0;
    m_lastClock = packClock(head, 0);
    return 0;
}

CStructureWalk::Step CMpegStreamType::step(std::span<const std::uint8_t> bytes, std::size_t at,
                                           std::uint64_t) {
    if (filters::readBe(bytes, at, 3) != 1) {
        return stop();
    }
    const std::uint8_t code = filters::byteAt(bytes, at + 3);
    if (code == kPackCode) {
        const std::uint64_t length = packHeaderLength(bytes, at);
        m_lastClock = packClock(bytes, at);
        return length != 0 ? next(length) : stop();
    }
    if (code == kEndCode) {
        return end(4);
    }
    if (code >= kFirstStreamCode) {
        ++m_packets;
        return next(6 + filters::readBe(bytes, at + 4, 2));
    }
    return stop();
}
