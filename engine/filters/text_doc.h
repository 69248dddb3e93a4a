#pragma once
// Plain-text files, and the RTF, HTML and XML files among them.
//
// CTextDoc is the shared parser. A unit starts a text file when its first MinTextFileSize bytes (which
// may run into the following units) are all text bytes; the file continues while units hold only
// text bytes and ends at the first byte that is not. Its kind comes from its first bytes ("{\rtf",
// "<htm", "<!DOCTYPE", "<?xml"). There is no size limit, and a text-looking unit never starts a new
// file while one is open. Text that runs to the end of the scan ends there.
//
// The three clients parse nothing: each registers with the parser on construction and hands out the
// parser's list for its kind while the client is enabled.

#include <array>

#include "engine/filters/type_filter.h"

constexpr std::int32_t kDefaultMinTextFileSize = 800;

class CTextDoc : public CTypeFilter {
public:
    enum Kind : std::uint8_t { kPlain = 0, kRtf = 1, kHtml = 2, kXml = 3 };
    static constexpr std::size_t kKindCount = 4;

    // minTextFileSize is the MinTextFileSize setting: the text bytes a unit must begin with to start
    // a file; 0 or less starts a file at any unit. The feeder keeps that many bytes readable from the
    // start of every unit it feeds.
    explicit CTextDoc(std::int32_t minTextFileSize = kDefaultMinTextFileSize);
    void setMinTextFileSize(std::int32_t bytes);

    void Reset() override;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) override;
    void EndOfScan() override;
    [[nodiscard]] const FoundFileList& GetResults() const override;
    [[nodiscard]] const char* GetExtension() const override { return ".txt"; }
    [[nodiscard]] const char* GetDescription() const override { return "文本文件"; }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryDocuments; }

    [[nodiscard]] const FoundFileList& kindResults(std::size_t kind) const { return m_lists[kind]; }

private:
    std::array<FoundFileList, kKindCount> m_lists;
    std::int32_t m_minTextFileSize;
    std::uint64_t m_start = 0;
    std::uint64_t m_length = 0;  // text files have no size limit
    std::uint8_t m_kind = kPlain;
    std::uint8_t m_rating = kRatingGood;
};

// A markup or document format that is plain text to the parser.
class CTextDocClient : public CTypeFilter {
public:
    void Reset() override {}
    void Feed(std::uint64_t, const std::uint8_t*, std::uint32_t) override {}
    [[nodiscard]] const FoundFileList& GetResults() const override {
        return isEnabled() ? m_parser->kindResults(m_kind) : emptyResults();
    }
    [[nodiscard]] const char* GetCategory() const override { return kCategoryDocuments; }

protected:
    CTextDocClient(CTextDoc& parser, CTextDoc::Kind kind) : m_parser(&parser), m_kind(kind) {
        parser.registerClient(this);
        declareFirstBytes({});  // the parser reads the units: a client begins nothing itself
    }

private:
    CTextDoc* m_parser;
    CTextDoc::Kind m_kind;
};

class CRTFFilter : public CTextDocClient {
public:
    explicit CRTFFilter(CTextDoc& parser) : CTextDocClient(parser, CTextDoc::kRtf) {}
    [[nodiscard]] const char* GetExtension() const override { return ".rtf"; }
    [[nodiscard]] const char* GetDescription() const override { return "RTF 文档"; }
};

class CHTMLFilter : public CTextDocClient {
public:
    explicit CHTMLFilter(CTextDoc& parser) : CTextDocClient(parser, CTextDoc::kHtml) {}
    [[nodiscard]] const char* GetExtension() const override { return ".html"; }
    [[nodiscard]] const char* GetDescription() const override { return "HTML 文件"; }
};

class CXMLFilter : public CTextDocClient {
public:
    explicit CXMLFilter(CTextDoc& parser) : CTextDocClient(parser, CTextDoc::kXml) {}
    [[nodiscard]] const char* GetExtension() const override { return ".xml"; }
    [[nodiscard]] const char* GetDescription() const override { return "XML 文件"; }
};
