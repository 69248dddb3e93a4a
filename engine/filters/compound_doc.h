#pragma once
// OLE2 compound documents (Word, Excel, PowerPoint and Publisher files of the binary formats).
//
// CCompoundDoc is the shared parser. A candidate starts at a unit beginning with the compound-file
// signature; its size is estimated from the header (the bytes its FAT sectors can address) and
// trimmed by the free entries at the end of the last FAT sector once that sector is fed. The
// application is told by the first of its names found in the file's units; a document that names no
// application (files written by other programs) is told by the streams its directory lists
// (WordDocument, Workbook or Book, PowerPoint Document). The parser keeps one list per kind; its own
// list (kind 0) holds documents of no known application.
//
// The four clients parse nothing: each registers with the parser on construction and hands out the
// parser's list for its kind while the client is enabled.

#include <array>

#include "engine/filters/byte_search.h"
#include "engine/filters/type_filter.h"

class CCompoundDoc : public CTypeFilter {
public:
    CCompoundDoc();
    enum Kind : std::uint8_t { kUnknown = 0, kWord = 1, kExcel = 2, kPowerPoint = 3, kPublisher = 4 };
    static constexpr std::size_t kKindCount = 5;

    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    [[nodiscard]] const FoundFileList& GetResults() const override;
    [[nodiscard]] const char* GetExtension() const override { return ".stg"; }
    [[nodiscard]] const char* GetDescription() const override { return "无法识别的文档"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryDocuments; }

    [[nodiscard]] const FoundFileList& kindResults(std::size_t kind) const { return m_lists[kind]; }

private:
    void record(std::uint8_t rating);
    void trimEstimate(const std::uint8_t* data, std::uint64_t n);

    std::array<FoundFileList, kKindCount> m_lists;
    std::uint64_t m_start = 0;
    std::uint64_t m_lastFatOffset = 0;  // from the current unit's start to the last FAT sector
    bool m_lastFatSeen = false;
    std::uint64_t m_sizeEstimate = 0;
    std::uint64_t m_bytesFed = 0;
    std::uint32_t m_sectorSize = 0;
    std::uint8_t m_kind = kUnknown;
    std::uint8_t m_streamKind = kUnknown;  // told by a stream name
    std::uint8_t m_rating = kRatingGood;
    // Application names in the order they are tried; the first found sets the kind (position + 1).
    std::array<filters::SubstringSearch, 4> m_applicationNames{
        filters::SubstringSearch("MSWord"), filters::SubstringSearch("Excel"),
        filters::SubstringSearch("PowerPoint"), filters::SubstringSearch("Microsoft Publisher")};
    // Directory entry names (UTF-16LE) of each kind's main stream, as long as a pattern may be; the
    // short "Book" with its terminating null.
    struct StreamName {
        filters::SubstringSearch name;
        Kind kind;
    };
    std::array<StreamName, 4> m_streamNames{
        StreamName{filters::SubstringSearch(std::string_view("W\0o\0r\0d\0D\0o\0c\0u\0m\0e\0n\0t\0", 24)),
                   kWord},
        StreamName{filters::SubstringSearch(std::string_view("W\0o\0r\0k\0b\0o\0o\0k\0", 16)), kExcel},
        StreamName{filters::SubstringSearch(std::string_view("B\0o\0o\0k\0\0\0", 10)), kExcel},
        StreamName{filters::SubstringSearch(std::string_view("P\0o\0w\0e\0r\0P\0o\0i\0n\0t\0 \0D\0", 24)),
                   kPowerPoint}};
};

// An office application whose documents the compound-document parser recognises.
class CCompoundDocClient : public CTypeFilter {
public:
    void Reset() override {}
    void Feed(std::uint64_t, const std::uint8_t*, std::uint32_t) override {}
    [[nodiscard]] const FoundFileList& GetResults() const override {
        return isEnabled() ? m_parser->kindResults(m_kind) : emptyResults();
    }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryDocuments; }

protected:
    CCompoundDocClient(CCompoundDoc& parser, CCompoundDoc::Kind kind) : m_parser(&parser), m_kind(kind) {
        parser.registerClient(this);
        declareFirstBytes({});  // the parser reads the units: a client begins nothing itself
    }

private:
    CCompoundDoc* m_parser;
    CCompoundDoc::Kind m_kind;
};

class CMSWordFilter : public CCompoundDocClient {
public:
    explicit CMSWordFilter(CCompoundDoc& parser) : CCompoundDocClient(parser, CCompoundDoc::kWord) {}
    [[nodiscard]] const char* GetExtension() const override { return ".doc"; }
    [[nodiscard]] const char* GetDescription() const override { return "Microsoft Word 文档"; }
};

class CExcelFilter : public CCompoundDocClient {
public:
    explicit CExcelFilter(CCompoundDoc& parser) : CCompoundDocClient(parser, CCompoundDoc::kExcel) {}
    [[nodiscard]] const char* GetExtension() const override { return ".xls"; }
    [[nodiscard]] const char* GetDescription() const override { return "Microsoft Excel 文档"; }
};

class CPPTFilter : public CCompoundDocClient {
public:
    explicit CPPTFilter(CCompoundDoc& parser) : CCompoundDocClient(parser, CCompoundDoc::kPowerPoint) {}
    [[nodiscard]] const char* GetExtension() const override { return ".ppt"; }
    [[nodiscard]] const char* GetDescription() const override { return "Microsoft PowerPoint 文档"; }
};

class CPublisherFilter : public CCompoundDocClient {
public:
    explicit CPublisherFilter(CCompoundDoc& parser) : CCompoundDocClient(parser, CCompoundDoc::kPublisher) {}
    [[nodiscard]] const char* GetExtension() const override { return ".pub"; }
    [[nodiscard]] const char* GetDescription() const override { return "Microsoft Publisher 文档"; }
};
