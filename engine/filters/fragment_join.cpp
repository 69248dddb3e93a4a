#include "engine/filters/fragment_join.h"

#include <algorithm>
#include <cstring>

#include "engine/filters/jpeg_check.h"
#include "engine/filters/png_check.h"
#include "engine/filters/zip_check.h"

namespace filters {

namespace {

constexpr std::uint8_t kPngStart[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                        0,    0,   0,   13,  'I',  'H',  'D',  'R'};

std::uint64_t unitsOf(std::uint64_t bytes, std::uint32_t unitBytes) {
    return (bytes + unitBytes - 1) / unitBytes;
}

}  // namespace

FragmentJoiner::FragmentJoiner(std::bitset<kFragmentKinds> kinds, std::uint64_t firstUnit,
                               std::uint32_t unitsPerJoin, JoinLimits limits)
    : m_kinds(kinds),
      m_firstUnit(firstUnit),
      m_unitsPerJoin(std::max<std::uint32_t>(unitsPerJoin, 1)),
      m_limits(limits) {
    m_kinds.reset(static_cast<std::size_t>(FragmentKind::kNone));
}

FragmentJoiner::~FragmentJoiner() = default;

FragmentKind FragmentJoiner::KindAt(const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data == nullptr || unitBytes < 16) {
        return FragmentKind::kNone;
    }
    if (data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return FragmentKind::kJpeg;
    }
    if (std::memcmp(data, kPngStart, sizeof kPngStart) == 0) {
        return FragmentKind::kPng;
    }
    if (std::memcmp(data, "PK\x03\x04", 4) == 0) {
        return FragmentKind::kZip;
    }
    return FragmentKind::kNone;
}

std::unique_ptr<StructureCheck> FragmentJoiner::MakeCheck(FragmentKind kind) {
    switch (kind) {
        case FragmentKind::kJpeg:
            return std::make_unique<JpegCheck>();
        case FragmentKind::kPng:
            return std::make_unique<PngCheck>();
        case FragmentKind::kZip:
            return std::make_unique<ZipCheck>();
        default:
            return nullptr;
    }
}

bool FragmentJoiner::scanBudgetLeft() const {
    return m_stats.tryBytes <= m_stats.fedBytes * m_limits.workPerScanFactor + m_limits.workPerFile;
}

bool FragmentJoiner::spend(Search& search, std::uint64_t bytes) {
    search.work += bytes;
    m_stats.tryBytes += bytes;
    return search.work <= m_limits.workPerFile && scanBudgetLeft();
}

FragmentJoiner::Search* FragmentJoiner::findSearch(std::uint64_t id) {
    for (Search& search : m_searches) {
        if (search.id == id) {
            return &search;
        }
    }
    return nullptr;
}

void FragmentJoiner::addJoin(Search& search, std::uint64_t boundary, std::uint64_t secondStart,
                             std::uint64_t size) {
    const std::uint64_t firstBytes = (boundary - search.start) * m_unitBytes;
    const std::uint64_t secondUnits = size > firstBytes ? unitsOf(size - firstBytes, m_unitBytes) : 0;
    search.joins.push_back(
        {search.kind, search.start, boundary - search.start, secondStart, secondUnits, size});
    ++m_stats.joins;
}

FragmentJoiner::UnitFacts FragmentJoiner::factsOf(std::uint64_t unit, const std::uint8_t* data,
                                                  std::uint32_t unitBytes) {
    UnitFacts facts;
    facts.unit = unit;
    facts.walkedBy.fill(kNobody);
    if (data == nullptr) {
        return facts;
    }
    facts.read = true;
    std::uint32_t high = 0;
    std::uint8_t differs = 0;
    for (std::uint32_t i = 0; i < unitBytes; ++i) {
        high += data[i] >> 7;
        differs |= data[i] ^ data[0];
    }
    // Huffman-coded data sets the top bit of about half its bytes (0.43 to 0.56 in ImageMagick's and
    // cjpeg's pictures, unit by unit); text sets it in none, zeros in none.
    facts.entropyLike =
        std::uint64_t{high} * 8 >= unitBytes && std::uint64_t{high} * 8 <= std::uint64_t{unitBytes} * 7;
    facts.uniform = differs == 0;
    return facts;
}

