#include "engine/filters/tiff_type.h"

#include <algorithm>
#include <string_view>

#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::uint16_t kTagMake = 0x10F;
constexpr std::uint16_t kTagStripOffsets = 0x111;
constexpr std::uint16_t kTagStripByteCounts = 0x117;
constexpr std::uint16_t kTagSubIfds = 0x14A;
constexpr std::uint16_t kTagJpegOffset = 0x201;
constexpr std::uint16_t kTagJpegLength = 0x202;

constexpr std::uint16_t kTypeShort = 3;
// Bytes per value of the TIFF field types 1 to 13 (BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE,
// UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD); 0 for unknown types.
constexpr std::array<std::uint8_t, 14> kTypeBytes = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
constexpr std::uint16_t kMaxIfdEntries = 255;
constexpr std::uint64_t kIfdEntryBytes = 12;
// An IFD is read when its entry count and first entry lie in the unit.
constexpr std::uint64_t kIfdHeadBytes = 14;
constexpr std::uint64_t kMaxFileOffset = std::uint64_t{1} << 32;

// Make texts in the order they are tried; a match sets the make index (position + 1).
constexpr std::array<std::string_view, 4> kMakeNames = {"Canon", "Nikon", "Olympus", "Kodak"};

}  // namespace

void CTiffType::Reset() {
    for (FoundFileList& list : m_lists) {
        FoundFileList().swap(list);
    }
    setBusy(false);
    m_make = kNoMake;
}

const FoundFileList& CTiffType::GetResults() const {
    return isEnabled() ? m_lists[kNoMake] : emptyResults();
}

void CTiffType::record(std::uint64_t size, std::uint8_t rating) {
    m_lists[m_make].push_back({m_start, size, rating});
}

bool CTiffType::walkIfds(const std::uint8_t* data, std::uint64_t n) {
    const std::span<const std::uint8_t> bytes = filters::withNextUnit(data, static_cast<std::uint32_t>(n));
    filters::EndianReader view(bytes, !m_littleEndian);
    const std::uint64_t pos = m_pos;
    // A field's data lies in this unit when pos < f < pos + n; k u32 values at f lie in this unit when
    // the last one starts before the unit's end.
    const auto inUnit = [&](std::uint64_t f) { return pos < f && f < pos + n; };
    const auto arrayInUnit = [&](std::uint64_t f, std::uint64_t k) {
        return k > 0 && pos < f && f + 4 * k - 4 < pos + n;
    };
    const auto lastElement = [&](std::uint64_t f, std::uint64_t k) {
        return view.u32(f - pos + 4 * (k - 1));
    };
    // The last strip offset or byte count of an entry at o. Writers store these as SHORT when they
    // fit (libtiff does for byte counts), and values that fit in the entry's 4-byte value field are
    // held there; an array elsewhere may run into the next unit. False when the array is out of view.
    const auto lastStripValue = [&](std::uint64_t o, std::uint64_t k, std::uint32_t& last) {
        const bool shorts = view.u16(o + 2) == kTypeShort;
        const std::uint64_t width = shorts ? 2 : 4;
        if (k == 0) {
            return false;
        }
        if (k * width <= 4) {
            last = shorts ? view.u16(o + 8 + 2 * (k - 1)) : view.u32(o + 8);
            return true;
        }
        const std::uint64_t f = view.u32(o + 8);
        if (!(pos < f && f + width * k < pos + 2 * n)) {
            return false;
        }
        const std::uint64_t at = f - pos + width * (k - 1);
        last = shorts ? view.u16(at) : view.u32(at);
        return true;
    };

    // m_nextIfd rises on every pass (a link or sub-IFD jump that does not move forward ends the
    // walk), so the walk ends within the unit.
    while (pos < kMaxFileOffset && m_nextIfd > pos && m_nextIfd + kIfdHeadBytes < pos + n) {
        std::uint64_t o = m_nextIfd - pos;
        const std::uint16_t count = view.u16(o);
        if (count > kMaxIfdEntries) {
            setBusy(false);
            return false;
        }
        // libtiff writes the strips first and the IFD with its values last: the file ends after the
        // IFD and after every value stored outside it, not where the IFD starts.
        m_extentEnd = std::max<std::uint64_t>(m_extentEnd, m_nextIfd + 2 + kIfdEntryBytes * count + 4);
        o += 2;
        bool stripOffsetUpdated = false;
        for (std::uint16_t entry = 0; entry < count && o + kIfdEntryBytes < n; ++entry, o += kIfdEntryBytes) {
            const std::uint16_t tag = view.u16(o);
            const std::uint64_t valueCount = view.u32(o + 4);
            const std::uint32_t value = view.u32(o + 8);
            const std::uint16_t type = view.u16(o + 2);
            const std::uint64_t valueBytes = valueCount * (type < kTypeBytes.size() ? kTypeBytes[type] : 0);
            if (valueBytes > 4) {
                m_extentEnd = std::max<std::uint64_t>(m_extentEnd, value + valueBytes);
            }
            switch (tag) {
                case kTagMake:
                    if (inUnit(value)) {
                        const std::span<const std::uint8_t> text = bytes.subspan(value - pos);
                        for (std::size_t i = 0; i < kMakeNames.size(); ++i) {
                            if (filters::startsWith(text, kMakeNames[i], /*ignoreCase=*/true)) {
                                m_make = static_cast<std::uint8_t>(i + 1);
                                break;
                            }
                        }
                    }
                    break;
                case kTagStripOffsets: {
                    // The test against the largest offset so far uses the entry's value: the offset
                    // itself for one strip, the array's position for several.
                    const std::uint32_t first =
                        valueCount == 1 && view.u16(o + 2) == kTypeShort ? view.u16(o + 8) : value;
                    if (first > m_stripOffset) {
                        std::uint32_t last = 0;
                        if (lastStripValue(o, valueCount, last)) {
                            m_stripOffset = last;
                        }
                        stripOffsetUpdated = true;
                    }
                    break;
                }
                case kTagStripByteCounts:
                    if (stripOffsetUpdated) {
                        std::uint32_t last = 0;
                        if (lastStripValue(o, valueCount, last)) {
                            m_stripCount = last;
                        }
                        stripOffsetUpdated = false;
                    }
                    break;
                case kTagJpegOffset:
                    m_jpegOffset = value;
                    break;
                case kTagJpegLength:
                    m_jpegLength = value;
                    break;
                case kTagSubIfds: {
                    // One sub-IFD offset is held in the entry itself, as every value of four bytes.
                    std::uint64_t target = 0;
                    if (valueCount == 1) {
                        target = value;
                    } else if (valueCount <= n / 4 && arrayInUnit(value, valueCount)) {
                        target = lastElement(value, valueCount);
                    }
                    if (target > m_nextIfd) {
                        m_nextIfd = static_cast<std::uint32_t>(target);
                        m_subIfdJump = true;
                    }
                    break;
                }
                default:
                    break;
            }
        }
        if (m_subIfdJump) {
            m_subIfdJump = false;
            continue;
        }
        const std::uint32_t link = view.u32(o);
        if (link == 0) {
            break;
        }
        if (link > m_nextIfd) {
            m_nextIfd = link;
            continue;
        }
        // A link backwards or to itself: the chain is damaged or loops.
        if (listable()) {
            record(kMaxCarvedSize, kRatingPoor);
        }
        setBusy(false);
        return false;
    }
    return true;
}

