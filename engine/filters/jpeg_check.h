#pragma once
// JPEG pictures followed to their end marker through their entropy-coded data. The header segments
// are read (Huffman tables, frame, restart interval, scans), then each scan's Huffman codes are decoded
// one symbol after another: no coefficient value is computed, only how many bits each block takes,
// with the restart markers in sequence, until the scan holds exactly the blocks the frame calls for.
// The file ends at the end-of-image marker after its last scan.
//
// Baseline, extended (8 and 12 bits) and progressive pictures with Huffman coding are judged; a
// progressive picture's refinement scans depend on which coefficients earlier scans made non-zero, so
// the check keeps one bit per coefficient, in shared chunks that a copy duplicates only where it
// writes. Arithmetic coding, lossless and hierarchical pictures, a height given only after the first
// scan, and pictures above the preview's pixel limit are not judged.
//
// Other segments are passed over, except for the thumbnail a camera puts in its EXIF segment (up to
// 64 KiB of a photo's first units, where a cut would otherwise show only at the segment's end and
// any bytes would do in its place): it is followed as a picture of its own, inside the segment.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/filters/structure_check.h"

namespace filters {

class JpegCheck final : public StructureCheck {
public:
    // Pictures larger than this are not judged (the preview's pixel limit).
    static constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 25;

    JpegCheck();
    [[nodiscard]] std::unique_ptr<StructureCheck> clone() const override;
    CheckStep take(const std::uint8_t* data, std::size_t size) override;
    // Inside a segment other than the tables, the frame and the scan headers, and not in its thumbnail.
    [[nodiscard]] bool passingOver() const override {
        return m_phase == Phase::kSegment && !m_keepSegment && !m_thumbnail.check;
    }

    // Scans whose blocks were all decoded (for tests).
    [[nodiscard]] std::uint32_t scansDone() const { return m_scansDone; }

private:
    JpegCheck(const JpegCheck&) = default;

    // The check of the thumbnail inside an EXIF segment; copied with its picture's check.
    struct Thumbnail {
        std::unique_ptr<JpegCheck> check;
        Thumbnail() = default;
        Thumbnail(const Thumbnail& other);
        Thumbnail& operator=(const Thumbnail& other);
        Thumbnail(Thumbnail&&) noexcept = default;
        Thumbnail& operator=(Thumbnail&&) noexcept = default;
        ~Thumbnail();
    };

    enum class Phase : std::uint8_t {
        kSoi0,
        kSoi1,
        kMarker,
        kMarkerCode,
        kLength0,
        kLength1,
        kSegment,
        kEntropy,
        kFinished
    };
    enum class ScanKind : std::uint8_t { kSequential, kDcFirst, kDcRefine, kAcFirst, kAcRefine };
    enum class BlockPhase : std::uint8_t { kStart, kAc, kRefineSymbol, kRefineAdvance, kRefineEob };
    enum class Primitive : std::uint8_t { kDone, kError, kNeedBits };

    struct HuffTable {
        static constexpr int kFastBits = 9;
        std::array<std::uint16_t, 1 << kFastBits> fast{};  // (length << 8) | symbol; 0: a longer code
        std::array<std::int32_t, 17> maxCode{};            // largest code of each length, -1 for none
        std::array<std::int32_t, 17> valueOffset{};
        std::array<std::uint8_t, 256> symbols{};
    };
    struct Tables {
        std::array<HuffTable, 4> dc, ac;
        std::array<bool, 4> dcDefined{}, acDefined{};
    };
    struct Component {
        std::uint8_t id = 0, h = 1, v = 1;
        std::uint32_t blocksWide = 0, blocksHigh = 0;
        std::uint64_t firstBlock = 0;  // where its blocks begin in the coefficient map
    };
    static constexpr std::size_t kChunkBlocks = 512;
    using MapChunk = std::array<std::uint64_t, kChunkBlocks>;

