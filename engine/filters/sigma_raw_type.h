#pragma once
// Sigma X3F raw pictures: "FOVb" at a unit's start; the file is taken to end 8 bytes after the first
// "PROP" (the property section's signature and version) that follows.

#include "engine/filters/byte_search.h"
#include "engine/filters/type_filter.h"

class CSigmaRawType : public CTypeFilter {
public:
    CSigmaRawType();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".x3f"; }
    [[nodiscard]] const char* GetDescription() const override { return "Sigma 原始图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }

private:
    void record(std::uint64_t size, std::uint8_t rating);

    FoundFileList m_results;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;
    std::uint8_t m_rating = kRatingGood;
    filters::SubstringSearch m_property{"PROP"};
};