bool FragmentJoiner::looksLikeData(FragmentKind kind, const UnitFacts& facts) {
    return facts.read && (kind == FragmentKind::kJpeg ? facts.entropyLike : !facts.uniform);
}

bool FragmentJoiner::followsEarlierStart(const Search& search, std::uint64_t unit) const {
    // A PNG's or an archive's try is refuted only at a CRC, so that a wrong one may still be followed
    // when the right start comes.
    if (search.kind != FragmentKind::kJpeg || search.followed == 0) {
        return false;
    }
    return std::any_of(m_follows.begin(), m_follows.end(), [&](const Follow& follow) {
        return follow.searchId == search.id && follow.secondStart < unit;
    });
}

bool FragmentJoiner::mayStartAt(const Search& search, const UnitFacts& facts) {
    if (!looksLikeData(search.kind, facts)) {
        return false;
    }
    for (std::size_t k = 0; k < kFragmentKinds; ++k) {
        const std::uint64_t walk = facts.walkedBy[k];
        if (walk != kNobody && !(k == static_cast<std::size_t>(search.kind) && walk == search.start)) {
            return false;  // another file's walk took it
        }
    }
    return true;
}

void FragmentJoiner::keepRecent(const UnitFacts& facts, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (m_recent.empty()) {
        m_recent.resize(std::clamp<std::uint64_t>(m_limits.replayBytes / unitBytes, 2, 4096));
    }
    if (m_recentCount == m_recent.size()) {
        m_recentHead = (m_recentHead + 1) % m_recent.size();
        --m_recentCount;
    }
    RecentUnit& slot = recentAt(m_recentCount++);
    slot.facts = facts;
    if (data != nullptr) {
        slot.bytes.assign(data, data + unitBytes);  // the slot's buffer is reused
    }
}

void FragmentJoiner::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (m_kinds.none() || unitBytes == 0) {
        return;
    }
    m_stats.fedBytes += unitBytes;
    if (unitBytes != m_unitBytes) {
        m_recent.clear();  // the ring is sized in units
        m_recentHead = m_recentCount = 0;
    }
    m_unitBytes = unitBytes;
    const bool walking = !m_tracks.empty();
    const FragmentKind starting = KindAt(data, unitBytes);
    const bool startsFile = starting != FragmentKind::kNone && m_kinds[static_cast<std::size_t>(starting)];
    if (!walking && !startsFile && m_searches.empty()) {
        return;  // most of a scan: nothing walked, searched for or starting here
    }
    // Facts about a unit cost a pass over it: only while a file is walked or searched for.
    UnitFacts facts = factsOf(unit, data, unitBytes);
    if (walking) {
        keepRecent(facts, data, unitBytes);
    }
    // While a file is walked, the kept unit's facts are the ones the walks mark and a replay reads.
    UnitFacts& current = walking ? recentAt(m_recentCount - 1).facts : facts;
    // Second pieces already followed, then the files being walked (a break opens a search, which
    // tries the kept units up to this one), then new tries at this unit.
    feedFollows(data, unitBytes);
    feedTracks(current, data, unitBytes);
    if (!walking && !m_tracks.empty()) {
        keepRecent(facts, data, unitBytes);
    }
    trySearches(current, data, unitBytes);
    if (m_tracks.empty()) {
        m_recentHead = m_recentCount = 0;
    }
    // Searches whose gap has passed and that follow nothing any more are done.
    for (std::size_t s = 0; s < m_searches.size();) {
        const Search& search = m_searches[s];
        const bool exhausted = search.joins.size() >= m_limits.joinsPerFile || unit >= search.lastStart ||
                               search.work > m_limits.workPerFile;
        if (exhausted && search.followed == 0) {
            closeSearch(s);
        } else {
            ++s;
        }
    }
}

