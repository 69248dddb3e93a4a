#pragma once
// The common walk of formats built from records whose headers give their lengths (PNG chunks, ISO
// media boxes, Ogg pages, RIFF chunks, ...). A subclass recognises the start of a file at a unit's
// first byte and reads one record header at a time; the walk jumps from header to header across
// units, so the bytes between headers are never looked at.
//
// Each step at a header either moves to the next header, or gives the file's end (an end chunk or a
// size field covering the whole file), or finds no record of the format. Ends:
// - a known end is recorded once the units up to it were fed (rating 3, 2 if one was not read);
// - a header that is no record, or lies in a unit not read, ends the file after the last whole
//   record: cleanly (rating 3) for formats with no end record once what a whole file needs was seen
//   (endsAtLastRecord), otherwise as a truncated file (rating 2);
// - the next file of the type starting at a unit's first byte cuts the open one there (rating 2),
//   unless its last record ended exactly at that unit's start and it ends at its last record;
// - the size limit ends it at the limit (rating 2);
// - at the end of the scan a file whose last record ended exactly at the end of the last unit and
//   that ends at its last record is recorded; any other open file is not.
//
// A step reads at most the unit it is fed and the unit after it: the header's offset is below the
// unit size, and every header a subclass reads is shorter than the smallest unit (512 bytes).

#include <span>
#include <string_view>

#include "engine/filters/type_filter.h"

class CStructureWalk : public CTypeFilter {
public:
    void Reset() final;
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) final;
    void EndOfScan() final;
    [[nodiscard]] const FoundFileList& GetResults() const final {
        return isEnabled() ? m_results : emptyResults();
    }

protected:
    // prefix: bytes (1 to 4) every file of the type has at prefixOffset (at most 4) from its start;
    // units without them are passed over without asking isStart().
    CStructureWalk(std::uint64_t maxSize, std::string_view prefix, std::size_t prefixOffset = 0);

    struct Step {
        enum Kind : std::uint8_t { kNext, kEnd, kStop };
        Kind kind = kStop;
        // kNext: bytes from this header to the next; kEnd: bytes from this header to the file's end;
        // kStop: the file's size when the subclass knows better than "up to this header" (0: it does
        // not).
        std::uint64_t length = 0;
    };
    static Step next(std::uint64_t length) { return {Step::kNext, length}; }
    static Step end(std::uint64_t length) { return {Step::kEnd, length}; }
    static Step stop(std::uint64_t size = 0) { return {Step::kStop, size}; }

    // Whether a file of the type starts at the first byte of head (the unit and the unit after it).
    // Looks only; begin() sets the walk up afterwards.
    [[nodiscard]] virtual bool isStart(std::span<const std::uint8_t> head) const = 0;
    // Prepares the walk of a file starting in head; returns the offset of its first record header
    // (0 to read the start itself as the first record).
    virtual std::uint64_t begin(std::span<const std::uint8_t> head) = 0;
    // Reads the record header at bytes[at] (at < half of bytes.size()); fileOffset is its offset in
    // the file.
    virtual Step step(std::span<const std::uint8_t> bytes, std::size_t at, std::uint64_t fileOffset) = 0;
    // Formats whose files repeat their start record (MPEG packs): whether a start at a unit's first
    // byte where the open file's next record was due continues that file.
    [[nodiscard]] virtual bool continuesWith(std::span<const std::uint8_t> head) const {
        (void)head;
        return false;
    }
    // Formats with no end record: whether the records walked so far make a whole file.
    [[nodiscard]] virtual bool endsAtLastRecord() const { return false; }
    // The open file's own extension, when it differs from the filter's (null otherwise).
    [[nodiscard]] virtual const char* fileExtension() const { return nullptr; }
    // The file's bytes [from, to) of this unit (fileOffset: the file's offset of data[from]), for a
    // format that checks a running sum; fed in file order, each byte once, before the header at `to`
    // is read. Unread units are not passed.
    virtual void take(const std::uint8_t* data, std::size_t from, std::size_t to, std::uint64_t fileOffset) {
        (void)data, (void)from, (void)to, (void)fileOffset;
    }
    // Whether a file whose end is known and reached holds up (a running sum matched); true by default.
    [[nodiscard]] virtual bool endHoldsUp() { return true; }
    // Whether take() is wanted: most formats do without, and the walk then skips the call.
    bool m_wantsBytes = false;

private:
    void record(std::uint64_t size, std::uint8_t rating);
    // The walk met a header that is no record (stopSize: the subclass's size, or 0).
    void stopAt(std::uint64_t stopSize);

    FoundFileList m_results;
    std::uint64_t m_maxSize;
    bool m_endKnown = false;
    std::uint64_t m_start = 0;
    std::uint64_t m_first = 0;    // file offset of the first record header
    std::uint64_t m_pos = 0;      // file offset of the unit being fed
    std::uint64_t m_next = 0;     // file offset of the next record header
    std::uint64_t m_endSize = 0;  // the file's size once known
    std::uint8_t m_rating = kRatingGood;
};
