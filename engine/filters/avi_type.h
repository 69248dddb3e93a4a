#pragma once
// AVI movies: a RIFF container of form "AVI" at a unit's start; the RIFF size field gives the file's
// size at once (the size counts everything after the 8-byte RIFF header).

#include "engine/filters/type_filter.h"

class CAviType : public CTypeFilter {
public:
    CAviType();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".avi"; }
    [[nodiscard]] const char* GetDescription() const override { return "AVI 文件"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryMedia; }

private:
    FoundFileList m_results;
};