void FragmentJoiner::feedFollows(const std::uint8_t* data, std::uint32_t unitBytes) {
    for (std::size_t f = 0; f < m_follows.size();) {
        Follow& follow = m_follows[f];
        Search* search = findSearch(follow.searchId);
        bool drop = search == nullptr || data == nullptr;
        if (!drop) {
            const CheckStep step = follow.check->take(data, unitBytes);
            const bool budget = spend(*search, step.kind == CheckStep::kGoing ? unitBytes : step.offset);
            if (step.kind == CheckStep::kEnd) {
                addJoin(*search, follow.boundary, follow.secondStart, follow.bytes + step.offset);
                drop = true;
            } else if (step.kind != CheckStep::kGoing || !budget ||
                       search->joins.size() >= m_limits.joinsPerFile) {
                drop = true;
            } else {
                follow.bytes += unitBytes;
            }
        }
        if (drop) {
            if (search != nullptr) {
                --search->followed;
            }
            m_follows.erase(m_follows.begin() + static_cast<std::ptrdiff_t>(f));
        } else {
            ++f;
        }
    }
}

void FragmentJoiner::settleTry(Search& search, const Boundary& boundary, std::uint64_t secondStart,
                               std::uint64_t bytes, const CheckStep& step,
                               std::unique_ptr<StructureCheck> check) {
    if (step.kind == CheckStep::kEnd) {
        addJoin(search, boundary.unit, secondStart, bytes + step.offset);
    } else if (step.kind == CheckStep::kGoing) {
        m_follows.push_back({search.id, boundary.unit, secondStart, bytes, std::move(check)});
        ++search.followed;
    }
}

void FragmentJoiner::trySearches(const UnitFacts& facts, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t unit = facts.unit;
    if (data == nullptr || !joinsAt(unit)) {
        return;
    }
    for (Search& search : m_searches) {
        if (unit <= search.opened || unit > search.lastStart ||
            search.joins.size() >= m_limits.joinsPerFile || search.work > m_limits.workPerFile ||
            !mayStartAt(search, facts) || followsEarlierStart(search, unit)) {
            continue;
        }
        std::uint32_t followedHere = 0;
        for (const Boundary& boundary : search.boundaries) {
            if (search.followed >= m_limits.followedPerFile || followedHere >= m_limits.followedPerStart) {
                break;
            }
            if (!scanBudgetLeft()) {
                ++m_stats.stoppedByBudget;
                search.work = m_limits.workPerFile + 1;  // this search is over
                break;
            }
            ++m_stats.tries;
            std::unique_ptr<StructureCheck> check = boundary.check->clone();
            const CheckStep step = check->take(data, unitBytes);
            const std::uint64_t before = (boundary.unit - search.start) * unitBytes;
            if (!spend(search, step.kind == CheckStep::kGoing ? unitBytes : step.offset)) {
                ++m_stats.stoppedByBudget;
                break;
            }
            settleTry(search, boundary, unit, step.kind == CheckStep::kGoing ? before + unitBytes : before,
                      step, std::move(check));
            if (search.joins.size() >= m_limits.joinsPerFile) {
                break;
            }
        }
    }
}

