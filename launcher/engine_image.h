#pragma once
// The recovery program's executable file, embedded byte for byte when the launcher is built. The
// launcher never looks inside it; the hand-off only writes it out.

#include <cstdint>
#include <span>

[[nodiscard]] std::span<const std::uint8_t> EngineImage();
