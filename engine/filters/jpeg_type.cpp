#include "engine/filters/jpeg_type.h"

#include "engine/filters/unit_bytes.h"

CJpegType::CJpegType() {
    declarePrefix("\xFF\xD8");
}

void CJpegType::Reset() {
    FoundFileList().swap(m_results);
    setBusy(false);
    m_walking = false;
}

void CJpegType::record(std::uint64_t size, std::uint8_t rating) {
    m_results.push_back({m_start, size, rating});
    setBusy(false);
    m_walking = false;
}

void CJpegType::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t n = unitBytes;
    filters::EndianReader view(filters::withNextUnit(data, unitBytes), /*bigEndian=*/true);
    std::uint64_t next = 0;  // offset in this unit of the next marker while walking
    std::uint64_t p = 0;     // where the entropy-coded data of this unit begins
    if (data != nullptr && n >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        if (busy()) {
            record(m_pos, kRatingPoor);
        }
        setBusy(true);
        m_start = unit;
        m_pos = 0;
        m_inScan = false;
        m_rating = kRatingGood;
        // The segment after the start marker (usually APP0 or APP1): its length field is at offset 4.
        const std::uint16_t length = view.u16(4);
        m_walking = length != 0;
        p = 4;
        next = 4 + static_cast<std::uint64_t>(length);
    } else if (!busy()) {
        return;
    } else {
        next = m_pending;
    }
    if (data == nullptr) {
        m_rating = kRatingPoor;
    }

    while (m_walking && next < n) {
        p = next;
        if (m_inScan) {
            m_walking = false;
            break;
        }
        if (data == nullptr || data[p] != 0xFF) {
            // A segment boundary that is unreadable or holds no marker: the structure is broken here.
            record(m_pos + n, kRatingPoor);
            return;
        }
        const std::uint8_t marker = view.u8(p + 1);
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            next = p + 2;
        } else {
            if (marker == 0xDA) {
                m_inScan = true;
            }
            next = p + static_cast<std::uint64_t>(view.u16(p + 2)) + 2;
        }
    }
    if (m_walking) {
        // The segment runs into the next unit; a segment ending exactly at this unit's end leaves 0,
        // and the marker at the next unit's first byte is read there.
        m_pending = static_cast<std::uint32_t>(next - n);
    }

    if (m_inScan && !m_walking && data != nullptr) {
        // Searched from the scan data on; a marker whose FF is this unit's last byte is completed by
        // the first byte of the next unit.
        const std::size_t e = m_endOfImage.find(filters::withNextUnit(data, unitBytes).subspan(p), n - p);
        if (e != filters::SubstringSearch::kNotFound) {
            record(m_pos + p + e + 2, m_rating);
            return;
        }
    }
    m_pos += n;
    if (m_pos > kMaxCarvedSize) {
        record(kMaxCarvedSize, kRatingPoor);
    }
}
