#include "engine/content/structure_check.h"

#include <algorithm>

#include "engine/filters/type_filter_set.h"

namespace {

// The check's own filter set, every type enabled: the deep scan's set keeps the user's choice of
// types and may be in the middle of a scan's results.
CTypeFilterSet& checkFilters() {
    static CTypeFilterSet filters;
    return filters;
}

}  // namespace

std::size_t StructureCheckPadding(std::uint32_t unitBytes) {
    // One unit past the last (every filter), and the text parser's minimum text size from a unit's start.
    return std::size_t{unitBytes} + static_cast<std::size_t>(kDefaultMinTextFileSize);
}

bool RunHoldsWholeFile(std::vector<std::uint8_t>& units, std::uint32_t unitBytes, std::uint64_t size) {
    if (unitBytes == 0 || size == 0 || size > kMaxCheckedBytes) {
        return false;
    }
    const std::uint64_t count = (size + unitBytes - 1) / unitBytes;
    if (units.size() < count * unitBytes) {
        return false;
    }
    const std::size_t used = static_cast<std::size_t>(count * unitBytes);
    units.resize(used + StructureCheckPadding(unitBytes), 0);
    std::fill(units.begin() + static_cast<std::ptrdiff_t>(used), units.end(), 0);

    CTypeFilterSet& filters = checkFilters();
    filters.SetAllEnabled(true);
    filters.PrepareAll();
    for (std::uint64_t i = 0; i < count; ++i) {
        filters.FeedAll(i, units.data() + i * unitBytes, unitBytes);
    }
    filters.EndOfScanAll();
    bool holds = false;
    for (std::size_t i = 0; i < filters.Count() && !holds; ++i) {
        for (const FoundFile& found : filters.At(i)->GetResults()) {
            // The structure's own end, inside the last cluster and not past the size: trailing bytes
            // after an end marker are common, a file cut short or run on is not this file.
            const bool endsInLastUnit =
                found.size <= size && (found.size + unitBytes - 1) / unitBytes == count;
            if (found.start == 0 && found.rating == kRatingGood && endsInLastUnit) {
                holds = true;
                break;
            }
        }
    }
    filters.PrepareAll();  // releases the records
    units.resize(used);
    return holds;
}
