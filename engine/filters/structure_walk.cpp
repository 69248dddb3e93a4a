/*
 * Carves files whose end comes from their own records: a subclass gives the start test, the first
 * record's offset (begin) and each record's length (step). Feed moves m_next from record to record
 * across units, with m_pos the file offset of the current unit. An end step fixes m_endSize,
 * recorded once a unit reaches it. A stop, missing unit, new start or the size cap records what is
 * known, rated poor unless the last record ended on the boundary and endsAtLastRecord holds.
 */
#include "engine/filters/structure_walk.h"

#include <algorithm>

#include "engine/filters/unit_bytes.h"

CStructureWalk::CStructureWalk(std::uint64_t maxSize, std::string_view prefix, std::size_t prefixOffset)
    : m_maxSize(maxSize) {
    declarePrefix(prefix, prefixOffset);
}

void CStructureWalk::Reset() {
    FoundFileList().swap(m_results);
    setBusy(false);
}

void CStructureWalk::record(std::uint64_t size, std::uint8_t rating) {
    m_results.push_back({m_start, size, rating, fileExtension()});
    setBusy(false);
}

// A non-zero stopSize is the size the step gave; otherwise the file ends after its last whole
// record, and a walk still at begin's offset records nothing.
void CStructureWalk::stopAt(std::uint64_t stopSize) {
    if (stopSize != 0) {
        record(stopSize, kRatingPoor);
    } else if (m_next <= m_first) {
        setBusy(false);  // not one record of the format: no file
    } else {
        record(m_next, endsAtLastRecord() ? m_rating : kRatingPoor);
    }
}

void CStructureWalk::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t n = unitBytes;
    const std::span<const std::uint8_t> bytes = filters::withNextUnit(data, unitBytes);
    if (data != nullptr && isStart(bytes) &&
        !(busy() && !m_endKnown && m_next == m_pos && continuesWith(bytes))) {
        if (busy()) {
            // E.g. with 512-byte units, m_pos 1024 and m_next 1024 keeps the rating; m_next 1100
            // means the old file was cut mid-record.
            const bool endedHere = !m_endKnown && m_next == m_pos && m_next > m_first && endsAtLastRecord();
            record(m_pos, endedHere ? m_rating : kRatingPoor);
        }
        m_first = begin(bytes);
        m_next = m_first;
        setBusy(true);
        m_endKnown = false;
        m_start = unit;
        m_pos = 0;
        m_rating = kRatingGood;
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        if (!m_endKnown && m_next < m_pos + n) {
            // The next header cannot be read. A file that was whole at this unit's start ended there
            // (the unit holds something else); any other is cut short.
            if (m_next != m_pos || !endsAtLastRecord()) {
                m_rating = kRatingPoor;
            }
            stopAt(0);
            return;
        }
        // The missing bytes lie inside a record or before a known end, so the walk goes on, rated
        // poor.
        m_rating = kRatingPoor;
    } else {
        std::uint64_t taken = 0;
        // Headers starting in this unit are read from bytes, which run on into the next unit so a
        // straddling header is whole.
        while (!m_endKnown && m_next < m_pos + n) {
            const auto at = static_cast<std::size_t>(m_next - m_pos);
            if (m_wantsBytes) {
                take(data, taken, at, m_pos + taken);
                taken = at;
            }
            const Step s = step(bytes, at, m_next);
            // A zero or oversize length stops the walk, so m_next always advances and the loop
            // ends.
            if (s.kind == Step::kNext && s.length > 0 && s.length <= m_maxSize) {
                m_next += s.length;
            } else if (s.kind == Step::kEnd && s.length <= m_maxSize) {
                m_endKnown = true;
                m_endSize = m_next + s.length;
            } else {
                stopAt(s.kind == Step::kStop ? s.length : 0);
                return;
            }
        }
        if (m_wantsBytes) {
            // Bytes past the end stay out: m_pos 1536, m_endSize 2016 and 512-byte units give a
            // limit of 480.
            const std::uint64_t limit = m_endKnown ? std::min(n, m_endSize - m_pos) : n;
            take(data, taken, limit, m_pos + taken);
        }
    }
    if (m_endKnown && m_endSize <= m_pos + n) {
        record(m_endSize, endHoldsUp() ? m_rating : kRatingPoor);
        return;
    }
    m_pos += n;
    if (m_pos > m_maxSize) {
        record(m_maxSize, kRatingPoor);
    }
}

void CStructureWalk::EndOfScan() {
    // Only a file whose last record ended with the scan's last unit is known to be whole.
    if (busy() && !m_endKnown && m_next == m_pos && m_next > m_first && endsAtLastRecord()) {
        record(m_pos, m_rating);
    }
    setBusy(false);
}
