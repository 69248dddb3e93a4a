#pragma once
// ZIP archives (and the documents that are ZIP archives: DOCX, XLSX, ODT, EPUB, ...) followed entry
// by entry: each local header, the entry's data (stored, or deflated and inflated here with zlib),
// its CRC-32 and sizes against the header or the data descriptor after it, then the central
// directory's headers to the end-of-central-directory record and its comment. Encrypted entries,
// other compression methods, ZIP64 archives, stored entries whose size only a data descriptor gives,
// and archives past the size limit are not judged.

#include <array>
#include <cstdint>
#include <memory>

#include "engine/filters/structure_check.h"

struct z_stream_s;

namespace filters {

class ZipCheck final : public StructureCheck {
public:
    // Archives are followed this far at most (inflating costs time).
    static constexpr std::uint64_t kMaxCheckedBytes = std::uint64_t{512} << 20;

    ZipCheck();
    ~ZipCheck() override;
    [[nodiscard]] std::unique_ptr<StructureCheck> clone() const override;
    CheckStep take(const std::uint8_t* data, std::size_t size) override;

    // Entries whose CRC held (for tests).
    [[nodiscard]] std::uint32_t entriesDone() const { return m_entries; }

private:
    ZipCheck(const ZipCheck& other);

    enum class Phase : std::uint8_t {
        kSignature,   // the next record's four-byte signature
        kLocal,       // the rest of a local header
        kSkip,        // name and extra field, or a central header's variable part, or the comment
        kData,        // an entry's data
        kDescriptor,  // a data descriptor
        kCentral,     // the rest of a central directory header
        kEndRecord,   // the rest of the end record
        kFinished
    };

    // The bytes skipped are through: on to what follows them, or (true) the archive's end after the
    // end record's comment.
    bool skipDone();
    // Acts on a record whose fixed part m_head holds; false when the structure is broken
    // (m_unsupported tells a variant not judged).
    bool onSignature();
    bool onLocalHeader();
    bool onDescriptor();
    // The entry's data from data[i]; advances i.
    bool entryData(const std::uint8_t* data, std::size_t& i, std::size_t size);
    bool finishEntry(std::uint32_t crc, std::uint64_t compressed, std::uint64_t uncompressed);

    Phase m_phase = Phase::kSignature;
    Phase m_afterSkip = Phase::kSignature;
    std::array<std::uint8_t, 46> m_head{};
    std::uint32_t m_headFill = 0;
    std::uint32_t m_headNeed = 4;
    std::uint64_t m_skipLeft = 0;
    bool m_endAfterSkip = false;
    bool m_unsupported = false;
    bool m_centralSeen = false;
    std::uint32_t m_entries = 0;
    std::uint64_t m_taken = 0;

    // The entry being read.
    bool m_deflated = false;
    bool m_descriptor = false;  // sizes and CRC follow the data
    std::uint32_t m_expectedCrc = 0;
    std::uint64_t m_compressed = 0, m_uncompressed = 0;  // as the local header gives them
    std::uint64_t m_dataLeft = 0;                        // stored, or deflated with a known size
    std::uint64_t m_dataIn = 0, m_dataOut = 0;
    std::uint32_t m_crc = 0;
    std::unique_ptr<z_stream_s> m_inflate;
};

}  // namespace filters
