#pragma once
// Run lists of non-resident attributes: counting the runs, and decoding them into absolute cluster
// runs (sparse runs included) in a caller-owned array sized by the count.
//
// A run whose length or offset field is wider than 8 bytes, or that does not fit inside the
// attribute, ends the list: counting and decoding stop at the same run, so a count always sizes the
// array its decode fills.

#include <cstdint>

#include "engine/device/status.h"
#include "engine/ntfs/attribute.h"

// One decoded run (24 bytes).
struct NtfsRun {
    std::int64_t relativeOffset = 0;  // the offset field as stored, sign-extended; -1 for a sparse run
    std::int64_t lcn = 0;             // absolute first cluster; -1 for a sparse run
    std::uint64_t length = 0;         // in clusters
};
static_assert(sizeof(NtfsRun) == 24);

constexpr std::int64_t kSparseLcn = -1;

// 0; 4 when the attribute is null or resident (count 0).
[[nodiscard]] Status GetRunCountFromAttr(NtfsAttribute attribute, std::uint32_t* count);
// 0; 3 when the list has more runs than capacity (the first capacity runs are filled and *count says
// how many); 4 null or resident.
[[nodiscard]] Status GetRunListFromAttr(NtfsAttribute attribute, std::uint32_t capacity, std::uint32_t* count,
                                        NtfsRun* runs);