    // take() up to the step that ends the check (take() then marks it finished).
    CheckStep walk(const std::uint8_t* data, std::size_t size);
    CheckStep onMarker(std::uint8_t marker, std::size_t at);
    // Segment bytes of an EXIF segment: its thumbnail's start is looked for and the thumbnail followed.
    // False where the thumbnail breaks (at is then where).
    bool exifBytes(const std::uint8_t* data, std::size_t count, std::size_t& at);
    bool finishSegment(CheckStep& step, std::size_t at);
    CheckStep::Kind readFrame();
    bool readTables();
    bool readQuantTables() const;
    CheckStep::Kind readScan();
    // Entropy-coded bytes from data[i]; returns with i at the first byte it did not take (a marker
    // code that ends the scan) or at size.
    bool entropy(const std::uint8_t* data, std::size_t& i, std::size_t size);
    // Whole blocks of a scan decoded straight from the piece while it holds no marker; returns at a
    // block boundary.
    bool fastBlocks(const std::uint8_t* data, std::size_t& i, std::size_t size);
    bool appendByte(std::uint8_t b);
    // Decodes what the bits buffered allow: at least 32 bits for each step, or (flush) everything
    // left before a marker.
    bool decodeBuffered();
    bool flush();
    Primitive primitive(bool flush);
    void startBlock();
    void finishBlock();
    bool decodeSymbol(const HuffTable& table, int& symbol);
    // A code longer than the fast table's, from the next 16 bits.
    static bool slowSymbol(const HuffTable& table, std::uint32_t peek, int& length, int& symbol);
    bool getBits(int count, std::uint32_t& value);
    [[nodiscard]] std::uint32_t peek16() const;
    // The block's word: bit k says coefficient k is non-zero.
    [[nodiscard]] std::uint64_t blockWord() const;
    void markNonZero(int k);
    [[nodiscard]] const HuffTable& dcTable() const;
    [[nodiscard]] const HuffTable& acTable() const;

    Phase m_phase = Phase::kSoi0;
    std::uint8_t m_marker = 0;
    bool m_keepSegment = false;
    std::uint32_t m_segmentLeft = 0;
    std::uint16_t m_length = 0;
    std::vector<std::uint8_t> m_segment;

    // The EXIF segment being passed over: its first bytes (to tell it), how much of a picture's start
    // (FF D8 FF) the last bytes matched, and its thumbnail. A thumbnail does not look for its own.
    bool m_isThumbnail = false;
    bool m_inExif = false;
    bool m_thumbnailDone = false;
    std::uint8_t m_headerSeen = 0;
    std::uint8_t m_startMatched = 0;
    Thumbnail m_thumbnail;

    std::shared_ptr<const Tables> m_tables;
    bool m_frameSeen = false;
    bool m_progressive = false;
    std::uint8_t m_precision = 8;
    std::uint8_t m_hMax = 1, m_vMax = 1;
    std::uint32_t m_mcusWide = 0, m_mcusHigh = 0;
    std::array<Component, 4> m_components{};
    std::uint8_t m_componentCount = 0;
    std::uint16_t m_restartInterval = 0;
    std::uint32_t m_scansDone = 0;

    // The scan being decoded.
    ScanKind m_scanKind = ScanKind::kSequential;
    std::array<std::uint8_t, 4> m_scanComponents{};  // frame component indexes
    std::array<std::uint8_t, 4> m_dcTableOf{}, m_acTableOf{};
    std::uint8_t m_ss = 0, m_se = 63;
    std::array<std::uint8_t, 10> m_mcuBlocks{};  // the scan component of each block of an MCU
    std::uint8_t m_blocksPerMcu = 0;
    std::uint8_t m_blockInMcu = 0;
    std::uint64_t m_scanMcus = 0, m_mcusDone = 0;
    std::uint32_t m_intervalDone = 0;
    std::uint8_t m_nextRestart = 0;
    bool m_scanComplete = false;
    bool m_awaitRestart = false;
    std::uint32_t m_eobRun = 0;

    // The block being decoded.
    BlockPhase m_blockPhase = BlockPhase::kStart;
    std::uint8_t m_block = 0;  // its scan component
    int m_k = 0;
    int m_skip = 0;  // refinement: zero-history coefficients still to pass
    bool m_newNonZero = false;

    // Entropy-coded bits, most significant first: the low m_count bits of m_bits.
    std::uint64_t m_bits = 0;
    int m_count = 0;
    bool m_pendingFF = false;

    // Progressive pictures: bit k of a block's word says coefficient k (zig-zag order) is non-zero.
    std::vector<std::shared_ptr<MapChunk>> m_map;
};

}  // namespace filters
