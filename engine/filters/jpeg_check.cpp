/*
 * Checks a JPEG stream fed piece by piece through take, keeping all parsing state between calls.
 * walk is a byte-driven state machine over m_phase: SOI, then markers, segment lengths and segment
 * bodies. The SOF, DHT, DQT, DRI and SOS segments are buffered and parsed by finishSegment. After
 * SOS, entropy checks the coded data by decoding Huffman symbols, through fastBlocks on whole
 * blocks or through appendByte and primitive bit by bit. It counts blocks, MCUs and restart
 * intervals, and for progressive scans keeps a copy-on-write map of coefficients made non-zero. An
 * EXIF thumbnail is checked by a nested JpegCheck. Results are kGoing, kEnd at EOI, kBroken with
 * an offset, or kUnsupported.
 */
#include "engine/filters/jpeg_check.h"

#include <algorithm>
#include <bit>

namespace filters {

namespace {

// Marker codes, each the byte after an 0xFF.
constexpr std::uint8_t kSoi = 0xD8;
constexpr std::uint8_t kEoi = 0xD9;
constexpr std::uint8_t kSos = 0xDA;
constexpr std::uint8_t kDqt = 0xDB;
constexpr std::uint8_t kDri = 0xDD;
constexpr std::uint8_t kDht = 0xC4;
constexpr std::uint8_t kSofBaseline = 0xC0;
constexpr std::uint8_t kSofExtended = 0xC1;
constexpr std::uint8_t kSofProgressive = 0xC2;
constexpr std::uint8_t kRst0 = 0xD0;
constexpr std::uint8_t kRst7 = 0xD7;
constexpr std::uint8_t kComment = 0xFE;
constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp15 = 0xEF;
// The six bytes that open the data of an EXIF APP1 segment.
constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// Bits a decoding step may need: the longest code (16) and the most value bits after it (15).
constexpr int kStepBits = 32;
// The fast path decodes whole blocks while this many bytes lie ahead in the piece: most blocks take
// far fewer, and one that meets the piece's end is decoded again byte by byte. Small enough for the
// 512-byte sectors of a disk scan.
constexpr std::size_t kFastMargin = 128;
// No more than ten blocks make an interleaved MCU.
constexpr unsigned kMaxBlocksPerMcu = 10;

// Rounds the quotient up; for example ceilDiv(17, 8) is 3.
std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) {
    return (a + b - 1) / b;
}

}  // namespace

// The table set is shared by shared_ptr; readTables builds a new set instead of writing this one,
// so clones keep the tables they were made with.
JpegCheck::JpegCheck() : m_tables(std::make_shared<Tables>()) {}

// The nested check is copied deeply, so a clone continues the thumbnail on its own.
JpegCheck::Thumbnail::Thumbnail(const Thumbnail& other)
    : check(other.check ? std::unique_ptr<JpegCheck>(new JpegCheck(*other.check)) : nullptr) {}

JpegCheck::Thumbnail& JpegCheck::Thumbnail::operator=(const Thumbnail& other) {
    if (this != &other) {
        check = other.check ? std::unique_ptr<JpegCheck>(new JpegCheck(*other.check)) : nullptr;
    }
    return *this;
}

JpegCheck::Thumbnail::~Thumbnail() = default;

// A plain member copy: the Huffman tables and the progressive map chunks stay shared until one
// side replaces or writes them.
std::unique_ptr<StructureCheck> JpegCheck::clone() const {
    return std::unique_ptr<StructureCheck>(new JpegCheck(*this));
}

// Any result other than kGoing moves the check to kFinished, so any later byte is reported broken
// at its own offset.
CheckStep JpegCheck::take(const std::uint8_t* data, std::size_t size) {
    const CheckStep step = walk(data, size);
    if (step.kind != CheckStep::kGoing) {
        m_phase = Phase::kFinished;
    }
    return step;
}

// Offsets in the returned step count from data, the start of this piece; kGoing with size means
// every byte was taken.
CheckStep JpegCheck::walk(const std::uint8_t* data, std::size_t size) {
    std::size_t i = 0;
    while (i < size) {
        const std::uint8_t b = data[i];
        switch (m_phase) {
            // The stream must open with FF D8; anything else is broken at the first wrong byte.
            case Phase::kSoi0:
                if (b != 0xFF) {
                    return {CheckStep::kBroken, i};
                }
                m_phase = Phase::kSoi1;
                ++i;
                break;
            case Phase::kSoi1:
                if (b != kSoi) {
                    return {CheckStep::kBroken, i};
                }
                m_phase = Phase::kMarker;
                ++i;
                break;
            // Between segments only a marker may follow, so a stray data byte there is broken.
            case Phase::kMarker:
                if (b != 0xFF) {
                    return {CheckStep::kBroken, i};
                }
                m_phase = Phase::kMarkerCode;
                ++i;
                break;
            case Phase::kMarkerCode: {
                // i moves past the marker code first, so an EOI at piece offsets 10 and 11 ends
                // the file at 12.
                ++i;
                if (b == 0xFF) {
                    break;  // fill bytes before a marker
                }
                const CheckStep step = onMarker(b, i);
                if (step.kind != CheckStep::kGoing) {
                    return step;
                }
                break;
            }
            case Phase::kLength0:
                // A 16-bit big-endian length that counts its own two bytes, so 2 means an empty
                // body.
                m_length = static_cast<std::uint16_t>(b << 8);
                m_phase = Phase::kLength1;
                ++i;
                break;
            case Phase::kLength1: {
                m_length = static_cast<std::uint16_t>(m_length | b);
                ++i;
                if (m_length < 2) {
                    return {CheckStep::kBroken, i};
                }
                m_segmentLeft = m_length - 2u;
                m_segment.clear();
                m_phase = Phase::kSegment;
                // An empty segment ends here, at the piece's end too.
                [[fallthrough]];
            }
            case Phase::kSegment: {
                // A segment may span pieces: only what this piece holds is taken, and
                // m_segmentLeft carries the rest.
                const std::size_t count = std::min<std::size_t>(m_segmentLeft, size - i);
                // Only the segments finishSegment parses are buffered; APPn and COM bodies are
                // passed over.
                if (m_keepSegment) {
                    m_segment.insert(m_segment.end(), data + i, data + i + count);
                }
                std::size_t at = i;
                // On a broken thumbnail, exifBytes moves at to the offending byte's offset in this
                // piece.
                if (m_inExif && !exifBytes(data + i, count, at)) {
                    return {CheckStep::kBroken, at};
                }
                i += count;
                m_segmentLeft -= static_cast<std::uint32_t>(count);
                CheckStep step;
                // finishSegment fills step when it fails, and the walk returns it.
                if (m_segmentLeft == 0 && !finishSegment(step, i)) {
                    return step;
                }
                break;
            }
            case Phase::kEntropy:
                // entropy advances i itself, and on a marker that ends the scan it sets the phase
                // back to kMarkerCode.
                if (!entropy(data, i, size)) {
                    return {CheckStep::kBroken, i};
                }
                break;
            case Phase::kFinished:
                return {CheckStep::kBroken, i};
        }
    }
    return {CheckStep::kGoing, size};
}

