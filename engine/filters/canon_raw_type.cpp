#include "engine/filters/canon_raw_type.h"

#include <algorithm>
#include <cstring>

#include "engine/filters/unit_bytes.h"

namespace {

// The CIFF header length: the root heap starts right after it.
constexpr std::uint64_t kHeaderBytes = 26;
// The end search starts once the file is this long (a real CRW is far longer than its header).
constexpr std::uint64_t kEndSearchFrom = 1024;

}  // namespace

CCanonRawType::CCanonRawType() {
    declarePrefix("HEAP", 6);
}

void CCanonRawType::Reset() {
    FoundFileList().swap(m_results);
    setBusy(false);
    m_tailLength = 0;
}

void CCanonRawType::record(std::uint64_t size, std::uint8_t rating) {
    m_results.push_back({m_start, size, rating});
    setBusy(false);
}

bool CCanonRawType::findEnd(const std::uint8_t* data, std::uint64_t n) {
    const std::uint64_t pos = m_pos;
    const std::uint64_t oldest = pos - m_tailLength;  // first file offset still readable
    // Byte at file offset f, for oldest <= f < pos + n.
    const auto byteAt = [&](std::uint64_t f) -> std::uint32_t {
        return f >= pos ? data[f - pos] : m_tail[kTailBytes - (pos - f)];
    };
    // Every candidate position is tested; i + 3 < n keeps the u32 inside the unit.
    for (std::uint64_t i = 0; i + 3 < n; ++i) {
        std::uint32_t v;
        std::memcpy(&v, data + i, sizeof v);
        if (!m_littleEndian) {
            v = __builtin_bswap32(v);
        }
        const std::uint64_t t = static_cast<std::uint64_t>(v) + kHeaderBytes;
        const std::uint64_t c = pos + i;
        if (t > c || t < pos - kTailBytes || t < oldest) {
            continue;
        }
        // t + 1 <= c + 1 < pos + n: both bytes of the count are readable.
        const std::uint32_t b0 = byteAt(t);
        const std::uint32_t b1 = byteAt(t + 1);
        const std::uint64_t k = m_littleEndian ? (b0 | (b1 << 8)) : ((b0 << 8) | b1);
        if (t + 2 + 10 * k == c) {
            record(c + 4, m_rating);
            return true;
        }
    }
    return false;
}

void CCanonRawType::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t n = unitBytes;
    if (data != nullptr &&
        filters::startsWith(std::span(data, unitBytes).subspan(std::min<std::size_t>(6, n)), "HEAPCCDR")) {
        if (busy()) {
            record(m_pos, kRatingPoor);
        }
        setBusy(true);
        m_start = unit;
        m_pos = 0;
        m_littleEndian = data[0] == 'I' && data[1] == 'I';
        m_rating = kRatingGood;
        m_tailLength = 0;
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        m_rating = kRatingPoor;
    } else if (m_pos >= kEndSearchFrom && findEnd(data, n)) {
        return;
    }
    m_pos += n;
    if (m_pos > kMaxCarvedSize) {
        record(kMaxCarvedSize, kRatingPoor);
        return;
    }
    if (data == nullptr) {
        m_tailLength = 0;
        return;
    }
    const std::size_t keep = std::min<std::size_t>(kTailBytes, unitBytes);
    std::memcpy(m_tail.data() + (kTailBytes - keep), data + (unitBytes - keep), keep);
    m_tailLength = keep;
}
