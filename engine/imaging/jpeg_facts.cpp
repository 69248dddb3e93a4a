// The markers of a JPEG before its first scan, read by a walk of our own rather than libexif: the
// preview needs three facts (the frame size, the EXIF orientation and where the EXIF thumbnail lies),
// which take a hundred lines we can bound-check ourselves, where libexif would parse every tag and
// maker note of a hostile file. Each segment is length-prefixed, so the walk advances by at least
// four bytes a step and stops at the first scan, at the end of the bytes or at anything that is not
// a marker. Inside the EXIF segment only the first two IFDs are read, never followed further.

#include <cstring>

#include "engine/imaging/decoders.h"

namespace imaging::detail {

namespace {

constexpr unsigned kTagOrientation = 0x0112;
constexpr unsigned kTagThumbnailOffset = 0x0201;  // JPEGInterchangeFormat
constexpr unsigned kTagThumbnailLength = 0x0202;  // JPEGInterchangeFormatLength
constexpr unsigned kTypeShort = 3;
constexpr unsigned kTypeLong = 4;
constexpr std::size_t kEntryBytes = 12;

// Bounds-checked reads over the TIFF structure inside an EXIF segment, in the byte order its header
// names; a field outside the span reads as 0.
class TiffFields {
public:
    explicit TiffFields(Bytes bytes) : m_bytes(bytes) {}

    bool readHeader() {
        if (m_bytes.size() < 8) {
            return false;
        }
        if (m_bytes[0] == 'I' && m_bytes[1] == 'I') {
            m_bigEndian = false;
        } else if (m_bytes[0] == 'M' && m_bytes[1] == 'M') {
            m_bigEndian = true;
        } else {
            return false;
        }
        return u16(2) == 42;
    }

    [[nodiscard]] bool fits(std::uint64_t offset, std::uint64_t length) const {
        return offset <= m_bytes.size() && length <= m_bytes.size() - offset;
    }

    [[nodiscard]] std::uint32_t u16(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(read(offset, 2));
    }
    [[nodiscard]] std::uint32_t u32(std::uint64_t offset) const {
        return static_cast<std::uint32_t>(read(offset, 4));
    }

    // A SHORT or LONG entry's first value (held in the entry itself), or 0 for other types.
    [[nodiscard]] std::uint32_t value(std::uint64_t entry) const {
        const unsigned type = u16(entry + 2);
        if (type == kTypeShort) {
            return u16(entry + 8);
        }
        return type == kTypeLong ? u32(entry + 8) : 0;
    }

    [[nodiscard]] Bytes sub(std::uint64_t offset, std::uint64_t length) const {
        return fits(offset, length) ? m_bytes.subspan(offset, length) : Bytes{};
    }

private:
    [[nodiscard]] std::uint64_t read(std::uint64_t offset, unsigned width) const {
        if (!fits(offset, width)) {
            return 0;
        }
        std::uint64_t v = 0;
        for (unsigned i = 0; i < width; ++i) {
            const unsigned shift = m_bigEndian ? 8 * (width - 1 - i) : 8 * i;
            v |= std::uint64_t{m_bytes[offset + i]} << shift;
        }
        return v;
    }

    Bytes m_bytes;
    bool m_bigEndian = false;
};

// Calls visit(entryOffset, tag) for each entry of the IFD at offset that lies inside the span, and
// returns the next IFD's offset (0 when there is none or it cannot be read).
template <typename Visit>
std::uint32_t walkIfd(const TiffFields& tiff, std::uint32_t offset, Visit visit) {
    if (offset == 0 || !tiff.fits(offset, 2)) {
        return 0;
    }
    const std::uint32_t count = tiff.u16(offset);
    const std::uint64_t first = std::uint64_t{offset} + 2;
    for (std::uint32_t i = 0; i < count && tiff.fits(first + i * kEntryBytes, kEntryBytes); ++i) {
        const std::uint64_t entry = first + i * kEntryBytes;
        visit(entry, tiff.u16(entry));
    }
    const std::uint64_t next = first + std::uint64_t{count} * kEntryBytes;
    return tiff.fits(next, 4) ? tiff.u32(next) : 0;
}

void readExif(Bytes tiffBytes, JpegFacts& facts) {
    TiffFields tiff(tiffBytes);
    if (!tiff.readHeader()) {
        return;
    }
    const std::uint32_t ifd1 = walkIfd(tiff, tiff.u32(4), [&](std::uint64_t entry, unsigned tag) {
        if (tag == kTagOrientation) {
            const std::uint32_t orientation = tiff.value(entry);
            if (orientation >= 1 && orientation <= 8) {
                facts.orientation = orientation;
            }
        }
    });
    std::uint32_t thumbnailOffset = 0;
    std::uint32_t thumbnailLength = 0;
    walkIfd(tiff, ifd1, [&](std::uint64_t entry, unsigned tag) {
        if (tag == kTagThumbnailOffset) {
            thumbnailOffset = tiff.value(entry);
        } else if (tag == kTagThumbnailLength) {
            thumbnailLength = tiff.value(entry);
        }
    });
    const Bytes thumbnail = tiff.sub(thumbnailOffset, thumbnailLength);
    if (thumbnail.size() >= 4 && thumbnail[0] == 0xFF && thumbnail[1] == 0xD8) {
        facts.thumbnail = thumbnail;
    }
}

bool isFrameMarker(unsigned marker) {
    // SOF0 to SOF15 except DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

}  // namespace

JpegFacts ReadJpegFacts(Bytes jpeg) {
    JpegFacts facts;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
        return facts;
    }
    bool exifSeen = false;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        const unsigned marker = jpeg[pos + 1];
        if (marker == 0xFF) {
            ++pos;  // a fill byte before the marker
            continue;
        }
        pos += 2;
        if (marker == 0xDA || marker == 0xD9) {
            break;  // the first scan or the end: no more headers
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            continue;  // markers without a length
        }
        const std::size_t length = (std::size_t{jpeg[pos]} << 8) | jpeg[pos + 1];
        if (length < 2 || length > jpeg.size() - pos) {
            break;
        }
        const Bytes payload = jpeg.subspan(pos + 2, length - 2);
        if (isFrameMarker(marker) && facts.size.width == 0 && payload.size() >= 5) {
            facts.size.height = (std::uint32_t{payload[1]} << 8) | payload[2];
            facts.size.width = (std::uint32_t{payload[3]} << 8) | payload[4];
        } else if (marker == 0xE1 && !exifSeen && payload.size() >= 6 &&
                   std::memcmp(payload.data(), "Exif\0\0", 6) == 0) {
            exifSeen = true;
            readExif(payload.subspan(6), facts);
        }
        pos += length;
    }
    return facts;
}

}  // namespace imaging::detail
