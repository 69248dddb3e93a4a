#include "engine/filters/zip_filter.h"

#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::string_view kLocalHeader("PK\x03\x04", 4);
constexpr std::uint64_t kEndRecordBytes = 22;
constexpr std::uint64_t kCommentLengthField = 20;

// Local file header fields.
constexpr std::uint64_t kMethodField = 8;
constexpr std::uint64_t kCompressedSizeField = 18;
constexpr std::uint64_t kNameLengthField = 26;
constexpr std::uint64_t kExtraLengthField = 28;
constexpr std::uint64_t kNameOffset = 30;
constexpr std::uint16_t kStored = 0;

// Names are looked for in an archive's first units only, where the telling entries of most kinds
// come (an office document's are followed further).
constexpr std::uint64_t kMaxNamingUnits = 256;

struct MimeRow {
    std::string_view mimeType;
    CZipFilter::Kind kind;
    const char* extension;  // for a plain archive
};
constexpr MimeRow kMimeTypes[] = {
    {"application/vnd.oasis.opendocument.text", CZipFilter::kOdt, nullptr},
    {"application/vnd.oasis.opendocument.spreadsheet", CZipFilter::kOds, nullptr},
    {"application/vnd.oasis.opendocument.presentation", CZipFilter::kOdp, nullptr},
    {"application/vnd.oasis.opendocument.graphics", CZipFilter::kPlain, ".odg"},
    {"application/epub+zip", CZipFilter::kPlain, ".epub"},
};

// The document types that are ZIP archives, by kind (kPlain has no row of its own).
struct DocumentRow {
    const char* extension;
    const char* description;
    const char* settingName;
};
constexpr std::array<DocumentRow, CZipFilter::kKindCount> kDocumentTypes = {{
    {".zip", "ZIP 文件", nullptr},
    {".docx", "Microsoft Word 2007+ 文档", "DeepScanDocx"},
    {".xlsx", "Microsoft Excel 2007+ 文档", "DeepScanXlsx"},
    {".pptx", "Microsoft PowerPoint 2007+ 文档", "DeepScanPptx"},
    {".odt", "OpenDocument 文本", "DeepScanOdt"},
    {".ods", "OpenDocument 电子表格", "DeepScanOds"},
    {".odp", "OpenDocument 演示文稿", "DeepScanOdp"},
}};

bool nameIs(std::span<const std::uint8_t> name, std::string_view text) {
    return name.size() == text.size() && filters::startsWith(name, text);
}

// The entry name of the local header at bytes[at], empty when it does not lie in bytes.
std::span<const std::uint8_t> entryName(std::span<const std::uint8_t> bytes, std::size_t at) {
    const std::uint64_t length = filters::readLe(bytes, at + kNameLengthField, 2);
    const std::uint64_t from = at + kNameOffset;
    if (from > bytes.size() || length > bytes.size() - from) {
        return {};
    }
    return bytes.subspan(from, length);
}

}  // namespace

void CZipFilter::nameFromFirstEntry(std::span<const std::uint8_t> bytes) {
    m_naming = true;
    m_kind = kPlain;
    m_extension = nullptr;
    m_java = false;
    m_contentTypes = false;
    m_packageFirst = false;
    m_mainPart = kPlain;
    m_namingUnits = 0;
    const std::span<const std::uint8_t> name = entryName(bytes, 0);
    if (nameIs(name, "mimetype")) {
        m_naming = false;
        // Stored: its content follows the header and names the kind.
        const std::uint64_t content =
            kNameOffset + name.size() + filters::readLe(bytes, kExtraLengthField, 2);
        const std::uint64_t size = filters::readLe(bytes, kCompressedSizeField, 4);
        if (filters::readLe(bytes, kMethodField, 2) != kStored || content > bytes.size() ||
            size > bytes.size() - content) {
            return;
        }
        const std::span<const std::uint8_t> mimeType = bytes.subspan(content, size);
        for (const MimeRow& row : kMimeTypes) {
            if (nameIs(mimeType, row.mimeType)) {
                m_kind = row.kind;
                m_extension = row.extension;
            }
        }
        return;
    }
    m_java = filters::startsWith(name, "META-INF/");
    // The package's relationships or properties first, as Office and LibreOffice write them.
    m_packageFirst = filters::startsWith(name, "_rels/") || filters::startsWith(name, "docProps/");
}