// Remembers the marker for finishSegment and chooses whether its segment is kept; every accepted
// marker leads into a segment length.
CheckStep JpegCheck::onMarker(std::uint8_t marker, std::size_t at) {
    m_marker = marker;
    m_keepSegment = false;
    switch (marker) {
        case kEoi:
            // The end: after at least one whole scan.
            return m_scansDone > 0 ? CheckStep{CheckStep::kEnd, at} : CheckStep{CheckStep::kBroken, at};
        case kSofBaseline:
        case kSofExtended:
        case kSofProgressive:
            // A second frame header is broken: the check keeps one frame's components.
            if (m_frameSeen) {
                return {CheckStep::kBroken, at};
            }
            m_keepSegment = true;
            break;
        case kDht:
        case kDqt:
        case kDri:
        case kSos:
            m_keepSegment = true;
            break;
        case 0xC3:  // lossless
        case 0xC5:  // the differential (hierarchical) frames
        case 0xC6:
        case 0xC7:
        case 0xC8:  // reserved for extensions
        case 0xC9:  // arithmetic coding
        case 0xCA:
        case 0xCB:
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
        case 0xDC:  // a height given after the first scan
        case 0xDE:  // hierarchical
        case 0xDF:
            return {CheckStep::kUnsupported, at};
        // Any code not listed, such as a second SOI or a restart marker outside a scan, is broken
        // unless it is APPn or COM.
        default:
            if (!(marker >= kApp0 && marker <= kApp15) && marker != kComment) {
                return {CheckStep::kBroken, at};
            }
            // Only the outer image looks for a thumbnail, and only until one has been checked to
            // its end.
            m_inExif = marker == kApp1 && !m_isThumbnail && !m_thumbnailDone;
            m_headerSeen = 0;
            m_startMatched = 0;
            break;
    }
    m_phase = Phase::kLength0;
    return {CheckStep::kGoing, at};
}

// Matches the Exif header first; after it, looks for a thumbnail's FF D8 FF and feeds the
// following bytes to a nested check. Returns false only when that thumbnail is broken.
bool JpegCheck::exifBytes(const std::uint8_t* data, std::size_t count, std::size_t& at) {
    for (std::size_t i = 0; i < count;) {
        if (m_headerSeen < sizeof kExifHeader) {
            if (data[i] != kExifHeader[m_headerSeen]) {
                m_inExif = false;  // another kind of APP1 segment (XMP)
                return true;
            }
            ++m_headerSeen;
            ++i;
            continue;
        }
        if (m_thumbnail.check) {
            // The nested check gets only this call's share of the segment, so a thumbnail cannot
            // run past the segment.
            const CheckStep step = m_thumbnail.check->take(data + i, count - i);
            if (step.kind == CheckStep::kGoing) {
                return true;
            }
            m_thumbnail.check.reset();
            m_inExif = false;
            if (step.kind == CheckStep::kBroken) {
                // The broken byte's offset in this piece: the i bytes before the thumbnail's piece
                // plus the nested check's own offset.
                at += i + step.offset;
                return false;
            }
            // Its end (what follows up to the segment's end is passed over), or a thumbnail the check
            // cannot judge.
            m_thumbnailDone = step.kind == CheckStep::kEnd;
            return true;
        }
        // The thumbnail starts with FF D8 FF, which may straddle two pieces.
        const std::uint8_t b = data[i++];
        // m_startMatched counts the bytes of FF D8 matched so far; for FF FF D8 FF, the second FF
        // restarts the count at 1, D8 makes it 2, and the last FF starts the check.
        if (m_startMatched == 2 && b == 0xFF) {
            static constexpr std::uint8_t kStart[3] = {0xFF, kSoi, 0xFF};
            m_thumbnail.check.reset(new JpegCheck);
            m_thumbnail.check->m_isThumbnail = true;
            (void)m_thumbnail.check->take(kStart, sizeof kStart);
            m_startMatched = 0;
        } else if (b == 0xFF) {
            m_startMatched = 1;
        } else {
            m_startMatched = m_startMatched == 1 && b == kSoi ? 2 : 0;
        }
    }
    return true;
}

