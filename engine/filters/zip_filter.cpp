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

// Names are looked for in an archive's first units only: the telling entries come early.
constexpr std::uint64_t kMaxNamingUnits = 256;

struct MimeRow {
    std::string_view mimeType;
    const char* extension;
};
constexpr MimeRow kMimeTypes[] = {
    {"application/vnd.oasis.opendocument.text", ".odt"},
    {"application/vnd.oasis.opendocument.spreadsheet", ".ods"},
    {"application/vnd.oasis.opendocument.presentation", ".odp"},
    {"application/vnd.oasis.opendocument.graphics", ".odg"},
    {"application/epub+zip", ".epub"},
};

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
    m_naming = Naming::kDecided;
    m_extension = nullptr;
    m_namingUnits = 0;
    const std::span<const std::uint8_t> name = entryName(bytes, 0);
    if (nameIs(name, "mimetype")) {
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
                m_extension = row.extension;
            }
        }
        return;
    }
    if (nameIs(name, "[Content_Types].xml") || filters::startsWith(name, "_rels/") ||
        filters::startsWith(name, "docProps/")) {
        m_naming = Naming::kOfficeOpenXml;
    } else if (filters::startsWith(name, "META-INF/")) {
        m_naming = Naming::kJava;
    }
    nameFromEntry(name);
}

void CZipFilter::nameFromEntry(std::span<const std::uint8_t> name) {
    if (nameIs(name, "AndroidManifest.xml") || nameIs(name, "classes.dex")) {
        m_extension = ".apk";
        m_naming = Naming::kDecided;
    } else if (m_naming == Naming::kOfficeOpenXml) {
        const char* extension = filters::startsWith(name, "word/")  ? ".docx"
                                : filters::startsWith(name, "xl/")  ? ".xlsx"
                                : filters::startsWith(name, "ppt/") ? ".pptx"
                                                                    : nullptr;
        if (extension != nullptr) {
            m_extension = extension;
            m_naming = Naming::kDecided;
        }
    }
}

void CZipFilter::nameFromEntries(std::span<const std::uint8_t> bytes, std::size_t unitBytes) {
    std::size_t from = 0;
    while (m_naming != Naming::kDecided && from < unitBytes) {
        const std::size_t e = m_localHeader.find(bytes.subspan(from), unitBytes - from);
        if (e == filters::SubstringSearch::kNotFound) {
            break;
        }
        nameFromEntry(entryName(bytes, from + e));
        from += e + m_localHeader.size();
    }
    if (++m_namingUnits >= kMaxNamingUnits) {
        m_naming = Naming::kDecided;
    }
}

CZipFilter::CZipFilter() {
    declarePrefix(kLocalHeader);
}

void CZipFilter::Reset() {
    FoundFileList().swap(m_results);
    setBusy(false);
}

void CZipFilter::record(std::uint64_t size, std::uint8_t rating) {
    // A Java archive that showed nothing of an Android package is a .jar.
    const char* extension = m_naming == Naming::kJava && m_extension == nullptr ? ".jar" : m_extension;
    m_results.push_back({m_start, size, rating, extension});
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
        if (m_naming != Naming::kDecided) {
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
