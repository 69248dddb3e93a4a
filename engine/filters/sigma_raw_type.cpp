/*
 * Carves X3F files from a "FOVb" unit to 8 bytes past the next "PROP", searching one unit per
 * Feed. A new start or the size cap cuts a candidate short with a poor rating.
 */
#include "engine/filters/sigma_raw_type.h"

#include "engine/filters/unit_bytes.h"

CSigmaRawType::CSigmaRawType() {
    declarePrefix("FOVb");
}

void CSigmaRawType::Reset() {
    FoundFileList().swap(m_results);
    setBusy(false);
}

void CSigmaRawType::record(std::uint64_t size, std::uint8_t rating) {
    m_results.push_back({m_start, size, rating});
    setBusy(false);
}

void CSigmaRawType::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data != nullptr && filters::startsWith({data, unitBytes}, "FOVb")) {
        if (busy()) {
            // m_pos holds the bytes of the earlier units, so the cut candidate ends where this
            // unit begins.
            record(m_pos, kRatingPoor);
        }
        setBusy(true);
        m_start = unit;
        m_pos = 0;
        m_rating = kRatingGood;
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        // An unreadable unit keeps the candidate open but marks it poor; its bytes still count.
        m_rating = kRatingPoor;
    } else {
        // The search starts at offset 0, in the start unit too; a "PROP" straddling the unit's end is
        // completed from the next unit.
        const std::size_t e = m_property.find(filters::withNextUnit(data, unitBytes), unitBytes);
        if (e != filters::SubstringSearch::kNotFound) {
            // E.g. "PROP" at 100 in the third 512-byte unit: m_pos 1024, size 1132.
            record(m_pos + e + 8, m_rating);
            return;
        }
    }
    m_pos += unitBytes;
    if (m_pos > kMaxCarvedSize) {
        record(kMaxCarvedSize, kRatingPoor);
    }
}
