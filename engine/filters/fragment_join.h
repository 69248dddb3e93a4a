#pragma once
// Gap carving of files cut in two: a picture or archive whose first piece ends at a unit boundary and
// whose second piece starts at a later unit, with other data between them (a photo written around
// other files on a nearly full card, an archive on a fragmented drive).
//
// The joiner rides along the deep scan, fed the same units in the same order as the filters. For each
// file that starts at a unit (JPEG, PNG, the ZIP family) it follows the file's structure through the
// consecutive units with a StructureCheck. A file that ends where its structure says is whole and
// left alone. Where the structure breaks (or a unit is not read), the check's states at the last few
// unit boundaries before the break are kept as the possible ends of a first piece, with a few older
// ones where the units stopped looking like the file's data (text or zeros after a JPEG's first piece
// decode as Huffman codes for a long way, so its break shows up late). Each unit within a bounded gap
// after such an end is tried as the start of the second piece from it: the units between the end and
// the break again from a window of recent units the joiner keeps, the later ones as the scan feeds
// them. A try that holds through its first unit is followed on through the units after it. A join is
// found when the structure holds across it and through to the file's end. The deep scan then picks,
// for each file, the join whose second piece takes the fewest units other found files claim.
//
// A second piece is not tried at a unit that plainly is something else: one another file's walk has
// taken as its own, or (for a JPEG) one whose bytes do not look like entropy-coded data, or (for the
// others) one byte repeated through the unit.
//
// Joins fall on the joiner's unit: every unit of a volume (a cluster), every unitsPerJoin units of a
// disk (a step of the deep scan). Everything is bounded: the gap, the boundaries tried, the tries
// followed at once, the searches open at once, and the bytes the checks of a search and of the whole
// scan may read beyond the plain walk.

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "engine/filters/fragment_kind.h"
#include "engine/filters/structure_check.h"

namespace filters {

struct FragmentJoin {
    FragmentKind kind = FragmentKind::kNone;
    std::uint64_t start = 0;        // unit of the file's first byte
    std::uint64_t firstUnits = 0;   // the first piece: units [start, start + firstUnits)
    std::uint64_t secondStart = 0;  // unit of the second piece's first byte
    std::uint64_t secondUnits = 0;  // units of the second piece
    std::uint64_t size = 0;         // bytes of the whole file
};

// Units [first, end) that a found file claims.
struct UnitRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

struct JoinLimits {
    std::uint64_t maxGapBytes = std::uint64_t{32} << 20;  // from the first piece's end to the second's start
    // Unit boundaries before a break tried as the first piece's end: those of the last this many bytes
    // (a PNG chunk or ZIP entry shows a break only at its CRC, ImageMagick's IDAT chunks are 32 KiB),
    // at least minBoundaries and at most maxBoundaries of them.
    std::uint64_t lookbackBytes = std::uint64_t{40} << 10;
    std::uint32_t minBoundaries = 4, maxBoundaries = 80;
    std::uint32_t followedPerFile = 12;  // tries followed at once for one file
    // Tries followed at once from one second-piece start: Huffman codes resynchronise, so a start
    // holds from most first-piece ends alike and only the file's end tells them apart.
    std::uint32_t followedPerStart = 2;
    std::uint32_t marksPerFile = 4;  // older boundaries kept where the data stopped looking like the file's
    // Recent units kept to try again when a break shows up late (while a file is being walked).
    std::uint64_t replayBytes = std::uint64_t{2} << 20;
    // Joins gathered for one file before its search stops: one, as a join holds only where the whole
    // structure does, and units other files' walks took are never tried.
    std::uint32_t joinsPerFile = 1;
    std::uint32_t openSearches = 16;                      // broken files searched for at once
    std::uint64_t workPerFile = std::uint64_t{64} << 20;  // bytes one file's tries may read
    // Bytes all tries of a scan may read: this many times the bytes fed, plus one file's share.
    std::uint64_t workPerScanFactor = 1;
};

// What the joiner did, for the benchmark and the tests of its bounds.
struct JoinStats {
    std::uint64_t fedBytes = 0;         // bytes of the units fed
    std::uint64_t walkBytes = 0;        // bytes the checks of files read along consecutive units
    std::uint64_t tryBytes = 0;         // bytes the tries of second pieces read
    std::uint64_t tries = 0;            // second-piece starts tried
    std::uint64_t replayed = 0;         // of them, starts before the break, tried from the kept units
    std::uint64_t searches = 0;         // broken files searched for
    std::uint64_t joins = 0;            // joins found (before the choice among a file's joins)
    std::uint64_t stoppedByBudget = 0;  // searches ended by a budget
};

class FragmentJoiner {
public:
    // kinds: which kinds are followed; units are numbered as the scan feeds them, and joins fall on
    // units whose distance from firstUnit is a multiple of unitsPerJoin.
    FragmentJoiner(std::bitset<kFragmentKinds> kinds, std::uint64_t firstUnit, std::uint32_t unitsPerJoin,
                   JoinLimits limits = {});
    ~FragmentJoiner();
    FragmentJoiner(const FragmentJoiner&) = delete;
    FragmentJoiner& operator=(const FragmentJoiner&) = delete;

    // The next unit of the scan (data null when it was not read).
    void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes);
    // The scan ended: searches still open keep the joins they found.
    void End();

    // One join per file that has any: the one whose second piece overlaps least with the claimed
    // units (other than the file's own record, which starts at the file's start), the nearest on a tie.
    [[nodiscard]] std::vector<FragmentJoin> Resolve(std::vector<UnitRange> claimed) const;

