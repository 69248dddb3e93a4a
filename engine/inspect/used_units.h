#pragma once
// How much of a deleted file other files have taken since: the units (clusters; sectors of a physical
// disk; 4096-byte blocks of a recycle-bin file) the file viewer lists for it, and how many of them the
// volume now marks in use. The preview pane says it beside a poor recovery chance.

#include <cstdint>
#include <optional>

#include "engine/model/file_entry.h"

struct UnitUse {
    std::uint64_t units = 0;
    std::uint64_t used = 0;  // now used by other files: the units the viewer draws red
};

// The file viewer's unit list of the entry, counted; nullopt when the viewer would show none (an
// empty or damaged file, no data). A resident NTFS file has no units. Reads the allocation table or
// bitmap once per unit, and the viewer lists at most 100000 units.
[[nodiscard]] std::optional<UnitUse> CountUsedUnits(const FileEntry& entry);
