/*
 * Converts text between UTF-8, UTF-16 and the process-wide OEM code page. appendUtf8 and
 * decodeUtf8 carry the hand-written UTF-8 encoding and decoding behind the UTF-16 functions. OEM
 * conversion goes through one lazily opened OemConverter that holds a descriptor for each
 * direction. setOemCodePage reopens both descriptors, and convert runs either one, substituting a
 * replacement for each byte iconv rejects.
 */
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Values stay at most 0x10FFFF, so at most four bytes are written. For example U+4E2D becomes E4
// B8 AD.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 sequence at text[i], advancing i; malformed input yields U+FFFD and one byte.
char32_t decodeUtf8(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
        ++i;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        c = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        c = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        c = lead & 0x07;
    } else {
        ++i;
        return kReplacement;
    }
    // All extra continuation bytes must lie before the end. A three-byte lead in the last two
    // bytes of text gives U+FFFD.
    if (i + static_cast<std::size_t>(extra) >= text.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k <= extra; ++k) {
        if ((byte(i + static_cast<std::size_t>(k)) & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (byte(i + static_cast<std::size_t>(k)) & 0x3F);
    }
    // The whole sequence is consumed before the range check. An over-long form such as C0 80,
    // which decodes to 0, or an encoded surrogate gives one U+FFFD for all its bytes.
    i += static_cast<std::size_t>(extra) + 1;
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return kReplacement;
    }
    return c;
}

// Each descriptor is -1 while unopened or after a failed iconv_open; convert passes such input
// through unchanged.
struct OemConverter {
    std::string name = "CP936";
    iconv_t toUtf8 = reinterpret_cast<iconv_t>(-1);
    iconv_t fromUtf8 = reinterpret_cast<iconv_t>(-1);

    void reopen() {
        close();
        toUtf8 = iconv_open("UTF-8", name.c_str());
        // //TRANSLIT asks iconv to approximate characters the code page lacks where it can, before
        // convert falls back to the replacement.
        fromUtf8 = iconv_open((name + "//TRANSLIT").c_str(), "UTF-8");
    }
    void close() {
        if (toUtf8 != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(toUtf8);
        }
        if (fromUtf8 != reinterpret_cast<iconv_t>(-1)) {
            iconv_close(fromUtf8);
        }
        toUtf8 = fromUtf8 = reinterpret_cast<iconv_t>(-1);
    }
    ~OemConverter() { close(); }
};

// Opening an iconv descriptor costs far more than converting an 11-byte name, so one is kept.
OemConverter& oem() {
    // The static is initialized once, on the first call, with the default code page.
    static OemConverter converter = [] {
        OemConverter c;
        c.reopen();
        return c;
    }();
    return converter;
}

// Runs iconv over input, replacing each unconvertible byte with `replacement`.
std::string convert(iconv_t cd, std::string_view input, std::string_view replacement) {
    std::string out;
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::string(input);
    }
    // Resets the descriptor's shift state left by any earlier conversion.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result == static_cast<std::size_t>(-1)) {
            // E2BIG only means the 256-byte buffer filled. Its contents are already appended, so
            // the loop continues with the rest.
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ or EINVAL (a truncated multi-byte sequence at the end): skip one byte.
            out.append(replacement);
            ++in;
            --inLeft;
            // Resets the shift state so the next byte starts fresh after the skipped one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    // Flushes any closing shift sequence the target encoding needs.
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    return out;
}

}  // namespace

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            appendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            appendUtf8(out, kReplacement);
        } else {
            appendUtf8(out, unit);
        }
    }
    return out;
}

std::string utf16leToUtf8(std::span<const std::uint8_t> bytes) {
    // Integer division drops an odd last byte.
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    return utf16ToUtf8(units);
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const char32_t c = decodeUtf8(text, i);
        // Code points above U+FFFF are split into a surrogate pair, the reverse of utf16ToUtf8.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

bool setOemCodePage(const std::string& name) {
    // The name is tried with a throwaway descriptor first, so an unknown name leaves the current
    // converters untouched.
    iconv_t probe = iconv_open("UTF-8", name.c_str());
    if (probe == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    iconv_close(probe);
    oem().name = name;
    oem().reopen();
    return true;
}

const std::string& oemCodePage() { return oem().name; }

std::string oemToUtf8(std::span<const std::uint8_t> bytes) {
    // Pure ASCII, the common case, needs no conversion.
    bool ascii = true;
    for (std::uint8_t b : bytes) {
        ascii = ascii && b < 0x80;
    }
    const std::string_view input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (ascii) {
        return std::string(input);
    }
    // The replacement is U+FFFD in UTF-8.
    return convert(oem().toUtf8, input, "\xEF\xBF\xBD");
}

std::string utf8ToOem(std::string_view text) { return convert(oem().fromUtf8, text, "?"); }

}  // namespace platform
