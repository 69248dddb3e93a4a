#pragma once
// The kinds of file the deep scan's gap carver can join across a gap (fragment_join.h), named by the
// filters whose files they are.

#include <cstddef>
#include <cstdint>

namespace filters {

enum class FragmentKind : std::uint8_t { kNone = 0, kJpeg, kPng, kZip };
constexpr std::size_t kFragmentKinds = 4;

}  // namespace filters
