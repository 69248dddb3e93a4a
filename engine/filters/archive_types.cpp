/*
 * Finds where 7z, RAR 4 and 5, and SQLite files end by reading their own headers, as
 * CStructureWalk steps. For 7z and SQLite a helper computes the whole size from the first bytes,
 * returning 0 when the header does not hold; isStart treats that 0 as "not this type", begin
 * stores the size, and the first step ends there. For RAR, begin skips the signature and picks the
 * version. Each step then reads one block header, checks its CRC when the header lies in the bytes
 * at hand, and moves past header and data until the end-of-archive block.
 */
#include "engine/filters/archive_types.h"

#include "engine/filters/checksums.h"
#include "engine/filters/unit_bytes.h"

namespace {

constexpr std::string_view k7zSignature("7z\xBC\xAF\x27\x1C", 6);
constexpr std::uint64_t k7zStartHeader = 32;

// The archive's size from a start header whose checksum matches; 0 otherwise.
std::uint64_t sevenZipSize(std::span<const std::uint8_t> head) {
    // The checks short-circuit in order, so 32 bytes are known to exist before head[6] is read.
    if (!filters::startsWith(head, k7zSignature) || head.size() < k7zStartHeader || head[6] != 0) {
        return 0;
    }
    // The CRC stored at offset 8 covers the 20 bytes after it: the next-header offset, its size
    // and its CRC.
    if (filters::crc32(0, head.data() + 12, 20) != filters::readLe(head, 8, 4)) {
        return 0;
    }
    const std::uint64_t offset = filters::readLe(head, 12, 8);
    const std::uint64_t size = filters::readLe(head, 20, 8);
    // Capping both values at kMaxStructuredSize also keeps the sum below from overflowing.
    if (size == 0 || offset > kMaxStructuredSize || size > kMaxStructuredSize) {
        return 0;
    }
    // Offset and size count from the end of the 32-byte start header: offset 1000 and size 200
    // give 32 + 1000 + 200 = 1232.
    return k7zStartHeader + offset + size;
}

constexpr std::string_view kRar4Signature("Rar!\x1A\x07\x00", 7);
constexpr std::string_view kRar5Signature("Rar!\x1A\x07\x01\x00", 8);

// RAR 4 blocks: CRC (16 bits of the CRC-32 of the rest of the header), type, flags, header size, and
// for blocks that carry data a 32-bit data size (file blocks: a further high part with flag 0x100).
constexpr std::uint8_t kRar4FirstType = 0x72;
constexpr std::uint8_t kRar4FileType = 0x74;
constexpr std::uint8_t kRar4SubType = 0x7A;
constexpr std::uint8_t kRar4EndType = 0x7B;
constexpr std::uint16_t kRar4HasData = 0x8000;
constexpr std::uint16_t kRar4LargeFile = 0x0100;
constexpr std::uint64_t kRar4MinHeader = 7;

// RAR 5 variable-length integers: seven bits a byte, least significant first, at most ten bytes.
struct Vint {
    std::uint64_t value = 0;
    unsigned length = 0;  // 0: invalid
};

Vint readRarVint(std::span<const std::uint8_t> bytes, std::size_t at) {
    Vint v;
    for (unsigned i = 0; i < 10 && at + i < bytes.size(); ++i) {
        const std::uint8_t b = bytes[at + i];
        // Nine bytes already give 63 bits, so a tenth byte above 1 would overflow 64 bits. Running
        // out of bytes also gives length 0. Example: 0x85 0x01 gives 5 | 1 << 7 = 133, length 2.
        if (i == 9 && b > 1) {
            return {};
        }
        v.value |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            v.length = i + 1;
            return v;
        }
    }
    return {};
}

constexpr std::uint64_t kRar5EndType = 5;
constexpr std::uint64_t kRar5MaxType = 5;
constexpr std::uint64_t kRar5HasExtra = 0x01;
constexpr std::uint64_t kRar5HasData = 0x02;
constexpr std::uint64_t kRar5MaxHeader = 2 * 1024 * 1024;

constexpr std::string_view kSqliteSignature("SQLite format 3\0", 16);

std::uint64_t sqliteSize(std::span<const std::uint8_t> head) {
    if (!filters::startsWith(head, kSqliteSignature)) {
        return 0;
    }
    std::uint64_t pageSize = filters::readBe(head, 16, 2);
    // The 16-bit field cannot hold 65536, so the value 1 stands for it.
    if (pageSize == 1) {
        pageSize = 65536;
    }
    // The page size is a power of two from 512; the three payload fractions are fixed numbers.
    if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || filters::byteAt(head, 21) != 64 ||
        filters::byteAt(head, 22) != 32 || filters::byteAt(head, 23) != 32) {
        return 0;
    }
    const std::uint64_t changeCounter = filters::readBe(head, 24, 4);
    const std::uint64_t pages = filters::readBe(head, 28, 4);
    const std::uint64_t validFor = filters::readBe(head, 92, 4);
    // Example: page size 4096 and 10 pages give 40960 bytes. A count of 0 would return the 0 that
    // means "not SQLite".
    if (pages == 0 || validFor != changeCounter) {
        return 0;
    }
    return pageSize * pages;
}

}  // namespace