// Parses the kept segment once its last byte has arrived. A failure returns false with step broken
// at the segment's end, or unsupported as readFrame or readScan says.
bool JpegCheck::finishSegment(CheckStep& step, std::size_t at) {
    m_phase = Phase::kMarker;
    if (m_inExif) {
        // A thumbnail still going at the segment's end was no thumbnail: the segment's bytes are
        // passed over as any other segment's.
        m_thumbnail.check.reset();
        m_inExif = false;
    }
    // Each failing parse below returns with this step as it stands.
    step = {CheckStep::kBroken, at};
    switch (m_marker) {
        case kSofBaseline:
        case kSofExtended:
        case kSofProgressive: {
            const CheckStep::Kind kind = readFrame();
            if (kind != CheckStep::kGoing) {
                step.kind = kind;
                return false;
            }
            break;
        }
        case kDht:
            if (!readTables()) {
                return false;
            }
            break;
        case kDqt:
            if (!readQuantTables()) {
                return false;
            }
            break;
        case kDri:
            // A DRI body is exactly two bytes; an interval of 0 turns restart checks off in
            // finishBlock.
            if (m_segment.size() != 2) {
                return false;
            }
            m_restartInterval = static_cast<std::uint16_t>(m_segment[0] << 8 | m_segment[1]);
            break;
        case kSos: {
            const CheckStep::Kind kind = readScan();
            if (kind != CheckStep::kGoing) {
                step.kind = kind;
                return false;
            }
            // The scan header is followed at once by its entropy-coded data.
            m_phase = Phase::kEntropy;
            break;
        }
        default:
            break;
    }
    m_segment.clear();
    // The buffer is released after each segment, so a large segment does not keep its memory for
    // the rest of the file.
    m_segment.shrink_to_fit();
    return true;
}

// Reads the frame header: precision, size, and each component's id, sampling factors and
// quantisation table. It then derives the MCU grid and each component's block counts.
CheckStep::Kind JpegCheck::readFrame() {
    const std::vector<std::uint8_t>& s = m_segment;
    if (s.size() < 6) {
        return CheckStep::kBroken;
    }
    m_precision = s[0];
    const auto height = static_cast<std::uint32_t>(s[1] << 8 | s[2]);
    const auto width = static_cast<std::uint32_t>(s[3] << 8 | s[4]);
    const unsigned count = s[5];
    const bool baseline = m_marker == kSofBaseline;
    // Baseline frames must be 8-bit; extended and progressive frames may also be 12-bit. The body
    // must be exactly six bytes plus three per component.
    if ((m_precision != 8 && (baseline || m_precision != 12)) || width == 0 || count == 0 || count > 4 ||
        s.size() != 6 + 3 * std::size_t{count}) {
        return CheckStep::kBroken;
    }
    // A height of 0 means the height is given after the first scan, which is reported as
    // unsupported.
    if (height == 0 || std::uint64_t{width} * height > kMaxPixels) {
        return CheckStep::kUnsupported;  // the height comes after the first scan, or too many pixels
    }
    m_progressive = m_marker == kSofProgressive;
    m_componentCount = static_cast<std::uint8_t>(count);
    m_hMax = m_vMax = 1;
    for (unsigned c = 0; c < count; ++c) {
        Component& component = m_components[c];
        component.id = s[6 + 3 * c];
        component.h = static_cast<std::uint8_t>(s[7 + 3 * c] >> 4);
        component.v = static_cast<std::uint8_t>(s[7 + 3 * c] & 15);
        // Sampling factors must be 1 to 4, the quantisation table 0 to 3, and ids may not repeat.
        if (component.h < 1 || component.h > 4 || component.v < 1 || component.v > 4 || s[8 + 3 * c] > 3) {
            return CheckStep::kBroken;
        }
        for (unsigned other = 0; other < c; ++other) {
            if (m_components[other].id == component.id) {
                return CheckStep::kBroken;
            }
        }
        m_hMax = std::max(m_hMax, component.h);
        m_vMax = std::max(m_vMax, component.v);
    }
    // For 4:2:0 at 100 by 75 pixels (Y 2x2, Cb and Cr 1x1), hMax and vMax are 2, giving 7 by 5
    // MCUs. Y has 13 by 10 blocks and Cb and Cr have 7 by 5 each.
    m_mcusWide = ceilDiv(width, 8u * m_hMax);
    m_mcusHigh = ceilDiv(height, 8u * m_vMax);
    std::uint64_t blocks = 0;
    for (unsigned c = 0; c < count; ++c) {
        Component& component = m_components[c];
        component.blocksWide = ceilDiv(ceilDiv(width * component.h, m_hMax), 8);
        component.blocksHigh = ceilDiv(ceilDiv(height * component.v, m_vMax), 8);
        // The components' blocks lie one after another in the map: in that example Y holds 0 to
        // 129 and Cb starts at 130.
        component.firstBlock = blocks;
        blocks += std::uint64_t{component.blocksWide} * component.blocksHigh;
    }
    if (m_progressive) {
        // One 64-bit word per block, with bit k set once coefficient k has become non-zero. Every
        // chunk starts as the one shared zero chunk, and markNonZero copies a chunk before its
        // first write.
        m_map.assign((blocks + kChunkBlocks - 1) / kChunkBlocks, nullptr);
        const auto zeros = std::make_shared<MapChunk>();
        zeros->fill(0);
        std::fill(m_map.begin(), m_map.end(), zeros);
    }
    m_frameSeen = true;
    return CheckStep::kGoing;
}