void FragmentJoiner::replay(Search& search, std::uint64_t breakUnit, std::uint32_t unitBytes) {
    // Each end of a first piece, the likeliest first, with the kept units after it as starts: those
    // where the data looks like the file's again after units that did not (text or zeros the walk
    // went through). The first start that holds up to the break is followed, and the later ones of
    // that end are not tried (they would hold as well).
    for (const Boundary& boundary : search.boundaries) {
        for (std::size_t i = 1; i < m_recentCount && recentAt(i).facts.unit <= breakUnit; ++i) {
            const UnitFacts& facts = recentAt(i).facts;
            if (facts.unit <= boundary.unit || !joinsAt(facts.unit) || !mayStartAt(search, facts) ||
                looksLikeData(search.kind, recentAt(i - 1).facts)) {
                continue;
            }
            if (search.followed >= m_limits.followedPerFile || search.joins.size() >= m_limits.joinsPerFile) {
                return;
            }
            if (!scanBudgetLeft()) {
                ++m_stats.stoppedByBudget;
                search.work = m_limits.workPerFile + 1;
                return;
            }
            ++m_stats.tries;
            ++m_stats.replayed;
            std::unique_ptr<StructureCheck> check = boundary.check->clone();
            std::uint64_t bytes = (boundary.unit - search.start) * unitBytes;
            CheckStep step;
            // The kept units from the start tried up to the break; a try still going there is followed
            // on from the next unit the scan feeds.
            for (std::size_t j = i; j < m_recentCount && recentAt(j).facts.unit <= breakUnit; ++j) {
                const RecentUnit& kept = recentAt(j);
                if (!kept.facts.read) {
                    step = {CheckStep::kBroken, 0};
                    break;
                }
                step = check->take(kept.bytes.data(), unitBytes);
                if (!spend(search, step.kind == CheckStep::kGoing ? unitBytes : step.offset)) {
                    ++m_stats.stoppedByBudget;
                    return;
                }
                if (step.kind != CheckStep::kGoing) {
                    break;
                }
                bytes += unitBytes;
            }
            const bool held = step.kind == CheckStep::kGoing || step.kind == CheckStep::kEnd;
            settleTry(search, boundary, facts.unit, bytes, step, std::move(check));
            if (held) {
                break;
            }
        }
    }
}

void FragmentJoiner::feedTracks(UnitFacts& facts, const std::uint8_t* data, std::uint32_t unitBytes) {
    const std::uint64_t unit = facts.unit;
    for (std::size_t t = 0; t < m_tracks.size();) {
        Track& track = m_tracks[t];
        if (joinsAt(unit) && !track.check->passingOver()) {
            // The state before this unit: the first piece may end here.
            track.boundaries.push_back({unit, track.check->clone()});
            const std::uint64_t kept = std::clamp<std::uint64_t>(
                m_limits.lookbackBytes / (std::uint64_t{unitBytes} * m_unitsPerJoin), m_limits.minBoundaries,
                m_limits.maxBoundaries);
            if (track.boundaries.size() > kept) {
                track.boundaries.pop_front();
            }
            // Where the data stops looking like the file's, the first piece may well end, though the
            // check may go on through it for a long way.
            const bool alike = looksLikeData(track.kind, facts);
            if (!alike && track.lastLookedAlike && m_limits.marksPerFile > 0) {
                track.marks.push_back({unit, track.check->clone()});
                if (track.marks.size() > m_limits.marksPerFile) {
                    track.marks.pop_front();
                }
            }
            track.lastLookedAlike = alike;
        }
        bool done = false;
        if (data == nullptr) {
            openSearch(track, unit, unitBytes);
            done = true;
        } else {
            m_stats.walkBytes += unitBytes;
            const CheckStep step = track.check->take(data, unitBytes);
            if (step.kind == CheckStep::kGoing || step.kind == CheckStep::kEnd) {
                facts.walkedBy[static_cast<std::size_t>(track.kind)] = track.start;
            }
            if (step.kind == CheckStep::kBroken) {
                openSearch(track, unit, unitBytes);
            }
            done = step.kind != CheckStep::kGoing;
        }
        if (done) {
            m_tracks.erase(m_tracks.begin() + static_cast<std::ptrdiff_t>(t));
        } else {
            ++t;
        }
    }
    // A file of a followed kind starting here: its walk begins (the walk of an earlier file of the
    // kind has just met this unit and broken, or it ended before).
    const FragmentKind kind = KindAt(data, unitBytes);
    if (kind == FragmentKind::kNone || !m_kinds[static_cast<std::size_t>(kind)]) {
        return;
    }
    for (std::size_t t = 0; t < m_tracks.size(); ++t) {
        if (m_tracks[t].kind == kind) {
            m_tracks.erase(m_tracks.begin() + static_cast<std::ptrdiff_t>(t));
            break;
        }
    }
    Track track{kind, unit, MakeCheck(kind), {}, {}, true};
    m_stats.walkBytes += unitBytes;
    if (track.check->take(data, unitBytes).kind == CheckStep::kGoing) {
        facts.walkedBy[static_cast<std::size_t>(kind)] = unit;
        m_tracks.push_back(std::move(track));
    }
}

