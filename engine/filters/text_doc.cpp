#include "engine/filters/text_doc.h"

#include "engine/filters/unit_bytes.h"

namespace {

// Length of the run of text bytes at the start of [data, data + size).
std::size_t textRun(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size && filters::isTextByte(data[i])) {
        ++i;
    }
    return i;
}

}  // namespace

void CTextDoc::Reset() {
    for (FoundFileList& list : m_lists) {
        FoundFileList().swap(list);
    }
    m_open = false;
}

const FoundFileList& CTextDoc::GetResults() const { return isEnabled() ? m_lists[kPlain] : emptyResults(); }

void CTextDoc::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (!m_open && data != nullptr) {
        const auto needed = static_cast<std::size_t>(m_minTextFileSize > 0 ? m_minTextFileSize : 0);
        if (textRun(data, needed) < needed) {
            return;
        }
        m_open = true;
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
    if (!m_open) {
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
        m_open = false;
    }
}