    [[nodiscard]] const JoinStats& stats() const { return m_stats; }

    // The kind of file that starts at data (the unit and the next: PNG needs 16 bytes), or kNone.
    [[nodiscard]] static FragmentKind KindAt(const std::uint8_t* data, std::uint32_t unitBytes);
    // A fresh check of that kind.
    [[nodiscard]] static std::unique_ptr<StructureCheck> MakeCheck(FragmentKind kind);

private:
    struct Boundary {
        std::uint64_t unit = 0;                 // the first piece is [start, unit)
        std::unique_ptr<StructureCheck> check;  // the state after the first piece
    };
    struct Track {
        FragmentKind kind = FragmentKind::kNone;
        std::uint64_t start = 0;
        std::unique_ptr<StructureCheck> check;
        std::deque<Boundary> boundaries;  // the newest last
        std::deque<Boundary> marks;       // before units where the data stopped looking like the file's
        bool lastLookedAlike = true;      // the unit before looked like the file's data
    };
    // What the joiner knows of a unit it was fed: whether it was read, whether its bytes could be a
    // JPEG's entropy-coded data or are one byte repeated, and which walks took it.
    struct UnitFacts {
        std::uint64_t unit = 0;
        bool read = false;
        bool entropyLike = false;
        bool uniform = false;
        std::array<std::uint64_t, kFragmentKinds>
            walkedBy{};  // the start of the walk of each kind, or kNobody
    };
    struct RecentUnit {
        UnitFacts facts;
        std::vector<std::uint8_t> bytes;
    };
    static constexpr std::uint64_t kNobody = ~std::uint64_t{0};
    struct Search {
        std::uint64_t id = 0;
        FragmentKind kind = FragmentKind::kNone;
        std::uint64_t start = 0;
        std::uint64_t opened = 0;          // the unit its break showed in: later units are tried live
        std::uint64_t lastStart = 0;       // the last unit a second piece may start at
        std::vector<Boundary> boundaries;  // the newest first
        std::vector<FragmentJoin> joins;
        std::uint64_t work = 0;
        std::uint32_t followed = 0;
    };
    struct Follow {
        std::uint64_t searchId = 0;
        std::uint64_t boundary = 0;     // unit where the first piece ends
        std::uint64_t secondStart = 0;  // unit where the second piece starts
        std::uint64_t bytes = 0;        // file bytes before the unit fed next
        std::unique_ptr<StructureCheck> check;
    };

    [[nodiscard]] bool joinsAt(std::uint64_t unit) const {
        return (unit - m_firstUnit) % m_unitsPerJoin == 0;
    }
    Search* findSearch(std::uint64_t id);
    [[nodiscard]] static UnitFacts factsOf(std::uint64_t unit, const std::uint8_t* data,
                                           std::uint32_t unitBytes);
    [[nodiscard]] static bool looksLikeData(FragmentKind kind, const UnitFacts& facts);
    // Whether a second piece of the search's file may start at the unit.
    [[nodiscard]] static bool mayStartAt(const Search& search, const UnitFacts& facts);
    // Whether a JPEG's search follows a try that started before the unit: a unit inside data a try
    // holds through is not tried, as Huffman codes resynchronise and every later start would hold as
    // well, to the file's end.
    [[nodiscard]] bool followsEarlierStart(const Search& search, std::uint64_t unit) const;
    void keepRecent(const UnitFacts& facts, const std::uint8_t* data, std::uint32_t unitBytes);
    // Tries the kept units after each of the search's boundaries, up to its break, as second starts.
    void replay(Search& search, std::uint64_t breakUnit, std::uint32_t unitBytes);
    // A try of a second piece from boundary at unit, whose first step was step: a join, a follow, or
    // nothing.
    void settleTry(Search& search, const Boundary& boundary, std::uint64_t secondStart, std::uint64_t bytes,
                   const CheckStep& step, std::unique_ptr<StructureCheck> check);
    void feedFollows(const std::uint8_t* data, std::uint32_t unitBytes);
    void trySearches(const UnitFacts& facts, const std::uint8_t* data, std::uint32_t unitBytes);
    void feedTracks(UnitFacts& facts, const std::uint8_t* data, std::uint32_t unitBytes);
    void openSearch(Track& track, std::uint64_t breakUnit, std::uint32_t unitBytes);
    [[nodiscard]] RecentUnit& recentAt(std::size_t index) {
        return m_recent[(m_recentHead + index) % m_recent.size()];
    }
    void addJoin(Search& search, std::uint64_t boundary, std::uint64_t secondStart, std::uint64_t size);
    // Counts bytes a try read; false when the file's or the scan's budget is spent.
    bool spend(Search& search, std::uint64_t bytes);
    void closeSearch(std::size_t index);
    [[nodiscard]] bool scanBudgetLeft() const;

    std::bitset<kFragmentKinds> m_kinds;
    std::uint64_t m_firstUnit;
    std::uint32_t m_unitsPerJoin;
    JoinLimits m_limits;
    std::vector<Track> m_tracks;     // at most one per kind
    std::vector<Search> m_searches;  // oldest first
    std::vector<Follow> m_follows;
    // Recent units, kept while a file is walked: a ring of m_recentCount units from m_recentHead.
    std::vector<RecentUnit> m_recent;
    std::size_t m_recentHead = 0, m_recentCount = 0;
    std::vector<std::vector<FragmentJoin>> m_found;  // per file, the joins its search gathered
    std::uint64_t m_nextSearchId = 1;
    std::uint32_t m_unitBytes = 0;
    JoinStats m_stats;
};

}  // namespace filters
