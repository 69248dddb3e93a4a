// What the preview pane shows of a file's content: the kind by the file's name, and the first lines of
// a text in the encodings text files on Windows come in, cut where the read bytes end.

#include "engine/inspect/content_preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Copies each char as one byte, so escapes such as "\xEF\xBB\xBF" and the literals' own multibyte
// characters reach the decoder as raw bytes.
std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Only the last extension counts ("archive.tar.gz" is hex), case is ignored, and a bare "txt" with
// no dot has no extension, so it falls to hex.
TEST(ContentPreview, KindFollowsTheExtensionInAnyCase) {
    const struct {
        const char* name;
        PreviewKind kind;
    } cases[] = {
        {"photo.JPG", PreviewKind::kPicture},
        {"scan.tiff", PreviewKind::kPicture},
        {"readme.txt", PreviewKind::kText},
        {"Letter.RTF", PreviewKind::kText},
        {"index.htm", PreviewKind::kText},
        {"page.html", PreviewKind::kText},
        {"data.XML", PreviewKind::kText},
        {"file12.doc", PreviewKind::kHex},
        {"archive.tar.gz", PreviewKind::kHex},
        {"NoExtension", PreviewKind::kHex},
        {"txt", PreviewKind::kHex},
    };
    for (const auto& c : cases) {
        // Names the failing row, since the EXPECT inside the loop would not say which one.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PreviewKindOf(c.name), c.kind);
    }
}

// A trailing incomplete character is dropped rather than shown, and a limit of 2 lines on
// "a\nb\nc\nd\n" keeps "a\nb" without its newline.
TEST(ContentPreview, TextIsDecodedAndCutIntoLines) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        // The most lines kept, counted after CR LF and lone CR are both turned into "\n".
        std::size_t maxLines;
        std::string shown;
    } cases[] = {
        {"ASCII, CR LF and lone CR", bytesOf("one\r\ntwo\rthree\nfour"), 10, "one\ntwo\nthree\nfour"},
        {"only the first lines", bytesOf("a\nb\nc\nd\n"), 2, "a\nb"},
        {"UTF-8 with its mark",
         bytesOf("\xEF\xBB\xBF"
                 "照片\n"),
         10, "照片\n"},
        {"UTF-8 cut inside a character", bytesOf("照片\xE6\x96"), 10, "照片"},
        {"GBK, as Chinese Windows writes", {0xD6, 0xD0, 0xCE, 0xC4, '\n', 'x'}, 10, "中文\nx"},
        {"GBK cut inside a character", {'a', 0xD6, 0xD0, 0xCE}, 10, "a中"},
        {"UTF-16LE with its mark", {0xFF, 0xFE, 0x2D, 0x4E, 0x0A, 0x00, 'z', 0x00}, 10, "中\nz"},
        {"UTF-16BE with its mark", {0xFE, 0xFF, 0x4E, 0x2D, 0x00, 'z'}, 10, "中z"},
        {"control bytes and NULs", {'a', 0x00, 0x07, '\t', 0x7F, 'b'}, 10, "a..\t.b"},
        {"nothing", {}, 10, ""},
    };
    for (const auto& c : cases) {
        // Names the failing row by its description.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(PreviewText(c.bytes, c.maxLines), c.shown);
    }
}

}  // namespace