// Reads one or more Huffman tables into a copy of the current set, so a segment that fails leaves
// m_tables as it was. Each table is a class and id byte, 16 code counts, then the symbols.
bool JpegCheck::readTables() {
    auto tables = std::make_shared<Tables>(*m_tables);
    const std::vector<std::uint8_t>& s = m_segment;
    std::size_t p = 0;
    while (p < s.size()) {
        const unsigned tableClass = s[p] >> 4;
        const unsigned id = s[p] & 15;
        if (tableClass > 1 || id > 3 || s.size() - p < 17) {
            return false;
        }
        std::array<std::uint8_t, 17> counts{};
        unsigned total = 0;
        for (unsigned length = 1; length <= 16; ++length) {
            counts[length] = s[p + length];
            total += counts[length];
        }
        p += 17;
        // A table needs 1 to 256 symbols, all inside the segment.
        if (total == 0 || total > 256 || s.size() - p < total) {
            return false;
        }
        HuffTable& table = tableClass == 0 ? tables->dc[id] : tables->ac[id];
        // Redefining an id replaces the table wholly.
        table = HuffTable{};
        std::copy_n(s.begin() + static_cast<std::ptrdiff_t>(p), total, table.symbols.begin());
        p += total;
        // Canonical codes: each length's codes follow the previous length's, doubled.
        std::int32_t code = 0;
        std::int32_t index = 0;
        for (int length = 1; length <= 16; ++length) {
            table.valueOffset[length] = index - code;
            for (unsigned n = 0; n < counts[length]; ++n, ++code, ++index) {
                if (code >= (1 << length)) {
                    return false;  // more codes than the length has room for
                }
                // A code of length L fills 2^(kFastBits - L) entries, each holding the length in
                // the high byte and the symbol in the low byte. An entry is never 0 for a real
                // code, so 0 means a longer code.
                if (length <= HuffTable::kFastBits) {
                    const int spread = HuffTable::kFastBits - length;
                    for (int fill = 0; fill < (1 << spread); ++fill) {
                        table.fast[static_cast<std::size_t>((code << spread) | fill)] =
                            static_cast<std::uint16_t>(length << 8 |
                                                       table.symbols[static_cast<std::size_t>(index)]);
                    }
                }
            }
            table.maxCode[length] = counts[length] != 0 ? code - 1 : -1;
            code <<= 1;
        }
        (tableClass == 0 ? tables->dcDefined : tables->acDefined)[id] = true;
    }
    m_tables = std::move(tables);
    return true;
}

// Checks only the layout of the quantisation tables: 64 bytes for 8-bit precision and 128 for
// 16-bit, with id 0 to 3. The values are not kept.
bool JpegCheck::readQuantTables() const {
    std::size_t p = 0;
    while (p < m_segment.size()) {
        const unsigned precision = m_segment[p] >> 4;
        const unsigned id = m_segment[p] & 15;
        const std::size_t bytes = precision == 0 ? 64 : 128;
        if (precision > 1 || id > 3 || m_segment.size() - p - 1 < bytes) {
            return false;
        }
        p += 1 + bytes;
    }
    return true;
}

// Reads a scan header after the frame: the scan's components, their table selectors, the spectral
// band Ss to Se and the approximation bits. Sets up the MCU layout and the per-scan decoding
// state.
CheckStep::Kind JpegCheck::readScan() {
    const std::vector<std::uint8_t>& s = m_segment;
    if (!m_frameSeen || s.empty()) {
        return CheckStep::kBroken;
    }
    const unsigned count = s[0];
    // A scan names 1 to the frame's number of components, and its body is exactly 4 bytes plus 2
    // per component.
    if (count == 0 || count > m_componentCount || s.size() != 4 + 2 * std::size_t{count}) {
        return CheckStep::kBroken;
    }
    for (unsigned c = 0; c < count; ++c) {
        const std::uint8_t id = s[1 + 2 * c];
        unsigned index = 0;
        while (index < m_componentCount && m_components[index].id != id) {
            ++index;
        }
        if (index == m_componentCount) {
            return CheckStep::kBroken;
        }
        m_scanComponents[c] = static_cast<std::uint8_t>(index);
        m_dcTableOf[c] = static_cast<std::uint8_t>(s[2 + 2 * c] >> 4);
        m_acTableOf[c] = static_cast<std::uint8_t>(s[2 + 2 * c] & 15);
        if (m_dcTableOf[c] > 3 || m_acTableOf[c] > 3) {
            return CheckStep::kBroken;
        }
    }
    m_ss = s[1 + 2 * count];
    m_se = s[2 + 2 * count];
    const unsigned ah = s[3 + 2 * count] >> 4;
    const unsigned al = s[3 + 2 * count] & 15;
    // A sequential scan covers the whole band 0 to 63 in one pass. In a progressive one, a DC scan
    // has Se = 0, and an AC scan has one component and a band within 1 to 63.
    if (!m_progressive) {
        if (m_ss != 0 || m_se != 63 || ah != 0 || al != 0) {
            return CheckStep::kBroken;
        }
        m_scanKind = ScanKind::kSequential;
    } else if (m_ss == 0) {
        if (m_se != 0 || al > 13 || ah > 13) {
            return CheckStep::kBroken;
        }
        m_scanKind = ah == 0 ? ScanKind::kDcFirst : ScanKind::kDcRefine;
    } else {
        if (count != 1 || m_se < m_ss || m_se > 63 || al > 13 || ah > 13) {
            return CheckStep::kBroken;
        }
        m_scanKind = ah == 0 ? ScanKind::kAcFirst : ScanKind::kAcRefine;
    }
    for (unsigned c = 0; c < count; ++c) {
        // DC refinement reads raw bits and needs no table; AC tables are needed by sequential
        // scans and by every progressive scan with Ss above 0.
        const bool needsDc = m_scanKind == ScanKind::kSequential || m_scanKind == ScanKind::kDcFirst;
        const bool needsAc = m_scanKind == ScanKind::kSequential || m_ss != 0;
        if ((needsDc && !m_tables->dcDefined[m_dcTableOf[c]]) ||
            (needsAc && !m_tables->acDefined[m_acTableOf[c]])) {
            return CheckStep::kBroken;
        }
    }
    // A one-component scan is not interleaved: one block per MCU, and the MCU count is the
    // component's own block count rather than the MCU grid.
    if (count == 1) {
        const Component& component = m_components[m_scanComponents[0]];
        m_blocksPerMcu = 1;
        m_mcuBlocks[0] = 0;
        m_scanMcus = std::uint64_t{component.blocksWide} * component.blocksHigh;
    } else {
        // Interleaved MCUs list each component's h times v blocks in scan order; for 4:2:0 Y, Cb,
        // Cr that is 0,0,0,0,1,2, six blocks.
        m_blocksPerMcu = 0;
        for (unsigned c = 0; c < count; ++c) {
            const Component& component = m_components[m_scanComponents[c]];
            const unsigned blocks = unsigned{component.h} * component.v;
            if (m_blocksPerMcu + blocks > kMaxBlocksPerMcu) {
                return CheckStep::kBroken;
            }
            for (unsigned b = 0; b < blocks; ++b) {
                m_mcuBlocks[m_blocksPerMcu++] = static_cast<std::uint8_t>(c);
            }
        }
        m_scanMcus = std::uint64_t{m_mcusWide} * m_mcusHigh;
    }
    // Decoding starts afresh for each scan: empty bit buffer, first MCU, restart number 0.
    m_bits = 0;
    m_count = 0;
    m_pendingFF = false;
    m_mcusDone = 0;
    m_intervalDone = 0;
    m_nextRestart = 0;
    m_blockInMcu = 0;
    m_eobRun = 0;
    m_scanComplete = m_scanMcus == 0;
    m_awaitRestart = false;
    startBlock();
    return CheckStep::kGoing;
}

