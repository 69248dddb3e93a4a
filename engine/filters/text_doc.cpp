#include "engine/filters/text_doc.h"

#include <cstring>

#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// True when all eight bytes of w are printable ASCII (0x20 to 0x7E). Word-at-a-time: no byte has its
// high bit set, none is below 0x20, none equals 0x7F.
constexpr bool allPrintable(std::uint64_t w) {
    const std::uint64_t below20 = (w - 0x20 * kOnes) & ~w;
    const std::uint64_t del = w ^ (0x7F * kOnes);
    const std::uint64_t is7F = (del - kOnes) & ~del;
    return ((w | below20 | is7F) & kHighBits) == 0;
}

// Length of the run of text bytes at the start of [data, data + size). Eight printable bytes are
// taken at a time; a word holding a tab, line end or non-text byte is looked at byte by byte.
std::size_t textRun(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i + 8 <= size) {
        std::uint64_t w;
        std::memcpy(&w, data + i, sizeof w);
        if (!allPrintable(w)) {
            for (std::size_t end = i + 8; i < end; ++i) {
                if (!filters::isTextByte(data[i])) {
                    return i;
                }
            }
            continue;
        }
        i += 8;
    }
    while (i < size && filters::isTextByte(data[i])) {
        ++i;
    }
    return i;
}

}  // namespace

CTextDoc::CTextDoc(std::int32_t minTextFileSize) {
    setMinTextFileSize(minTextFileSize);
}

void CTextDoc::setMinTextFileSize(std::int32_t bytes) {
    m_minTextFileSize = bytes;
    // A text file begins with a text byte, unless the start check is off and any unit may begin one.
    std::bitset<256> firstBytes;
    for (unsigned b = 0; b < 256; ++b) {
        firstBytes[b] = bytes <= 0 || filters::isTextByte(static_cast<std::uint8_t>(b));
    }
    declareFirstBytes(firstBytes);
}

void CTextDoc::Reset() {
    for (FoundFileList& list : m_lists) {
        FoundFileList().swap(list);
    }
    setBusy(false);
}

const FoundFileList& CTextDoc::GetResults() const {
    return isEnabled() ? m_lists[kPlain] : emptyResults();
}

void CTextDoc::EndOfScan() {
    if (busy() && m_length > 0) {
        m_lists[m_kind].push_back({m_start, m_length, m_rating});
    }
    setBusy(false);
}

void CTextDoc::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (!busy() && data != nullptr) {
        const auto needed = static_cast<std::size_t>(m_minTextFileSize > 0 ? m_minTextFileSize : 0);
        if (textRun(data, needed) < needed) {
            return;
        }
        setBusy(true);
        m_start = unit;
        m_length = 0;
        m_rating = kRatingGood;
        // The prefixes are at most 9 bytes; a short unit reads the rest from the next unit.
        const std::span<const std::uint8_t> head = filters::withNextUnit(data, unitBytes);
        if (filters::startsWith(head, "{\\rtf", true)) {
            m_kind = kRtf;
        } else if (filters::startsWith(head, "<htm", true) || filters::startsWith(head, "<!DOCTYPE", true)) {
            m_kind = kHtml;
        } else if (filters::startsWith(head, "<?xml", true)) {
            m_kind = kXml;
        } else {
            m_kind = kPlain;
        }
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        m_length += unitBytes;
        m_rating = kRatingPoor;
        return;
    }
    const std::size_t run = textRun(data, unitBytes);
    m_length += run;
    if (run < unitBytes) {
        // With the start check switched off (MinTextFileSize 0) a unit of binary data would otherwise
        // record an empty "file" at every unit.
        if (m_length > 0) {
            m_lists[m_kind].push_back({m_start, m_length, m_rating});
        }
        setBusy(false);
    }
}
