#pragma once
// ZIP archives: a local file header (50 4B 03 04) at a unit's start; the archive ends with its
// end-of-central-directory record (50 4B 05 06, 22 bytes and a comment whose length the record
// gives). Archives may be far larger than other carved files: the limit is 2 GiB.

#include "engine/filters/byte_search.h"
#include "engine/filters/type_filter.h"

constexpr std::uint64_t kMaxZipSize = 2147483648ULL;

class CZipFilter : public CTypeFilter {
public:
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".zip"; }
    [[nodiscard]] const char* GetDescription() const override { return "ZIP 文件"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryArchives; }

private:
    void record(std::uint64_t size, std::uint8_t rating);

    FoundFileList m_results;
    bool m_open = false;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;
    std::uint8_t m_rating = kRatingGood;
    // The letters P and K match in either case.
    filters::SubstringSearch m_endRecord{"PK\x05\x06", /*ignoreCase=*/true};
};