// Takes the scan's entropy-coded bytes. FF 00 is a data byte FF, FF FF is fill, FF D0 to D7 is a
// restart, and any other marker ends the scan. m_pendingFF carries a trailing 0xFF over to the
// next piece.
bool JpegCheck::entropy(const std::uint8_t* data, std::size_t& i, std::size_t size) {
    while (i < size) {
        // The fast path is used only at a block's start, with nothing pending and more than
        // kFastMargin bytes ahead.
        if (!m_pendingFF && m_blockPhase == BlockPhase::kStart && !m_scanComplete && !m_awaitRestart &&
            size - i > kFastMargin) {
            if (!fastBlocks(data, i, size)) {
                return false;
            }
            if (i >= size) {
                break;
            }
        }
        const std::uint8_t b = data[i];
        if (m_pendingFF) {
            if (b == 0x00) {
                m_pendingFF = false;
                ++i;
                if (!appendByte(0xFF)) {
                    return false;
                }
            } else if (b == 0xFF) {
                ++i;  // fill
            } else if (b >= kRst0 && b <= kRst7) {
                m_pendingFF = false;
                // The interval's last MCUs may still sit in the bits buffered.
                if (!flush() || !m_awaitRestart || m_count >= 8 || b - kRst0 != m_nextRestart) {
                    return false;
                }
                ++i;
                m_bits = 0;
                m_count = 0;
                m_eobRun = 0;
                m_intervalDone = 0;
                m_awaitRestart = false;
                m_nextRestart = static_cast<std::uint8_t>((m_nextRestart + 1) & 7);
                startBlock();
            } else {
                // Any other marker ends the scan, which must then be whole, with less than a byte of
                // padding left.
                m_pendingFF = false;
                // i is left on the marker code, so walk reads it in kMarkerCode like any other
                // marker.
                if (!flush() || !m_scanComplete || m_count >= 8) {
                    return false;
                }
                ++m_scansDone;
                m_phase = Phase::kMarkerCode;
                return true;  // the marker code is read as any other
            }
        } else if (b == 0xFF) {
            m_pendingFF = true;
            ++i;
        } else {
            ++i;
            if (!appendByte(b)) {
                return false;
            }
        }
    }
    return true;
}