bool C7zType::isStart(std::span<const std::uint8_t> head) const {
    return sevenZipSize(head) != 0;
}

std::uint64_t C7zType::begin(std::span<const std::uint8_t> head) {
    m_size = sevenZipSize(head);
    // Returning 0 puts the first step at the file's start; that step ignores its bytes and ends at
    // m_size.
    return 0;
}

CStructureWalk::Step C7zType::step(std::span<const std::uint8_t>, std::size_t, std::uint64_t) {
    return end(m_size);
}

bool CRarType::isStart(std::span<const std::uint8_t> head) const {
    return filters::startsWith(head, kRar4Signature) || filters::startsWith(head, kRar5Signature);
}

std::uint64_t CRarType::begin(std::span<const std::uint8_t> head) {
    m_version5 = filters::startsWith(head, kRar5Signature);
    // RAR 4: the signature is itself a block (type 0x72) of seven bytes.
    return m_version5 ? kRar5Signature.size() : kRar4Signature.size();
}

CStructureWalk::Step CRarType::step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t) {
    return m_version5 ? step5(bytes, at) : step4(bytes, at);
}

CStructureWalk::Step CRarType::step4(std::span<const std::uint8_t> bytes, std::size_t at) {
    // Header layout: CRC at 0–1, type at 2, flags at 3–4, header size at 5–6, data size from 7.
    const std::uint8_t type = filters::byteAt(bytes, at + 2);
    const auto flags = static_cast<std::uint16_t>(filters::readLe(bytes, at + 3, 2));
    const std::uint64_t headerSize = filters::readLe(bytes, at + 5, 2);
    if (type < kRar4FirstType || type > kRar4EndType || headerSize < kRar4MinHeader) {
        return stop();
    }
    // The header's checksum, where the header lies in the bytes at hand.
    if (at + headerSize <= bytes.size() && (filters::crc32(0, bytes.data() + at + 2, headerSize - 2) &
                                            0xFFFF) != filters::readLe(bytes, at, 2)) {
        return stop();
    }
    std::uint64_t data = 0;
    // File and sub blocks always carry a data size, with or without the flag. Example: header size
    // 40 and data size 1000 give next(1040).
    if ((flags & kRar4HasData) != 0 || type == kRar4FileType || type == kRar4SubType) {
        data = filters::readLe(bytes, at + 7, 4);
        if ((type == kRar4FileType || type == kRar4SubType) && (flags & kRar4LargeFile) != 0) {
            data |= filters::readLe(bytes, at + 32, 4) << 32;
        }
    }
    // The end block finishes the walk with its own header and data included.
    return type == kRar4EndType ? end(headerSize + data) : next(headerSize + data);
}

CStructureWalk::Step CRarType::step5(std::span<const std::uint8_t> bytes, std::size_t at) {
    // CRC-32 of the header, the header's size, then the header: type, flags, extra and data sizes.
    const Vint headerSize = readRarVint(bytes, at + 4);
    if (headerSize.length == 0 || headerSize.value == 0 || headerSize.value > kRar5MaxHeader) {
        return stop();
    }
    std::size_t p = at + 4 + headerSize.length;
    // Four CRC bytes, the size varint, then the header: a one-byte size varint of 13 gives 4 + 1 +
    // 13 = 18.
    const std::uint64_t total = 4 + headerSize.length + headerSize.value;
    if (at + total <= bytes.size() &&
        filters::crc32(0, bytes.data() + at + 4, total - 4) != filters::readLe(bytes, at, 4)) {
        return stop();
    }
    const Vint type = readRarVint(bytes, p);
    p += type.length;
    const Vint flags = readRarVint(bytes, p);
    p += flags.length;
    // Type and flags may be read as invalid (length 0); that is caught here before they are used.
    if (type.length == 0 || flags.length == 0 || type.value == 0 || type.value > kRar5MaxType) {
        return stop();
    }
    std::uint64_t data = 0;
    // The extra-area size is read only to step past it to the data size; the extra area itself
    // lies inside the header size.
    if ((flags.value & kRar5HasExtra) != 0) {
        const Vint extra = readRarVint(bytes, p);
        if (extra.length == 0) {
            return stop();
        }
        p += extra.length;
    }
    if ((flags.value & kRar5HasData) != 0) {
        const Vint dataSize = readRarVint(bytes, p);
        if (dataSize.length == 0 || dataSize.value > kMaxStructuredSize) {
            return stop();
        }
        data = dataSize.value;
    }
    return type.value == kRar5EndType ? end(total + data) : next(total + data);
}

bool CSqliteType::isStart(std::span<const std::uint8_t> head) const {
    return sqliteSize(head) != 0;
}

std::uint64_t CSqliteType::begin(std::span<const std::uint8_t> head) {
    m_size = sqliteSize(head);
    return 0;
}

// The whole size was fixed in begin, so this first step ends the file at once.
CStructureWalk::Step CSqliteType::step(std::span<const std::uint8_t>, std::size_t, std::uint64_t) {
    return end(m_size);
}
