/*
 * Chooses how the preview pane shows a file and turns a text file's first bytes into lines of
 * UTF-8. PreviewKindOf checks picture extensions first, then the text list below, and falls back
 * to hex. PreviewText runs decode, which picks UTF-16 by byte order mark, UTF-8 when the bytes are
 * valid and the OEM code page otherwise, then cuts the result into lines and masks control
 * characters.
 */
#include "engine/inspect/content_preview.h"

#include <array>
#include <string_view>

#include "engine/inspect/file_viewer.h"
#include "engine/inspect/search.h"
#include "platform/text.h"

namespace {

// Matched as suffixes of the lowercased name, so "NOTES.C" matches ".c"; picture extensions are
// tried before this list.
constexpr std::array<std::string_view, 19> kTextExtensions = {
    ".txt",   ".text", ".log", ".ini", ".inf", ".csv", ".rtf", ".htm", ".html", ".xml",
    ".xhtml", ".json", ".md",  ".nfo", ".bat", ".reg", ".c",   ".h",   ".cpp",
};

// The length of the longest prefix of bytes that is valid UTF-8, and whether everything after it is
// the start of a character the end cut off.
bool isUtf8(std::span<const std::uint8_t> bytes, std::size_t& validLength) {
    // When true is returned validLength is the prefix decode keeps; when false it marks the first
    // bad character, but decode then ignores it and converts the whole span by code page.
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t lead = bytes[i];
        std::size_t length = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else {
            validLength = i;
            return false;
        }
        std::size_t k = 1;
        for (; k < length && i + k < bytes.size(); ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) {
                validLength = i;
                return false;
            }
        }
        // Only continuation bytes remained: "A" E4 B8 gives i = 1 and k = 2 < 3, so validLength is
        // 1 and the cut pair is dropped.
        if (i + k == bytes.size() && k < length) {
            validLength = i;  // the end cut this character
            return true;
        }
        i += length;
    }
    validLength = i;
    return true;
}

std::string decode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
        return platform::utf16leToUtf8(bytes.subspan(2));
    }
    if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
        std::u16string text;
        // Big-endian pairs are assembled by hand; an odd last byte is left out by the i + 1 bound.
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
            text += static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]);
        }
        return platform::utf16ToUtf8(text);
    }
    if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
        bytes = bytes.subspan(3);
    }
    std::size_t valid = 0;
    if (isUtf8(bytes, valid)) {
        return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(valid));
    }
    // A double-byte character cut by the end converts to U+FFFD: it goes with the trailing byte.
    std::size_t length = bytes.size();
    std::size_t leads = 0;
    // Counts the run of high bytes at the end, taken as double-byte pairs: 41 D6 D0 B9 ends in a
    // run of 3, so one byte goes and D6 D0 stay.
    while (leads < length && bytes[length - 1 - leads] >= 0x81) {
        ++leads;
    }
    length -= leads % 2;
    return platform::oemToUtf8(bytes.first(length));
}

}  // namespace

PreviewKind PreviewKindOf(const std::string& name) {
    if (IsPictureName(name)) {
        return PreviewKind::kPicture;
    }
    const std::string lowered = LowerAscii(name);
    for (const std::string_view extension : kTextExtensions) {
        if (lowered.ends_with(extension)) {
            return PreviewKind::kText;
        }
    }
    return PreviewKind::kHex;
}

std::string PreviewText(std::span<const std::uint8_t> bytes, std::size_t maxLines) {
    const std::string text = decode(bytes);
    std::string out;
    out.reserve(text.size());
    std::size_t lines = 0;
    // Stops once maxLines line ends have been seen; maxLines 0 gives an empty string.
    for (std::size_t i = 0; i < text.size() && lines < maxLines; ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            // A newline is added only if another line may follow, so "a\r\nb\nc" with maxLines 2
            // gives "a\nb" with no trailing newline.
            if (++lines < maxLines) {
                out += '\n';
            }
        } else if (c == '\t' || static_cast<unsigned char>(c) >= 0x20) {
            // Bytes 0x80 and up pass through as parts of UTF-8 characters; DEL is the one code at
            // 0x20 or above that is masked.
            out += c == 0x7F ? '.' : c;
        } else {
            out += '.';
        }
    }
    return out;
}
