/*
 * Validates a ZIP archive that arrives in pieces of any size. A phase machine gathers each
 * fixed-size header into m_head, skips the variable-length fields, and runs each entry's data
 * through CRC-32, using zlib raw inflate for deflated entries. It then checks the CRC and both
 * sizes against the local header or the data descriptor. The archive is accepted once the end
 * record and its comment have been taken. Encryption, ZIP64, other methods and too many bytes give
 * kUnsupported rather than kBroken. Copies duplicate the inflate state, so a clone can carry on
 * from the same point on its own.
 */
#include "engine/filters/zip_check.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace filters {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kDescriptorSignature = 0x08074B50;
constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;

// These are sizes of the fixed parts only; the name, extra field and comment lengths are read from
// them and skipped separately.
constexpr std::uint32_t kLocalHeaderBytes = 30;
constexpr std::uint32_t kCentralHeaderBytes = 46;
constexpr std::uint32_t kEndRecordBytes = 22;

constexpr std::uint16_t kFlagEncrypted = 1;
constexpr std::uint16_t kFlagDescriptor = 8;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;

// Returns uint32 so that le32's shift by 16 works on an unsigned value rather than on a promoted
// int.
std::uint32_t le16(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8;
}
std::uint32_t le32(const std::uint8_t* p) {
    return le16(p) | le16(p + 2) << 16;
}

// Inflated bytes are only counted and summed: one scratch buffer serves every check of the thread.
std::uint8_t* scratch() {
    // thread_local keeps checks on different threads apart. Within one thread, reuse is harmless
    // because the output is discarded once it has been summed and counted.
    thread_local std::array<std::uint8_t, 32768> buffer;
    return buffer.data();
}

}  // namespace

ZipCheck::ZipCheck() = default;

ZipCheck::ZipCheck(const ZipCheck& other)
    : StructureCheck(other),
      m_phase(other.m_phase),
      m_afterSkip(other.m_afterSkip),
      m_head(other.m_head),
      m_headFill(other.m_headFill),
      m_headNeed(other.m_headNeed),
      m_skipLeft(other.m_skipLeft),
      m_endAfterSkip(other.m_endAfterSkip),
      m_unsupported(other.m_unsupported),
      m_centralSeen(other.m_centralSeen),
      m_entries(other.m_entries),
      m_taken(other.m_taken),
      m_deflated(other.m_deflated),
      m_descriptor(other.m_descriptor),
      m_expectedCrc(other.m_expectedCrc),
      m_compressed(other.m_compressed),
      m_uncompressed(other.m_uncompressed),
      m_dataLeft(other.m_dataLeft),
      m_dataIn(other.m_dataIn),
      m_dataOut(other.m_dataOut),
      m_crc(other.m_crc) {
    // A z_stream points to zlib's internal state and cannot be copied member by member;
    // inflateCopy builds a separate state.
    if (other.m_inflate) {
        m_inflate = std::make_unique<z_stream>();
        if (inflateCopy(m_inflate.get(), other.m_inflate.get()) != Z_OK) {
            m_inflate.reset();
            m_phase = Phase::kFinished;  // out of memory: this copy judges nothing
            m_unsupported = true;
        }
    }
}

ZipCheck::~ZipCheck() {
    if (m_inflate) {
        // Only a stream that inflateInit2 or inflateCopy set up is kept, so only those are
        // released here.
        inflateEnd(m_inflate.get());
    }
}

std::unique_ptr<StructureCheck> ZipCheck::clone() const {
    return std::unique_ptr<StructureCheck>(new ZipCheck(*this));
}

