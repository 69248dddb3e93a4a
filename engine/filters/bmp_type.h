#pragma once
// BMP pictures: recognised by "BM" at a unit's start with zero reserved fields; the header's file
// size is taken as the file's size at once, without following the file.

#include "engine/filters/type_filter.h"

class CBmpType : public CTypeFilter {
public:
    CBmpType();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".bmp"; }
    [[nodiscard]] const char* GetDescription() const override { return "BMP 图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }

private:
    FoundFileList m_results;
};