// Decodes whole blocks of sequential, DC first and AC first scans without working out coefficient
// values: magnitude bits are only counted off. Each block starts from a snapshot that is restored
// if the block meets a marker or the end of the piece.
bool JpegCheck::fastBlocks(const std::uint8_t* data, std::size_t& i, std::size_t size) {
    if (m_scanKind == ScanKind::kAcRefine || m_scanKind == ScanKind::kDcRefine) {
        return true;
    }
    const int dcLimit = m_precision == 8 ? 11 : 15;
    const int acLimit = m_precision == 8 ? 10 : 14;
    // Stopping one byte short means data[at + 1] is always inside the piece when an 0xFF is
    // judged.
    const std::size_t limit = size - 1;  // a 0xFF byte is judged with the byte after it
    // The bit buffer and the position are kept in locals here: the piece's bytes may alias the
    // members, which would otherwise be stored and loaded again at every step.
    std::uint64_t bits = m_bits;
    int count = m_count;
    std::size_t at = i;
    const auto save = [&] {
        m_bits = bits;
        m_count = count;
        i = at;
    };
    for (;;) {
        // A block at a time: one that meets a marker or the piece's end is left to the byte-wise
        // path, from where it began.
        const std::size_t savedAt = at;
        const std::uint64_t savedBits = bits;
        const int savedCount = count;
        bool stop = false;
        const auto refill = [&] {
            // Keeps between 57 and 64 bits buffered; the bits shifted out of the 64-bit word have
            // already been consumed.
            while (count <= 56) {
                if (at >= limit) {
                    stop = true;
                    return;
                }
                const std::uint8_t b = data[at];
                if (b == 0xFF) {
                    // FF followed by anything but 00 is a marker, which the byte-wise path
                    // handles.
                    if (data[at + 1] != 0x00) {
                        stop = true;
                        return;
                    }
                    at += 2;
                } else {
                    ++at;
                }
                bits = (bits << 8) | b;
                count += 8;
            }
        };
        const auto symbolOf = [&](const HuffTable& table, int& symbol) {
            // The refills keep at least kStepBits buffered before each symbol, so the top 16
            // unconsumed bits are real data.
            const auto peek = static_cast<std::uint32_t>(bits >> (count - 16)) & 0xFFFF;
            const std::uint16_t fast = table.fast[peek >> (16 - HuffTable::kFastBits)];
            int length = fast >> 8;
            if (fast != 0) {
                symbol = fast & 0xFF;
            } else if (!slowSymbol(table, peek, length, symbol)) {
                return false;
            }
            count -= length;
            return true;
        };
        bool ok = true;
        refill();
        if (stop) {
            bits = savedBits;
            count = savedCount;
            at = savedAt;
            save();
            return true;
        }
        int symbol = 0;
        switch (m_scanKind) {
            case ScanKind::kSequential: {
                const HuffTable& ac = acTable();
                // The DC symbol is the number of magnitude bits that follow, at most 11 for 8-bit
                // and 15 for 12-bit samples.
                ok = symbolOf(dcTable(), symbol) && symbol <= dcLimit;
                count -= symbol;
                for (int k = 1; ok && k < 64;) {
                    if (count < kStepBits) {
                        refill();
                        if (stop) {
                            break;
                        }
                    }
                    ok = symbolOf(ac, symbol);
                    const int run = symbol >> 4;
                    const int magnitude = symbol & 15;
                    // With magnitude 0, run 15 skips 16 zero coefficients and run 0 ends the
                    // block; any other run is invalid in a sequential scan.
                    if (magnitude == 0) {
                        if (run != 15) {
                            ok = ok && run == 0;
                            break;
                        }
                        k += 16;
                        ok = ok && k <= 63;
                    } else {
                        k += run;
                        ok = ok && k <= 63 && magnitude <= acLimit;
                        count -= magnitude;
                        ++k;
                    }
                }
                break;
            }
            case ScanKind::kDcFirst:
                ok = symbolOf(dcTable(), symbol) && symbol <= dcLimit;
                count -= symbol;
                break;
            case ScanKind::kAcFirst:
                // A block inside an EOB run has no coded bits.
                if (m_eobRun > 0) {
                    --m_eobRun;
                    break;
                }
                for (int k = m_ss; ok && k <= m_se;) {
                    if (count < kStepBits) {
                        refill();
                        if (stop) {
                            break;
                        }
                    }
                    ok = symbolOf(acTable(), symbol);
                    const int run = symbol >> 4;
                    const int magnitude = symbol & 15;
                    if (magnitude == 0) {
                        if (run < 15) {
                            // With run 2 and extra bits 1, the EOB run covers 4 + 1 = 5 blocks;
                            // this one ends here, so 4 more are left.
                            const std::uint32_t extra =
                                run == 0
                                    ? 0
                                    : static_cast<std::uint32_t>(bits >> (count - run)) & ((1u << run) - 1);
                            count -= run;
                            m_eobRun = (1u << run) + extra - 1;
                            break;
                        }
                        k += 16;
                        ok = ok && k <= m_se + 1;
                    } else {
                        k += run;
                        ok = ok && k <= m_se && magnitude <= acLimit;
                        count -= magnitude;
                        if (ok) {
                            // Marks coefficient k for later refinement scans, which read a
                            // correction bit for it.
                            markNonZero(k);
                        }
                        ++k;
                    }
                }
                break;
            default:
                save();
                return true;
        }
        if (stop) {
            // The block's marks of non-zero coefficients are set again when it is decoded anew.
            bits = savedBits;
            count = savedCount;
            at = savedAt;
            save();
            return true;
        }
        // An unknown code, an invalid run or size, or a negative count means the data is broken.
        if (!ok || count < 0) {
            save();
            return false;
        }
        save();
        finishBlock();
        // Returns at a scan's or interval's end, so the marker is handled byte-wise, and also once
        // the margin is used up.
        if (m_scanComplete || m_awaitRestart || size - at <= kFastMargin) {
            return true;
        }
    }
}

// Decodes codes longer than kFastBits by canonical order: the first length whose maxCode is not
// below the code's top bits gives it. valueOffset then turns the code into a symbol index; lengths
// with no codes have maxCode -1.
bool JpegCheck::slowSymbol(const HuffTable& table, std::uint32_t peek, int& length, int& symbol) {
    for (length = HuffTable::kFastBits + 1; length <= 16; ++length) {
        const auto code = static_cast<std::int32_t>(peek >> (16 - length));
        if (code <= table.maxCode[static_cast<std::size_t>(length)]) {
            const std::int32_t index = code + table.valueOffset[static_cast<std::size_t>(length)];
            if (index < 0 || index > 255) {
                return false;
            }
            symbol = table.symbols[static_cast<std::size_t>(index)];
            return true;
        }
    }
    return false;  // no such code
}

// Data bytes must stop once the scan or interval is done, since only a marker may follow.
bool JpegCheck::appendByte(std::uint8_t b) {
    if (m_scanComplete || m_awaitRestart) {
        return false;  // a byte of data past the scan's last block or the interval's last MCU
    }
    // The fast path may leave up to 64 bits buffered: room for eight more first.
    if (m_count > 56 && (!decodeBuffered() || m_scanComplete || m_awaitRestart)) {
        return false;
    }
    m_bits = (m_bits << 8) | b;
    m_count += 8;
    return decodeBuffered();
}