void FragmentJoiner::openSearch(Track& track, std::uint64_t breakUnit, std::uint32_t unitBytes) {
    // The ends a first piece most likely has come first: the newest (the break shows at once in data
    // unlike the file's), then where the data stopped looking like the file's, then the others.
    Search search;
    const auto add = [&](Boundary& boundary) {
        const bool kept = std::any_of(search.boundaries.begin(), search.boundaries.end(),
                                      [&](const Boundary& b) { return b.unit == boundary.unit; });
        if (boundary.unit > track.start && !kept) {  // a first piece holds at least one unit
            search.boundaries.push_back(std::move(boundary));
        }
    };
    if (!track.boundaries.empty()) {
        add(track.boundaries.back());
    }
    for (auto m = track.marks.rbegin(); m != track.marks.rend(); ++m) {
        add(*m);
    }
    for (auto b = track.boundaries.rbegin(); b != track.boundaries.rend(); ++b) {
        if (b->check) {
            add(*b);
        }
    }
    if (search.boundaries.empty()) {
        return;
    }
    search.id = m_nextSearchId++;
    search.kind = track.kind;
    search.start = track.start;
    search.opened = breakUnit;
    search.lastStart = breakUnit + unitsOf(m_limits.maxGapBytes, unitBytes);
    ++m_stats.searches;
    if (m_searches.size() >= m_limits.openSearches) {
        closeSearch(0);  // the oldest gives way
    }
    m_searches.push_back(std::move(search));
    replay(m_searches.back(), breakUnit, unitBytes);
}

void FragmentJoiner::closeSearch(std::size_t index) {
    Search& search = m_searches[index];
    if (!search.joins.empty()) {
        m_found.push_back(std::move(search.joins));
    }
    const std::uint64_t id = search.id;
    std::erase_if(m_follows, [id](const Follow& follow) { return follow.searchId == id; });
    m_searches.erase(m_searches.begin() + static_cast<std::ptrdiff_t>(index));
}

void FragmentJoiner::End() {
    m_follows.clear();
    while (!m_searches.empty()) {
        closeSearch(0);
    }
    m_tracks.clear();
}

std::vector<FragmentJoin> FragmentJoiner::Resolve(std::vector<UnitRange> claimed) const {
    std::sort(claimed.begin(), claimed.end(),
              [](const UnitRange& a, const UnitRange& b) { return a.first < b.first; });
    std::vector<FragmentJoin> chosen;
    for (const std::vector<FragmentJoin>& joins : m_found) {
        const FragmentJoin* best = nullptr;
        std::uint64_t bestOverlap = 0;
        for (const FragmentJoin& join : joins) {
            const std::uint64_t secondFirst = join.secondStart;
            const std::uint64_t secondEnd = join.secondStart + join.secondUnits;
            std::uint64_t overlap = 0;
            for (const UnitRange& range : claimed) {
                if (range.first >= secondEnd) {
                    break;
                }
                if (range.first == join.start || range.end <= secondFirst) {
                    continue;
                }
                overlap += std::min(range.end, secondEnd) - std::max(range.first, secondFirst);
            }
            if (best == nullptr || overlap < bestOverlap) {
                best = &join;
                bestOverlap = overlap;
            }
        }
        if (best != nullptr) {
            chosen.push_back(*best);
        }
    }
    return chosen;
}

}  // namespace filters
