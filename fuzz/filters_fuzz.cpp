// The whole filter set (the original 22 and the types added later) over random units, then the end
// of the scan; the gap carver rides along on the same units (its JPEG, PNG and ZIP checks, the tries
// of second pieces, live and again from its ring of recent units, and the choice among joins). The first
// bytes of the input choose the unit size (512 or 4096), the MinTextFileSize and MinTiffFileSize settings,
// which filters are enabled and which units are not read; the rest is the stream. Each unit is fed from a
// heap buffer holding exactly what the deep scan guarantees (the unit, the next unit, and MinTextFileSize
// bytes from the unit's start, zeros where nothing was read), so AddressSanitizer catches any read past it.

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/filters/fragment_join.h"
#include "engine/filters/type_filter_set.h"

namespace {

constexpr std::size_t kControlBytes = 8;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static CTypeFilterSet set;
    if (size < kControlBytes) {
        return 0;
    }
    const std::uint32_t unitBytes = (data[0] & 1) != 0 ? 4096 : 512;
    const std::int32_t minTextSizes[] = {800, 0, 1, 100, 2000, 9000, -5, 512};
    const std::int32_t minText = minTextSizes[(data[0] >> 1) & 7];
    const std::uint32_t minTiff = (data[0] & 0x10) != 0 ? 8192 : data[1];
    const std::uint32_t unitsPerJoin = (data[0] & 0x20) != 0 ? 4 : 1;
    // Bit i of this mask: unit i % 32 is not read.
    std::uint32_t unreadMask = 0;
    std::memcpy(&unreadMask, data + 2, sizeof unreadMask);
    const std::uint16_t disabled = static_cast<std::uint16_t>(data[6] | (data[7] << 8));
    data += kControlBytes;
    size -= kControlBytes;

    set.setMinimumSizes(minText, minTiff);
    set.SetAllEnabled(true);
    for (std::size_t i = 0; i < 16; ++i) {
        if ((disabled >> i) & 1) {
            set.At((i * 3) % set.Count())->setEnabled(false);
        }
    }
    set.PrepareAll();

    const std::size_t units = (size + unitBytes - 1) / unitBytes;
    filters::JoinLimits limits;
    limits.maxGapBytes = 64 * std::uint64_t{unitBytes};
    limits.replayBytes = 16 * std::uint64_t{unitBytes};  // a small ring, so that inputs wrap it
    filters::FragmentJoiner joiner(std::bitset<filters::kFragmentKinds>().set(), 0, unitsPerJoin, limits);
    const std::size_t windowBytes =
        std::max<std::size_t>(2 * std::size_t{unitBytes}, minText > 0 ? minText : 0);
    std::vector<std::uint8_t> window(windowBytes);
    const auto unread = [&](std::size_t unit) { return ((unreadMask >> (unit % 32)) & 1) != 0; };
    for (std::size_t unit = 0; unit < units; ++unit) {
        if (unread(unit)) {
            set.FeedAll(unit, nullptr, unitBytes);
            joiner.Feed(unit, nullptr, unitBytes);
            continue;
        }
        // The unit and the next one as the window holds them; everything further is zeros.
        std::fill(window.begin(), window.end(), 0);
        for (std::size_t part = 0; part < 2 && unit + part < units; ++part) {
            if (part == 1 && unread(unit + 1)) {
                break;
            }
            const std::size_t from = (unit + part) * unitBytes;
            const std::size_t length = std::min<std::size_t>(unitBytes, size - from);
            std::memcpy(window.data() + part * unitBytes, data + from, length);
        }
        set.FeedAll(unit, window.data(), unitBytes);
        joiner.Feed(unit, window.data(), unitBytes);
    }
    set.EndOfScanAll();
    joiner.End();

    std::uint64_t total = 0;
    std::vector<filters::UnitRange> claimed;
    for (std::size_t i = 0; i < set.Count(); ++i) {
        for (const FoundFile& file : set.At(i)->GetResults()) {
            total += file.size + file.start + file.rating;
            claimed.push_back({file.start, file.start + file.size / unitBytes + 1});
        }
    }
    for (const filters::FragmentJoin& join : joiner.Resolve(std::move(claimed))) {
        total += join.size + join.secondStart;
    }
    set.PrepareAll();
    return total == 1 ? 1 : 0;
}
