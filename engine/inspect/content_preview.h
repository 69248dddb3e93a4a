#pragma once
// What the preview pane shows of a file's content, chosen by its name, and the text it shows of a text
// file: the decisions and the decoding, without a window.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

enum class PreviewKind {
    kPicture,  // a picture extension: decoded and shown reduced
    kText,     // plain text, RTF, HTML, XML and their kin: the first lines
    kHex,      // anything else: the first bytes in hex
};

// The kind by the name's extension (any case).
[[nodiscard]] PreviewKind PreviewKindOf(const std::string& name);

// How much of a file the pane reads for its text and for its hex.
constexpr std::size_t kPreviewTextBytes = 16384;
constexpr std::size_t kPreviewHexBytes = 4096;

// The first maxLines lines of a text file's first bytes, in UTF-8. The bytes are read as UTF-16 when a
// byte order mark says so, as UTF-8 when they are valid UTF-8 (a character cut by the end of the bytes
// counts as valid), and otherwise in the code page of FAT short names (CP936 by default), as Chinese
// Windows writes text. CR LF and lone CR end lines; tabs stay; other control characters, NULs
// included, show as "."; the character cut by the end of the bytes is dropped.
[[nodiscard]] std::string PreviewText(std::span<const std::uint8_t> bytes, std::size_t maxLines);