void CZipFilter::nameFromEntry(std::span<const std::uint8_t> name) {
    if (nameIs(name, "AndroidManifest.xml") || nameIs(name, "classes.dex")) {
        m_extension = ".apk";
        m_naming = false;
        return;
    }
    // An Office Open XML package: its content types and its main part, in whichever order the writer
    // put them.
    if (nameIs(name, "[Content_Types].xml")) {
        m_contentTypes = true;
    } else if (m_mainPart == kPlain) {
        m_mainPart = filters::startsWith(name, "word/")  ? kDocx
                     : filters::startsWith(name, "xl/")  ? kXlsx
                     : filters::startsWith(name, "ppt/") ? kPptx
                                                         : kPlain;
    }
    if (m_contentTypes && m_mainPart != kPlain) {
        m_kind = m_mainPart;
        m_naming = false;
    }
}

void CZipFilter::nameFromEntries(std::span<const std::uint8_t> bytes, std::size_t unitBytes) {
    std::size_t from = 0;
    while (m_naming && from < unitBytes) {
        const std::size_t e = m_localHeader.find(bytes.subspan(from), unitBytes - from);
        if (e == filters::SubstringSearch::kNotFound) {
            break;
        }
        nameFromEntry(entryName(bytes, from + e));
        from += e + m_localHeader.size();
    }
    // A package that has shown half of what makes it an office document is followed to its end:
    // LibreOffice writes [Content_Types].xml last, after every picture the document holds.
    const bool halfOffice = m_contentTypes || m_packageFirst || m_mainPart != kPlain;
    if (++m_namingUnits >= kMaxNamingUnits && !halfOffice) {
        m_naming = false;
    }
}

CZipFilter::CZipFilter() {
    declarePrefix(kLocalHeader);
}

void CZipFilter::Reset() {
    for (FoundFileList& list : m_lists) {
        FoundFileList().swap(list);
    }
    setBusy(false);
}

void CZipFilter::record(std::uint64_t size, std::uint8_t rating) {
    // A package cut before its content types (LibreOffice writes them last) is still the document
    // its first entries and main part show.
    const Kind kind = m_kind == kPlain && m_packageFirst ? m_mainPart : m_kind;
    // A Java archive that showed nothing of an Android package is a .jar.
    const char* extension = m_java && m_extension == nullptr ? ".jar" : m_extension;
    m_lists[kind].push_back({m_start, size, rating, kind == kPlain ? extension : nullptr});
    setBusy(false);
}

void CZipFilter::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data != nullptr && filters::startsWith({data, unitBytes}, kLocalHeader)) {
        if (busy()) {
            record(m_pos, kRatingPoor);
        }
        setBusy(true);
        m_start = unit;
        m_pos = 0;
        m_rating = kRatingGood;
        nameFromFirstEntry(filters::withNextUnit(data, unitBytes));
    }
    if (!busy()) {
        return;
    }
    if (data == nullptr) {
        m_rating = kRatingPoor;
    } else {
        // The record may straddle the unit's end; its comment length is then read from the next unit.
        const std::span<const std::uint8_t> bytes = filters::withNextUnit(data, unitBytes);
        if (m_naming) {
            nameFromEntries(bytes, unitBytes);
        }
        const std::size_t e = m_endRecord.find(bytes, unitBytes);
        if (e != filters::SubstringSearch::kNotFound) {
            platform::LeReader endRecord(bytes);
            const std::uint64_t commentLength = endRecord.u16(e + kCommentLengthField);
            record(m_pos + e + kEndRecordBytes + commentLength, m_rating);
            return;
        }
    }
    m_pos += unitBytes;
    if (m_pos > kMaxZipSize) {
        record(kMaxZipSize, kRatingPoor);
    }
}

CZipDocumentType::CZipDocumentType(CZipFilter& parser, CZipFilter::Kind kind)
    : m_parser(&parser), m_kind(kind) {
    parser.registerClient(this);
    declareFirstBytes({});  // the parser reads the units: a client begins nothing itself
}

const char* CZipDocumentType::GetExtension() const {
    return kDocumentTypes[m_kind].extension;
}

const char* CZipDocumentType::GetDescription() const {
    return kDocumentTypes[m_kind].description;
}

const char* CZipDocumentType::GetSettingName() const {
    return kDocumentTypes[m_kind].settingName;
}