std::uint64_t CTiffType::estimatedEnd() const {
    std::uint64_t end = std::max(static_cast<std::uint64_t>(m_stripOffset) + m_stripCount,
                                 static_cast<std::uint64_t>(m_jpegOffset) + m_jpegLength);
    end = std::max<std::uint64_t>(end, m_nextIfd);
    return std::max(end, m_extentEnd);
}

void CTiffType::EndOfScan() {
    // A file whose estimated end is the end of the last unit fed is otherwise recorded by the next
    // unit.
    const std::uint64_t end = busy() ? estimatedEnd() : 0;
    if (end != 0 && end <= m_pos && end >= m_minTiffFileSize && listable()) {
        record(end, m_rating);
    }
    setBusy(false);
    m_make = kNoMake;
}

CTiffType::CTiffType(std::uint32_t minTiffFileSize) : m_minTiffFileSize(minTiffFileSize) {
    // "II" or "MM": the byte order mark.
    std::bitset<256> firstBytes;
    firstBytes['I'] = true;
    firstBytes['M'] = true;
    declareFirstBytes(firstBytes);
}

void CTiffType::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t n = unitBytes;
    if (data != nullptr && n >= 8 &&
        ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M'))) {
        if (busy() && m_pos >= m_minTiffFileSize && listable()) {
            record(m_pos, kRatingPoor);
        }
        setBusy(true);
        m_start = unit;
        m_pos = 0;
        m_stripOffset = 0;
        m_stripCount = 0;
        m_jpegOffset = 0;
        m_jpegLength = 0;
        m_extentEnd = 0;
        m_subIfdJump = false;
        m_make = kNoMake;
        m_rating = kRatingGood;
        m_littleEndian = data[0] == 'I';
        filters::EndianReader header({data, unitBytes}, !m_littleEndian);
        m_magic = header.u16(2);
        m_nextIfd = header.u32(4);
        if (m_nextIfd > kMaxCarvedSize) {
            setBusy(false);
            return;
        }
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        m_rating = kRatingPoor;
    } else if (!walkIfds(data, n)) {
        return;
    }

    const std::uint64_t end = estimatedEnd();
    if (end == 0) {
        setBusy(false);
        return;
    }
    m_pos += n;
    if (m_pos <= end && m_pos <= kMaxCarvedSize) {
        return;
    }
    if (end >= m_minTiffFileSize && listable()) {
        if (m_pos > kMaxCarvedSize) {
            record(kMaxCarvedSize, kRatingPoor);
        } else {
            record(end, m_rating);
        }
    }
    setBusy(false);
    m_make = kNoMake;
}
