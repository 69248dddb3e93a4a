#pragma once
// The volume bitmap ($DATA of MFT record 6): whether a cluster is free. The bitmap's run list is
// decoded afresh on each question; only the last bitmap cluster read is kept, in the volume record.

#include <cstdint>

#include "engine/device/status.h"

// *isFree is 1 for a free cluster, 0 for a used one. 0; 1 bitmap attribute missing or its cluster
// unreadable; 4 bad handle, or a cluster beyond the volume or the bitmap (isFree untouched).
[[nodiscard]] Status IsClusterFree(std::uint32_t handle, std::uint64_t cluster, std::uint32_t* isFree);