// Decodes only while at least kStepBits are buffered, so each step but refinement has all its
// bits. Refinement steps stop with kNeedBits and resume from their saved phase.
bool JpegCheck::decodeBuffered() {
    while (m_count >= kStepBits && !m_scanComplete && !m_awaitRestart) {
        if (primitive(false) == Primitive::kError) {
            return false;
        }
    }
    return true;
}

// At a marker, decodes what remains of the interval or scan from the buffered bits alone;
// kNeedBits counts as failure here.
bool JpegCheck::flush() {
    while (!m_scanComplete && !m_awaitRestart) {
        if (primitive(true) != Primitive::kDone) {
            return false;
        }
    }
    return true;
}

// Example: with 5 bits buffered, they are shifted up 11 places and the low 11 bits are set to
// ones. decodeSymbol then rejects a code longer than the 5 real bits.
std::uint32_t JpegCheck::peek16() const {
    if (m_count >= 16) {
        return static_cast<std::uint32_t>(m_bits >> (m_count - 16)) & 0xFFFF;
    }
    // Short of bits before a marker: the padding is ones.
    const int missing = 16 - m_count;
    return static_cast<std::uint32_t>(((m_bits << missing) | ((1u << missing) - 1)) & 0xFFFF);
}

bool JpegCheck::decodeSymbol(const HuffTable& table, int& symbol) {
    const std::uint32_t peek = peek16();
    const std::uint16_t fast = table.fast[peek >> (16 - HuffTable::kFastBits)];
    int length = fast >> 8;
    if (fast != 0) {
        symbol = fast & 0xFF;
    } else if (!slowSymbol(table, peek, length, symbol)) {
        return false;
    }
    if (length > m_count) {
        return false;
    }
    m_count -= length;
    return true;
}

bool JpegCheck::getBits(int count, std::uint32_t& value) {
    if (count > m_count) {
        return false;
    }
    // A count of 0 yields 0 without shifting, which would be undefined when all 64 bits are
    // buffered.
    value = count == 0 ? 0 : static_cast<std::uint32_t>(m_bits >> (m_count - count)) & ((1u << count) - 1);
    m_count -= count;
    return true;
}

const JpegCheck::HuffTable& JpegCheck::dcTable() const {
    // m_block is the scan position of the current block's component, which indexes the scan's
    // table selectors.
    return m_tables->dc[m_dcTableOf[m_block]];
}

const JpegCheck::HuffTable& JpegCheck::acTable() const {
    return m_tables->ac[m_acTableOf[m_block]];
}

std::uint64_t JpegCheck::blockWord() const {
    // Used only in one-component scans, where each MCU is one block, so the block is the
    // component's first block plus the MCUs done.
    const std::uint64_t block = m_components[m_scanComponents[0]].firstBlock + m_mcusDone;
    return (*m_map[block / kChunkBlocks])[block % kChunkBlocks];
}

void JpegCheck::markNonZero(int k) {
    const std::uint64_t block = m_components[m_scanComponents[0]].firstBlock + m_mcusDone;
    std::shared_ptr<MapChunk>& chunk = m_map[block / kChunkBlocks];
    // Copy on write: a chunk also held by a clone, or still the shared zero chunk, is copied
    // before it is changed.
    if (chunk.use_count() > 1) {
        chunk = std::make_shared<MapChunk>(*chunk);  // shared with a copy of the check: write our own
    }
    (*chunk)[block % kChunkBlocks] |= std::uint64_t{1} << k;
}

void JpegCheck::startBlock() {
    m_block = m_mcuBlocks[m_blockInMcu];
    // The band starts at Ss, 0 for sequential and DC scans.
    m_k = m_ss;
    m_blockPhase = BlockPhase::kStart;
}

void JpegCheck::finishBlock() {
    // After an MCU's last block, the scan may be complete, or the interval may be full and a
    // restart marker awaited. No restart is awaited after the scan's last MCU.
    if (++m_blockInMcu == m_blocksPerMcu) {
        m_blockInMcu = 0;
        ++m_mcusDone;
        ++m_intervalDone;
        if (m_mcusDone == m_scanMcus) {
            m_scanComplete = true;
            return;
        }
        if (m_restartInterval != 0 && m_intervalDone == m_restartInterval) {
            m_awaitRestart = true;
        }
    }
    startBlock();
}

