#pragma once
// PDF documents: "%PDF" at a unit's start (any letter case). A PDF written once ends with "%%EOF",
// but incremental updates and linearised files carry several; the first end marker of a candidate
// never ends it, a later one does (the marker and one end-of-line byte belong to the file). A
// candidate cut short (by the next PDF, or at the size limit) ends at its last end marker when it had
// one: a PDF written once has a single marker, and the bytes after it belong to other files. A
// candidate still open at the end of the scan ends the same way.

#include "engine/filters/byte_search.h"
#include "engine/filters/type_filter.h"

class CPDFFilter : public CTypeFilter {
public:
    CPDFFilter();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    void EndOfScan() override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".pdf"; }
    [[nodiscard]] const char* GetDescription() const override { return "PDF 文档"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryDocuments; }

private:
    void record(std::uint64_t size, std::uint8_t rating);

    FoundFileList m_results;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;
    bool m_endMarkerSeen = false;
    std::uint64_t m_lastEnd = 0;  // size up to the last end marker seen and one end-of-line byte
    std::uint8_t m_rating = kRatingGood;
    filters::SubstringSearch m_endMarker{"%%EOF", /*ignoreCase=*/true};
};
