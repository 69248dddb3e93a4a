#pragma once
// Canon CRW raw pictures (a CIFF heap: "II"/"MM", header length, "HEAPCCDR" at offset 6). A CIFF
// file ends with the root heap's table pointer: the last four bytes give the offset, relative to the
// heap start after the 26-byte header, of the record table, whose 16-bit count is followed by ten
// bytes per record and then by the pointer itself. The end search looks for a u32 that points back
// at such a table ending just before it; the table may begin in the previous unit, so the last 256
// bytes of each unit are kept.

#include <array>

#include "engine/filters/type_filter.h"

class CCanonRawType : public CTypeFilter {
public:
    CCanonRawType();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".crw"; }
    [[nodiscard]] const char* GetDescription() const override { return "Canon 原始图像"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryImages; }

private:
    static constexpr std::size_t kTailBytes = 256;

    void record(std::uint64_t size, std::uint8_t rating);
    // The end search over one unit; true when the file was recorded.
    bool findEnd(const std::uint8_t* data, std::uint64_t n);

    FoundFileList m_results;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;
    bool m_littleEndian = true;
    std::uint8_t m_rating = kRatingGood;
    // The last bytes of the previous unit, right-aligned; m_tailLength is how many are valid (0 after
    // a unit that was not read, whose bytes are unknown).
    std::array<std::uint8_t, kTailBytes> m_tail{};
    std::size_t m_tailLength = 0;
};