// Performs one decoding step: a symbol with its extra bits, a whole DC block, or an EOB-run block.
// With flush set, bits that run short make kError instead of kNeedBits.
JpegCheck::Primitive JpegCheck::primitive(bool flush) {
    const int dcLimit = m_precision == 8 ? 11 : 15;
    const int acLimit = m_precision == 8 ? 10 : 14;
    const auto need = [&](bool ok) {
        return ok ? Primitive::kDone : (flush ? Primitive::kError : Primitive::kNeedBits);
    };
    int symbol = 0;
    std::uint32_t value = 0;
    switch (m_scanKind) {
        case ScanKind::kSequential:
            if (m_blockPhase == BlockPhase::kStart) {
                if (!decodeSymbol(dcTable(), symbol) || symbol > dcLimit || !getBits(symbol, value)) {
                    return Primitive::kError;
                }
                m_blockPhase = BlockPhase::kAc;
                m_k = 1;
                return Primitive::kDone;
            }
            if (!decodeSymbol(acTable(), symbol)) {
                return Primitive::kError;
            } else {
                const int run = symbol >> 4;
                const int bits = symbol & 15;
                if (bits == 0) {
                    if (run == 15) {
                        m_k += 16;
                        if (m_k > 63) {
                            return Primitive::kError;
                        }
                        return Primitive::kDone;
                    }
                    if (run != 0) {
                        return Primitive::kError;
                    }
                    finishBlock();
                    return Primitive::kDone;
                }
                m_k += run;
                if (m_k > 63 || bits > acLimit || !getBits(bits, value)) {
                    return Primitive::kError;
                }
                // A block whose coefficient 63 was coded ends without an EOB.
                if (++m_k == 64) {
                    finishBlock();
                }
            }
            return Primitive::kDone;
        case ScanKind::kDcFirst:
            if (!decodeSymbol(dcTable(), symbol) || symbol > dcLimit || !getBits(symbol, value)) {
                return Primitive::kError;
            }
            finishBlock();
            return Primitive::kDone;
        case ScanKind::kDcRefine:
            // DC refinement is one raw bit per block.
            if (!getBits(1, value)) {
                return Primitive::kError;
            }
            finishBlock();
            return Primitive::kDone;
        case ScanKind::kAcFirst: {
            if (m_eobRun > 0) {
                --m_eobRun;
                finishBlock();
                return Primitive::kDone;
            }
            if (!decodeSymbol(acTable(), symbol)) {
                return Primitive::kError;
            }
            const int run = symbol >> 4;
            const int bits = symbol & 15;
            if (bits == 0) {
                if (run < 15) {
                    if (!getBits(run, value)) {
                        return Primitive::kError;
                    }
                    m_eobRun = (1u << run) + value - 1;  // this block's end, then as many more
                    finishBlock();
                    return Primitive::kDone;
                }
                m_k += 16;
                // A run of 16 zeros may end just past the band, which ends the block.
                if (m_k > m_se + 1) {
                    return Primitive::kError;
                }
            } else {
                m_k += run;
                if (m_k > m_se || bits > acLimit || !getBits(bits, value)) {
                    return Primitive::kError;
                }
                markNonZero(m_k);
                ++m_k;
            }
            if (m_k > m_se) {
                finishBlock();
            } else {
                m_blockPhase = BlockPhase::kAc;  // inside the block
            }
            return Primitive::kDone;
        }
        case ScanKind::kAcRefine:
            break;
    }

    // Refinement of AC coefficients: new coefficients of magnitude one, and one correction bit for
    // every coefficient an earlier scan made non-zero that the walk passes.
    if (m_blockPhase == BlockPhase::kStart) {
        // A block inside an EOB run has no symbols, only correction bits.
        m_blockPhase = m_eobRun > 0 ? BlockPhase::kRefineEob : BlockPhase::kRefineSymbol;
    }
    for (;;) {
        switch (m_blockPhase) {
            case BlockPhase::kRefineSymbol: {
                if (m_k > m_se) {
                    finishBlock();
                    return Primitive::kDone;
                }
                // Without flush, a symbol waits for kStepBits buffered bits, so it and its bits
                // are not split.
                if (!flush && m_count < kStepBits) {
                    return Primitive::kNeedBits;
                }
                if (!decodeSymbol(acTable(), symbol)) {
                    return Primitive::kError;
                }
                const int run = symbol >> 4;
                const int bits = symbol & 15;
                if (bits > 1) {
                    return Primitive::kError;
                }
                if (bits == 0 && run < 15) {
                    if (!getBits(run, value)) {
                        return Primitive::kError;
                    }
                    // Unlike in first scans, this run includes the current block; kRefineEob
                    // subtracts it when the block ends.
                    m_eobRun = (1u << run) + value;
                    m_blockPhase = BlockPhase::kRefineEob;
                    break;
                }
                if (bits == 1 && !getBits(1, value)) {
                    return Primitive::kError;
                }
                // m_skip counts the still-zero coefficients to pass before the one the symbol is
                // about.
                m_skip = run;
                m_newNonZero = bits == 1;
                m_blockPhase = BlockPhase::kRefineAdvance;
                break;
            }
            case BlockPhase::kRefineAdvance: {
                const std::uint64_t word = blockWord();
                while (m_k <= m_se) {
                    // Coefficients already non-zero take one correction bit each and do not count
                    // toward the run.
                    if ((word >> m_k & 1) != 0) {
                        if (!getBits(1, value)) {
                            return need(false);
                        }
                    } else if (m_skip == 0) {
                        break;  // the coefficient the symbol was about
                    } else {
                        --m_skip;
                    }
                    ++m_k;
                }
                if (m_k > m_se) {
                    return Primitive::kError;  // the band ended before the symbol's coefficient
                }
                if (m_newNonZero) {
                    markNonZero(m_k);
                }
                ++m_k;
                m_blockPhase = BlockPhase::kRefineSymbol;
                break;
            }
            case BlockPhase::kRefineEob: {
                // One correction bit for each coefficient left in the band that is already non-zero:
                // taken at once when buffered, else one by one (the walk may stop for more bits).
                const std::uint64_t word = blockWord();
                if (m_k <= m_se) {
                    const std::uint64_t upTo =
                        m_se == 63 ? ~std::uint64_t{0} : (std::uint64_t{1} << (m_se + 1)) - 1;
                    // For m_k 5 and m_se 10, upTo is 0x7FF and the mask keeps bits 5 to 10; each
                    // set bit there costs one bit.
                    const int needed = std::popcount(word & (upTo >> m_k << m_k));
                    if (needed <= m_count) {
                        m_count -= needed;
                        m_k = m_se + 1;
                    }
                }
                while (m_k <= m_se) {
                    if ((word >> m_k & 1) != 0 && !getBits(1, value)) {
                        return need(false);
                    }
                    ++m_k;
                }
                --m_eobRun;
                finishBlock();
                return Primitive::kDone;
            }
            default:
                return Primitive::kError;
        }
    }
}

}  // namespace filters
