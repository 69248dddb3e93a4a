#pragma once
// Test support of the content filters: a feeder that presents a byte stream to the filters exactly as
// the deep scan's window does, a builder of unit-aligned streams from real files, and a runner that
// collects a filter set's results by extension.

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "engine/filters/type_filter.h"

class CTypeFilterSet;

// GoogleTest prints records as {start, size, rating}.
void PrintTo(const FoundFile& file, std::ostream* out);

namespace filters_test {

using Bytes = std::vector<std::uint8_t>;

// How the window is laid out: one granule per step with a three-granule buffer for a volume (the
// cluster is the granule), 16 sectors per step with a 48-sector buffer for a physical disk.
struct WindowOptions {
    std::uint32_t granuleBytes = 4096;
    std::uint32_t granulesPerStep = 1;
    // Steps whose first granule is listed here are not read (units in use on a volume): their
    // granules are fed with null data and the window holds zeros in their place.
    std::set<std::uint64_t> unreadUnits;
    // The feeder keeps this many bytes readable from the start of every fed unit.
    std::int32_t minTextFileSize = 800;
};

using FeedFunction =
    std::function<void(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes)>;

// Walks the stream's units through a three-step window: before each read the window shifts left by
// one step and the new step is read into the last slot; the middle slot is fed granule by granule,
// so every fed unit has the next step (or zeros) after it. The stream's last partial unit is padded
// with zeros.
void feedLikeDeepScan(const Bytes& stream, const WindowOptions& options, const FeedFunction& feed);

// A stream of units: every file starts at a unit's first byte and is followed by zeros up to the
// next unit boundary.
class UnitStream {
public:
    explicit UnitStream(std::uint32_t unitBytes) : m_unitBytes(unitBytes) {}
    // Appends the file at the next unit boundary; returns its start unit.
    std::uint64_t add(const Bytes& file);
    // Appends whole units of zeros.
    void addZeroUnits(std::uint64_t count);
    [[nodiscard]] const Bytes& bytes() const { return m_bytes; }
    [[nodiscard]] std::uint64_t unitCount() const { return m_bytes.size() / m_unitBytes; }

private:
    std::uint32_t m_unitBytes;
    Bytes m_bytes;
};

// Results of one pass, by extension (".jpg", ".cr2", ...), copied before the second PrepareAll.
using ScanResults = std::map<std::string, FoundFileList>;

// PrepareAll, the stream through the window into FeedAll, EndOfScanAll, the results, PrepareAll again.
[[nodiscard]] ScanResults scanStream(CTypeFilterSet& set, const Bytes& stream, const WindowOptions& options);
// The same with a fresh set of 22 filters (default sizes unless given).
[[nodiscard]] ScanResults scanStream(const Bytes& stream, const WindowOptions& options);

// A file built by tests/fixtures/build_filters.sh.
[[nodiscard]] Bytes sampleFile(const std::string& name);

}  // namespace filters_test