// Reports how far into this piece the check got. kEnd carries the offset just after the end
// record's comment, kGoing the whole piece, and a failure the bytes taken before it.
CheckStep ZipCheck::take(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    const auto fail = [&] {
        // Once finished, every later call fails at once with nothing consumed.
        m_phase = Phase::kFinished;
        return CheckStep{m_unsupported ? CheckStep::kUnsupported : CheckStep::kBroken, i};
    };
    if (m_phase == Phase::kFinished) {
        return fail();
    }
    // The byte cap is checked before any parsing, so a piece that crosses it is rejected whole, as
    // unsupported, with 0 consumed.
    m_taken += size;
    if (m_taken > kMaxCheckedBytes) {
        m_unsupported = true;
        return fail();
    }
    while (i < size) {
        switch (m_phase) {
            case Phase::kSignature:
            case Phase::kLocal:
            case Phase::kDescriptor:
            case Phase::kCentral:
            case Phase::kEndRecord: {
                // Headers may be split across pieces. For example, if a piece ends 10 bytes into a
                // 30-byte local header, m_headFill stays at 10 and the next piece supplies the
                // other 20.
                const std::size_t count = std::min<std::size_t>(size - i, m_headNeed - m_headFill);
                std::memcpy(m_head.data() + m_headFill, data + i, count);
                m_headFill += static_cast<std::uint32_t>(count);
                i += count;
                if (m_headFill < m_headNeed) {
                    break;
                }
                bool ok = true;
                switch (m_phase) {
                    case Phase::kSignature:
                        ok = onSignature();
                        break;
                    case Phase::kLocal:
                        ok = onLocalHeader();
                        break;
                    case Phase::kDescriptor:
                        ok = onDescriptor();
                        break;
                    case Phase::kCentral:
                        // The name, extra field and comment follow.
                        m_skipLeft = std::uint64_t{le16(&m_head[28])} + le16(&m_head[30]) + le16(&m_head[32]);
                        m_phase = Phase::kSkip;
                        m_afterSkip = Phase::kSignature;
                        m_headFill = 0;
                        m_headNeed = 4;
                        break;
                    default:  // the end record; its comment ends the archive
                        m_skipLeft = le16(&m_head[20]);
                        m_phase = Phase::kSkip;
                        m_endAfterSkip = true;
                        break;
                }
                if (!ok) {
                    return fail();
                }
                // An empty skip finishes at once. For example, an end record with no comment
                // returns kEnd right after its 22 bytes.
                if (m_phase == Phase::kSkip && m_skipLeft == 0 && skipDone()) {
                    return {CheckStep::kEnd, i};
                }
                break;
            }
            case Phase::kSkip: {
                const std::size_t count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(size - i, m_skipLeft));
                i += count;
                m_skipLeft -= count;
                if (m_skipLeft == 0 && skipDone()) {
                    return {CheckStep::kEnd, i};
                }
                break;
            }
            case Phase::kData:
                if (!entryData(data, i, size)) {
                    return fail();
                }
                break;
            case Phase::kFinished:
                return fail();
        }
    }
    return {CheckStep::kGoing, size};
}

bool ZipCheck::skipDone() {
    // A skip leads either to the end of the archive or to the phase named in m_afterSkip.
    m_phase = m_endAfterSkip ? Phase::kFinished : m_afterSkip;
    return m_endAfterSkip;
}

bool ZipCheck::onSignature() {
    const std::uint32_t signature = le32(m_head.data());
    switch (signature) {
        case kLocalSignature:
            // A local header after the central directory has begun is broken. A central or end
            // record needs at least one finished entry, so an archive with no entries is rejected.
            if (m_centralSeen) {
                return false;
            }
            m_phase = Phase::kLocal;
            m_headNeed = kLocalHeaderBytes;
            return true;
        case kCentralSignature:
            if (m_entries == 0) {
                return false;
            }
            m_centralSeen = true;
            m_phase = Phase::kCentral;
            m_headNeed = kCentralHeaderBytes;
            return true;
        case kEndSignature:
            if (m_entries == 0) {
                return false;
            }
            m_phase = Phase::kEndRecord;
            m_headNeed = kEndRecordBytes;
            return true;
        case kZip64EndSignature:
        case kZip64LocatorSignature:
            m_unsupported = true;
            return false;
        default:
            return false;
    }
}

bool ZipCheck::onLocalHeader() {
    const std::uint8_t* h = m_head.data();
    // These are read at offsets 6, 8, 14, 18 and 22 of the local header. Sizes of 0xFFFFFFFF
    // (stored in a ZIP64 extra field) are unsupported, and so is a stored entry with a descriptor,
    // since nothing would then mark where its data ends.
    const std::uint32_t flags = le16(h + 6);
    const std::uint32_t method = le16(h + 8);
    m_expectedCrc = le32(h + 14);
    m_compressed = le32(h + 18);
    m_uncompressed = le32(h + 22);
    m_descriptor = (flags & kFlagDescriptor) != 0;
    if ((flags & kFlagEncrypted) != 0 || (method != kStored && method != kDeflated) ||
        m_compressed == 0xFFFFFFFF || m_uncompressed == 0xFFFFFFFF || (m_descriptor && method == kStored)) {
        m_unsupported = true;
        return false;
    }
    m_deflated = method == kDeflated;
    m_dataLeft = m_compressed;
    m_dataIn = m_dataOut = 0;
    m_crc = 0;
    if (m_deflated) {
        if (!m_inflate) {
            m_inflate = std::make_unique<z_stream>();
            // Negative window bits select raw deflate with no zlib header. The stream is made once
            // and reset for each later entry.
            if (inflateInit2(m_inflate.get(), -MAX_WBITS) != Z_OK) {
                m_inflate.reset();
                m_unsupported = true;
                return false;
            }
        } else if (inflateReset(m_inflate.get()) != Z_OK) {
            return false;
        }
    }
    m_skipLeft = std::uint64_t{le16(h + 26)} + le16(h + 28);  // name and extra field
    m_phase = Phase::kSkip;
    m_afterSkip = Phase::kData;
    m_headFill = 0;
    if (m_skipLeft == 0) {
        m_phase = Phase::kData;
    }
    // A stored entry with no data and nothing to skip is finished here, without waiting for
    // another byte.
    if (m_phase == Phase::kData && !m_deflated && m_dataLeft == 0) {
        return finishEntry(m_expectedCrc, m_compressed, m_uncompressed);
    }
    return true;
}

