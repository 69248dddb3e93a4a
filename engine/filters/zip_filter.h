#pragma once
// ZIP archives: a local file header (50 4B 03 04) at a unit's start; the archive ends with its
// end-of-central-directory record (50 4B 05 06, 22 bytes and a comment whose length the record
// gives). Archives may be far larger than other carved files: the limit is 2 GiB.
//
// Many files are ZIP archives under another name. The names of the archive's entries tell them: an
// OpenDocument file or EPUB book begins with a stored "mimetype" entry naming its kind; an Office Open
// XML document holds "[Content_Types].xml" and its main part's folder (word/, xl/, ppt/), and one cut
// short is still told by its first entry (_rels/ or docProps/) and its main part; a Java
// archive begins with META-INF/, and an Android package holds AndroidManifest.xml or classes.dex.
//
// CZipFilter is a shared parser: Word, Excel and PowerPoint documents of Office Open XML and
// OpenDocument texts, spreadsheets and presentations are types of their own (CZipDocumentType, under
// the documents), each with its own list; every other archive stays in the ZIP list, recorded with
// its own extension when its entries name one (.odg, .epub, .jar, .apk).

#include <array>

#include "engine/filters/byte_search.h"
#include "engine/filters/type_filter.h"

constexpr std::uint64_t kMaxZipSize = 2147483648ULL;

class CZipFilter : public CTypeFilter {
public:
    // What an archive is; kPlain archives are the parser's own ZIP files.
    enum Kind : std::uint8_t { kPlain = 0, kDocx, kXlsx, kPptx, kOdt, kOds, kOdp };
    static constexpr std::size_t kKindCount = 7;

    CZipFilter();
    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    // The ZIP files, while the ZIP type is chosen (the parser also runs for its documents alone).
    [[nodiscard]] const FoundFileList& GetResults() const override {
        return isEnabled() ? m_lists[kPlain] : emptyResults();
    }
    [[nodiscard]] const char* GetExtension() const override { return ".zip"; }
    [[nodiscard]] const char* GetDescription() const override { return "ZIP 文件"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryArchives; }
    [[nodiscard]] filters::FragmentKind fragmentKind() const override { return filters::FragmentKind::kZip; }

    [[nodiscard]] const FoundFileList& kindResults(std::size_t kind) const { return m_lists[kind]; }

private:
    void record(std::uint64_t size, std::uint8_t rating);
    // Starts the naming from the first entry's local header at the unit's start.
    void nameFromFirstEntry(std::span<const std::uint8_t> bytes);
    // Looks at the names of the local headers that begin in this unit.
    void nameFromEntries(std::span<const std::uint8_t> bytes, std::size_t unitBytes);
    void nameFromEntry(std::span<const std::uint8_t> name);

    std::array<FoundFileList, kKindCount> m_lists;
    std::uint64_t m_start = 0;
    std::uint64_t m_pos = 0;
    std::uint8_t m_rating = kRatingGood;
    // What the entry names seen so far make of the open archive.
    bool m_naming = false;  // still looking at entry names
    Kind m_kind = kPlain;
    const char* m_extension = nullptr;  // a plain archive's own extension, when its entries name one
    bool m_java = false;                // the first entry lies in META-INF/
    bool m_contentTypes = false;        // "[Content_Types].xml" seen
    bool m_packageFirst = false;        // the first entry lies in _rels/ or docProps/
    Kind m_mainPart = kPlain;           // the first word/, xl/ or ppt/ entry seen
    std::uint64_t m_namingUnits = 0;    // units looked at for entry names
    // The letters P and K match in either case.
    filters::SubstringSearch m_endRecord{"PK\x05\x06", /*ignoreCase=*/true};
    filters::SubstringSearch m_localHeader{"PK\x03\x04"};
};

// An office document type that is a ZIP archive. Parses nothing: registers with the ZIP parser on
// construction and hands out the parser's list for its kind while it is enabled.
class CZipDocumentType : public CTypeFilter {
public:
    CZipDocumentType(CZipFilter& parser, CZipFilter::Kind kind);
    void Reset() override {}
    void Feed(std::uint64_t, const std::uint8_t*, std::uint32_t) override {}
    [[nodiscard]] const FoundFileList& GetResults() const override {
        return isEnabled() ? m_parser->kindResults(m_kind) : emptyResults();
    }
    [[nodiscard]] const char* GetExtension() const override;
    [[nodiscard]] const char* GetDescription() const override;
    [[nodiscard]] const char* GetCategory() const override { return kCategoryDocuments; }
    [[nodiscard]] const char* GetSettingName() const override;
    [[nodiscard]] filters::FragmentKind fragmentKind() const override { return filters::FragmentKind::kZip; }

private:
    CZipFilter* m_parser;
    CZipFilter::Kind m_kind;
};
