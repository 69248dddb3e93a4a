#include "engine/filters/pdf_filter.h"

#include "engine/filters/unit_bytes.h"

CPDFFilter::CPDFFilter() {
    declarePrefix("%PDF", 0, /*ignoreCase=*/true);
}

void CPDFFilter::Reset() {
    FoundFileList().swap(m_results);
    setBusy(false);
}

void CPDFFilter::record(std::uint64_t size, std::uint8_t rating) {
    m_results.push_back({m_start, size, rating});
    setBusy(false);
}

void CPDFFilter::EndOfScan() {
    if (busy() && m_endMarkerSeen) {
        record(m_lastEnd, kRatingPoor);
    }
    setBusy(false);
}

void CPDFFilter::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data != nullptr && filters::startsWith({data, unitBytes}, "%PDF", /*ignoreCase=*/true)) {
        if (busy()) {
            record(m_endMarkerSeen ? m_lastEnd : m_pos, kRatingPoor);
        }
        setBusy(true);
        m_start = unit;
        m_pos = 0;
        m_endMarkerSeen = false;
        m_rating = kRatingGood;
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        m_rating = kRatingPoor;
    } else {
        // A marker straddling the unit's end is completed from the next unit. When the first marker
        // of the candidate is in this unit, a second one later in the same unit ends the file too
        // (small and linearised files hold both in one unit).
        const std::span<const std::uint8_t> bytes = filters::withNextUnit(data, unitBytes);
        std::size_t from = 0;
        while (from < unitBytes) {
            const std::size_t e = m_endMarker.find(bytes.subspan(from), unitBytes - from);
            if (e == filters::SubstringSearch::kNotFound) {
                break;
            }
            if (m_endMarkerSeen) {
                record(m_pos + from + e + 6, m_rating);
                return;
            }
            m_endMarkerSeen = true;
            m_lastEnd = m_pos + from + e + 6;
            from += e + m_endMarker.size();
        }
    }
    m_pos += unitBytes;
    if (m_pos > kMaxCarvedSize) {
        record(m_endMarkerSeen ? m_lastEnd : kMaxCarvedSize, kRatingPoor);
    }
}
