#include "engine/filters/compound_doc.h"

#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::string_view kSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
constexpr std::uint64_t kHeaderBytes = 512;
// The header holds the first 109 FAT sector numbers; longer FATs continue in DIFAT sectors, which
// this estimate does not follow.
constexpr std::uint32_t kMaxHeaderFatSectors = 109;
constexpr std::uint16_t kMaxSectorShift = 15;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;

}  // namespace

CCompoundDoc::CCompoundDoc() {
    declarePrefix(kSignature);
}

void CCompoundDoc::Reset() {
    for (FoundFileList& list : m_lists) {
        FoundFileList().swap(list);
    }
    setBusy(false);
}

const FoundFileList& CCompoundDoc::GetResults() const {
    return isEnabled() ? m_lists[kUnknown] : emptyResults();
}

void CCompoundDoc::record(std::uint8_t rating) {
    const std::uint8_t kind = m_kind != kUnknown ? m_kind : m_streamKind;
    m_lists[kind].push_back({m_start, m_sizeEstimate, rating});
    setBusy(false);
}

void CCompoundDoc::trimEstimate(const std::uint8_t* data, std::uint64_t n) {
    // Free entries at the end of the last FAT sector address sectors the file does not have.
    if (m_sectorSize < 4) {
        return;
    }
    platform::LeReader reader({data, static_cast<std::size_t>(n)});
    for (std::uint64_t offset = m_lastFatOffset + m_sectorSize - 4; offset > 0 && offset + 4 <= n;
         offset -= 4) {
        if (reader.u32(offset) != kFreeSector ||
            m_sizeEstimate <= 2 * static_cast<std::uint64_t>(m_sectorSize)) {
            break;
        }
        m_sizeEstimate -= m_sectorSize;
        if (offset < 4) {
            break;
        }
    }
}

void CCompoundDoc::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t n = unitBytes;
    if (data != nullptr && filters::startsWith({data, unitBytes}, kSignature)) {
        if (busy()) {
            record(kRatingPoor);
        }
        // The header may run past a small unit into the next one.
        platform::LeReader header(filters::withNextUnit(data, unitBytes));
        const std::uint16_t sectorShift = header.u16(0x1E);
        const std::uint32_t fatSectors = header.u32(0x2C);
        if (sectorShift > kMaxSectorShift || fatSectors > kMaxHeaderFatSectors) {
            return;
        }
        m_sectorSize = 1u << sectorShift;
        // The last FAT sector named in the header's array at 0x4C (entry fatSectors - 1).
        const std::uint64_t lastFatSector = header.u32(0x48 + 4 * static_cast<std::uint64_t>(fatSectors));
        m_lastFatOffset = lastFatSector * m_sectorSize + kHeaderBytes;
        // Each FAT sector addresses sectorSize / 4 sectors.
        m_sizeEstimate =
            static_cast<std::uint64_t>(m_sectorSize) * m_sectorSize * fatSectors / 4 + kHeaderBytes;
        if (m_lastFatOffset > m_sizeEstimate || m_sizeEstimate > kMaxCarvedSize) {
            return;
        }
        setBusy(true);
        m_start = unit;
        m_lastFatSeen = false;
        m_bytesFed = 0;
        m_rating = kRatingGood;
        m_kind = kUnknown;
        m_streamKind = kUnknown;
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        m_rating = kRatingPoor;
    } else if (m_kind == kUnknown) {
        // A name straddling the unit's end is completed from the next unit.
        const std::span<const std::uint8_t> bytes = filters::withNextUnit(data, unitBytes);
        for (std::size_t i = 0; i < m_applicationNames.size(); ++i) {
            if (m_applicationNames[i].find(bytes, n) != filters::SubstringSearch::kNotFound) {
                m_kind = static_cast<std::uint8_t>(i + 1);
                break;
            }
        }
        for (std::size_t i = 0; i < m_streamNames.size() && m_kind == kUnknown && m_streamKind == kUnknown;
             ++i) {
            if (m_streamNames[i].name.find(bytes, n) != filters::SubstringSearch::kNotFound) {
                m_streamKind = m_streamNames[i].kind;
            }
        }
    }
    m_bytesFed += n;
    if (m_lastFatOffset >= n) {
        m_lastFatOffset -= n;
    } else if (!m_lastFatSeen) {
        m_lastFatSeen = true;
        if (data != nullptr) {
            trimEstimate(data, n);
        }
    }
    if (m_bytesFed >= m_sizeEstimate) {
        record(m_rating);
    }
}
