#pragma once
// Text conversions. Strings inside the program are UTF-8. Names from disk arrive as UTF-16LE (long
// names, NTFS) or as bytes of an OEM code page (FAT short names; a process-wide setting, CP936/GBK by
// default), and are converted here. Nothing here fails: unconvertible input is replaced, never dropped.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// UTF-16LE bytes (an odd last byte is ignored) to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string utf16leToUtf8(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::string utf16ToUtf8(std::u16string_view text);
// UTF-8 to UTF-16 (invalid sequences become U+FFFD).
[[nodiscard]] std::u16string utf8ToUtf16(std::string_view text);

// The OEM code page of FAT short names, by iconv name ("CP936", "CP850", "CP437"). Returns false and
// keeps the old one when iconv does not know the name.
[[nodiscard]] bool setOemCodePage(const std::string& name);
[[nodiscard]] const std::string& oemCodePage();
// OEM bytes to UTF-8; a byte sequence the code page cannot convert becomes U+FFFD.
[[nodiscard]] std::string oemToUtf8(std::span<const std::uint8_t> bytes);
// UTF-8 to the OEM code page (names the user types that must match short names); characters the code
// page lacks become '?'.
[[nodiscard]] std::string utf8ToOem(std::string_view text);

}  // namespace platform
