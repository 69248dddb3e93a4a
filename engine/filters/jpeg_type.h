#pragma once
// JPEG pictures: start of image (FF D8) at a unit's start. The header segments are walked by their
// length fields, also across units; from the start of scan on, the file ends after the first
// end-of-image marker (FF D9).

#include "engine/filters/byte_search.h"
#include "engine/filters/type_filter.h"

class CJpegType : public CTypeFilter {
public:
    CJpegType();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".jpg"; }
    [[nodiscard]] const char* GetDescription() const override { return "Jpeg 图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }
    [[nodiscard]] filters::FragmentKind fragmentKind() const override { return filters::FragmentKind::kJpeg; }

private:
    void record(std::uint64_t size, std::uint8_t rating);

    FoundFileList m_results;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;  // bytes of the candidate before the current unit
    bool m_inScan = false;
    // While walking, the next marker lies m_pending bytes from the start of the next unit fed; 0 means
    // at its first byte (a segment that ends exactly at a unit's end).
    bool m_walking = false;
    std::uint32_t m_pending = 0;  // a segment is at most 65,535 + 2 bytes long
    std::uint8_t m_rating = kRatingGood;
    filters::SubstringSearch m_endOfImage{"\xFF\xD9"};
};
