#include "engine/recover/output_name.h"

#include <algorithm>
#include <cstring>

namespace {

// Longest name most file systems take, in bytes.
constexpr std::size_t kMaxNameBytes = 255;

bool isUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
std::string cutUtf8(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) {
        return text;
    }
    std::size_t cut = limit;
    while (cut > 0 && isUtf8Continuation(text[cut])) {
        --cut;
    }
    return text.substr(0, cut);
}

}  // namespace

std::string OutputName(const FileEntry& entry) {
    std::string name = entry.name;
    if (entry.source == kSourceFat && !name.empty() && name[0] == '?') {
        name[0] = '_';
    }
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr) {
            c = '_';
        }
    }
    // Windows drops trailing dots and blanks from names (an 8.3 name with a blank extension reads
    // "README."), and a name ending in them cannot be created there.
    const std::size_t given = name.size();
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    // Checked after the strip: "..." or ". ." would otherwise come out as "." or "..", the destination
    // itself or its parent. One "_" per character keeps such a folder a folder of its own.
    if (name.empty() || name == "." || name == "..") {
        name = std::string(std::max<std::size_t>(given, 1), '_');
    }
    if (name.size() > kMaxNameBytes) {
        const auto dot = name.rfind('.');
        const std::string extension = dot != std::string::npos && name.size() - dot <= 16 ? name.substr(dot) : "";
        name = cutUtf8(name, kMaxNameBytes - extension.size()) + extension;
    }
    return name;
}
