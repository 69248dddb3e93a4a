#include "engine/filters/zip_filter.h"

#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::string_view kLocalHeader("PK\x03\x04", 4);
constexpr std::uint64_t kEndRecordBytes = 22;
constexpr std::uint64_t kCommentLengthField = 20;

}  // namespace

void CZipFilter::Reset() {
    FoundFileList().swap(m_results);
    m_open = false;
}

void CZipFilter::record(std::uint64_t size, std::uint8_t rating) {
    m_results.push_back({m_start, size, rating});
    m_open = false;
}

void CZipFilter::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data != nullptr && filters::startsWith({data, unitBytes}, kLocalHeader)) {
        if (m_open) {
            record(m_pos, kRatingPoor);
        }
        m_open = true;
        m_start = unit;
        m_pos = 0;
        m_rating = kRatingGood;
    }
    if (!m_open) {
        return;
    }
    if (data == nullptr) {
        m_rating = kRatingPoor;
    } else {
        // The record may straddle the unit's end; its comment length is then read from the next unit.
        const std::span<const std::uint8_t> bytes = filters::withNextUnit(data, unitBytes);
        const std::size_t e = m_endRecord.find(bytes, unitBytes);
        if (e != filters::SubstringSearch::kNotFound) {
            platform::LeReader endRecord(bytes);
            const std::uint64_t commentLength = endRecord.u16(e + kCommentLengthField);
            record(m_pos + e + kEndRecordBytes + commentLength, m_rating);
            return;
        }
    }
    m_pos += unitBytes;
    if (m_pos > kMaxZipSize) {
        record(kMaxZipSize, kRatingPoor);
    }
}
