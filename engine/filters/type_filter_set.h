#pragma once
// The deep scan's set of content filters, in their fixed order.
//
// The index of a filter is fixed (the scan wizard's type tree stores it). Shared parsers are built
// before their clients, which register with them, but stand after them in the order. The set owns
// its filters; one set is built at start-up and lives until exit (TheTypeFilterSet()).
//
// A pass: PrepareAll(); FeedAll() for every unit of the range in increasing order, all of one size;
// EndOfScanAll(); then each filter's GetResults(); then PrepareAll() again to release the records.
// The 22 filters of the original set keep their indexes; the types added later follow them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/filters/text_doc.h"
#include "engine/filters/tiff_type.h"
#include "engine/filters/type_filter.h"

class CTypeFilterSet {
public:
    // The original 22 filters, then the types added after them.
    static constexpr std::size_t kOriginalFilterCount = 22;

    // The full set. The two sizes are the MinTextFileSize and MinTiffFileSize settings.
    explicit CTypeFilterSet(std::int32_t minTextFileSize = kDefaultMinTextFileSize,
                            std::uint32_t minTiffFileSize = kDefaultMinTiffFileSize);
    // A set of other filters, in the given order (for tests of the set's own rules).
    explicit CTypeFilterSet(std::vector<std::unique_ptr<CTypeFilter>> filters);

    CTypeFilterSet(const CTypeFilterSet&) = delete;
    CTypeFilterSet& operator=(const CTypeFilterSet&) = delete;

    [[nodiscard]] std::size_t Count() const { return m_filters.size(); }
    [[nodiscard]] CTypeFilter* At(std::size_t index) const { return m_filters.at(index).get(); }

    void SetAllEnabled(bool enabled);
    // Switches off every filter whose settings flag is off in flags (by settings name).
    void DisableBySettings(const std::map<std::string, bool>& flags);
    // Resets every filter and fixes which take part: a filter takes part when it or one of its
    // clients is enabled.
    void PrepareAll();
    // Feeds one unit to every filter taking part. A filter that throws loses only that unit; the
    // others are still fed.
    void FeedAll(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes);
    // The pass ended after the last unit fed: every filter taking part records what it can.
    void EndOfScanAll();

    [[nodiscard]] bool isActive(std::size_t index) const { return m_active.at(index); }

    // New values of the two size settings (the settings dialog may change them between scans).
    void setMinimumSizes(std::int32_t minTextFileSize, std::uint32_t minTiffFileSize);

private:
    void feed(CTypeFilter* filter, std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes);
    // Lists again which filters that declare their start have a file open.
    void relistOpen();

    std::vector<std::unique_ptr<CTypeFilter>> m_filters;
    std::vector<bool> m_active;
    // The filters taking part, in index order, and when FeedAll calls them (fixed by PrepareAll).
    std::vector<CTypeFilter*> m_taking;
    std::vector<CTypeFilter*> m_everyUnit;  // those that declare no start: fed every unit
    // Per first byte of a unit: the filters that declare their start and may begin a file there.
    std::array<std::vector<CTypeFilter*>, 256> m_byFirstByte;
    // Those that had a file open when the unit began: fed every unit until it closes.
    std::vector<CTypeFilter*> m_open;
    std::vector<CTypeFilter*> m_opened;  // idle filters that opened a file on this unit
    CTextDoc* m_textParser = nullptr;
    CTiffType* m_tiffParser = nullptr;
};

// The one filter set of the engine, built on first use with the default sizes.
[[nodiscard]] CTypeFilterSet& TheTypeFilterSet();
