#pragma once
// ZIP archives: a local file header (50 4B 03 04) at a unit's start; the archive ends with its
// end-of-central-directory record (50 4B 05 06, 22 bytes and a comment whose length the record
// gives). Archives may be far larger than other carved files: the limit is 2 GiB.
//
// Many files are ZIP archives under another name. The names of the archive's entries tell them: an
// OpenDocument file or EPUB book begins with a stored "mimetype" entry naming its kind; an Office Open
// XML document holds "[Content_Types].xml" and its main part's folder (word/, xl/, ppt/); a Java
// archive begins with META-INF/, and an Android package holds AndroidManifest.xml or classes.dex.
// Such a file is recorded with its own extension; the folder stays the ZIP folder.

#include "engine/filters/byte_search.h"
#include "engine/filters/type_filter.h"

constexpr std::uint64_t kMaxZipSize = 2147483648ULL;

class CZipFilter : public CTypeFilter {
public:
    CZipFilter();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override { return m_results; }
    [[nodiscard]] const char* GetExtension() const override { return ".zip"; }
    [[nodiscard]] const char* GetDescription() const override { return "ZIP 文件"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryArchives; }

private:
    // What the entry names seen so far make of the archive.
    enum class Naming : std::uint8_t { kDecided, kOfficeOpenXml, kJava };

    void record(std::uint64_t size, std::uint8_t rating);
    // Sets the naming from the first entry's local header at the unit's start.
    void nameFromFirstEntry(std::span<const std::uint8_t> bytes);
    // Looks at the names of the local headers that begin in this unit.
    void nameFromEntries(std::span<const std::uint8_t> bytes, std::size_t unitBytes);
    void nameFromEntry(std::span<const std::uint8_t> name);

    FoundFileList m_results;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;
    std::uint8_t m_rating = kRatingGood;
    Naming m_naming = Naming::kDecided;
    const char* m_extension = nullptr;
    std::uint64_t m_namingUnits = 0;  // units looked at for entry names
    // The letters P and K match in either case.
    filters::SubstringSearch m_endRecord{"PK\x05\x06", /*ignoreCase=*/true};
    filters::SubstringSearch m_localHeader{"PK\x03\x04"};
};
