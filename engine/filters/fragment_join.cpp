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

void FragmentJoiner::Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (m_kinds.none() || unitBytes == 0) {
        return;
    }
    m_stats.fedBytes += unitBytes;
    m_unitBytes = unitBytes;
    // Second pieces already followed, then new tries, then the files being walked: a search opened on
    // this unit tries only the units after it.
    feedFollows(data, unitBytes);
    trySearches(unit, data, unitBytes);
    feedTracks(unit, data, unitBytes);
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

void FragmentJoiner::trySearches(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    if (data == nullptr || !joinsAt(unit)) {
        return;
    }
    for (Search& search : m_searches) {
        if (unit > search.lastStart || search.joins.size() >= m_limits.joinsPerFile ||
            search.work > m_limits.workPerFile) {
            continue;
        }
        for (const Boundary& boundary : search.boundaries) {
            if (search.followed >= m_limits.followedPerFile) {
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
            if (step.kind == CheckStep::kEnd) {
                addJoin(search, boundary.unit, unit, before + step.offset);
            } else if (step.kind == CheckStep::kGoing) {
                m_follows.push_back({search.id, boundary.unit, unit, before + unitBytes, std::move(check)});
                ++search.followed;
            }
            if (search.joins.size() >= m_limits.joinsPerFile) {
                break;
            }
        }
    }
}

void FragmentJoiner::feedTracks(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) {
    for (std::size_t t = 0; t < m_tracks.size();) {
        Track& track = m_tracks[t];
        if (joinsAt(unit)) {
            // The state before this unit: the first piece may end here.
            track.boundaries.push_back({unit, track.check->clone()});
            const std::uint64_t kept = std::clamp<std::uint64_t>(
                m_limits.lookbackBytes / (std::uint64_t{unitBytes} * m_unitsPerJoin), m_limits.minBoundaries,
                m_limits.maxBoundaries);
            if (track.boundaries.size() > kept) {
                track.boundaries.pop_front();
            }
        }
        bool done = false;
        if (data == nullptr) {
            openSearch(track, unit, unitBytes);
            done = true;
        } else {
            m_stats.walkBytes += unitBytes;
            const CheckStep step = track.check->take(data, unitBytes);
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
    Track track{kind, unit, MakeCheck(kind), {}};
    m_stats.walkBytes += unitBytes;
    if (track.check->take(data, unitBytes).kind == CheckStep::kGoing) {
        m_tracks.push_back(std::move(track));
    }
}

void FragmentJoiner::openSearch(Track& track, std::uint64_t breakUnit, std::uint32_t unitBytes) {
    Search search;
    for (auto b = track.boundaries.rbegin(); b != track.boundaries.rend(); ++b) {
        if (b->unit > track.start) {  // a first piece holds at least one unit
            search.boundaries.push_back(std::move(*b));
        }
    }
    if (search.boundaries.empty()) {
        return;
    }
    search.id = m_nextSearchId++;
    search.kind = track.kind;
    search.start = track.start;
    search.lastStart = breakUnit + unitsOf(m_limits.maxGapBytes, unitBytes);
    ++m_stats.searches;
    if (m_searches.size() >= m_limits.openSearches) {
        closeSearch(0);  // the oldest gives way
    }
    m_searches.push_back(std::move(search));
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