bool ZipCheck::entryData(const std::uint8_t* data, std::size_t& i, std::size_t size) {
    if (!m_deflated) {
        // Stored data is summed as it is, so the counts of bytes in and bytes out grow together.
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(size - i, m_dataLeft));
        m_crc = static_cast<std::uint32_t>(crc32(m_crc, data + i, static_cast<uInt>(count)));
        m_dataIn += count;
        m_dataOut += count;
        m_dataLeft -= count;
        i += count;
        return m_dataLeft != 0 || finishEntry(m_expectedCrc, m_compressed, m_uncompressed);
    }
    // Deflated: with a known size exactly that many bytes, else up to the stream's end.
    std::size_t available = size - i;
    if (!m_descriptor) {
        available = static_cast<std::size_t>(std::min<std::uint64_t>(available, m_dataLeft));
    }
    z_stream& z = *m_inflate;
    z.next_in = const_cast<Bytef*>(data + i);
    z.avail_in = static_cast<uInt>(available);
    int status = Z_OK;
    // Output is drained in 32768-byte blocks until the input is used up or the stream ends.
    while (status == Z_OK) {
        z.next_out = scratch();
        z.avail_out = 32768;
        status = inflate(&z, Z_NO_FLUSH);
        const std::size_t produced = 32768 - z.avail_out;
        m_crc = static_cast<std::uint32_t>(crc32(m_crc, scratch(), static_cast<uInt>(produced)));
        m_dataOut += produced;
        // Z_BUF_ERROR with no input left only means inflate needs more input, not that the data is
        // corrupt.
        if (status == Z_BUF_ERROR && z.avail_in == 0) {
            status = Z_OK;  // all input taken: more comes with the next piece
            break;
        }
        if (z.avail_in == 0 && z.avail_out != 0 && status == Z_OK) {
            break;
        }
    }
    // What inflate actually took is the amount offered minus what is left in avail_in.
    const std::size_t used = available - z.avail_in;
    i += used;
    m_dataIn += used;
    if (!m_descriptor) {
        m_dataLeft -= used;
    }
    if (status == Z_STREAM_END) {
        if (m_descriptor) {
            m_phase = Phase::kDescriptor;
            m_headFill = 0;
            m_headNeed = 12;  // the signature is optional: 12 or 16 bytes, told by the first four
            return true;
        }
        return m_dataLeft == 0 && finishEntry(m_expectedCrc, m_compressed, m_uncompressed);
    }
    if (status != Z_OK) {
        return false;
    }
    // A known size used up without the stream's end: broken.
    return m_descriptor || m_dataLeft != 0;
}

bool ZipCheck::onDescriptor() {
    const std::uint8_t* h = m_head.data();
    // The first four bytes decide the layout. If they are the signature, the phase stays in
    // kDescriptor and waits for four more bytes.
    if (m_headNeed == 12 && le32(h) == kDescriptorSignature) {
        m_headNeed = 16;  // read the rest of the signed form
        return true;
    }
    const std::uint8_t* fields = m_headNeed == 16 ? h + 4 : h;
    return finishEntry(le32(fields), le32(fields + 4), le32(fields + 8));
}

bool ZipCheck::finishEntry(std::uint32_t crc, std::uint64_t compressed, std::uint64_t uncompressed) {
    // The CRC and the compressed and uncompressed sizes must all match the bytes actually taken
    // and produced. The next four bytes are then read as a new signature.
    if (crc != m_crc || compressed != m_dataIn || uncompressed != m_dataOut) {
        return false;
    }
    ++m_entries;
    m_phase = Phase::kSignature;
    m_headFill = 0;
    m_headNeed = 4;
    return true;
}

}  // namespace filters
