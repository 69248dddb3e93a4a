#pragma once
// The name of a file record: the first $FILE_NAME attribute that is not a pure DOS 8.3 name.

#include <cstdint>
#include <span>

#include "engine/device/status.h"

// $FILE_NAME value offsets.
constexpr std::uint32_t kFileNameParent = 0x00;
constexpr std::uint32_t kFileNameFlags = 0x38;
constexpr std::uint32_t kFileNameLength = 0x40;
constexpr std::uint32_t kFileNameNamespace = 0x41;
constexpr std::uint32_t kFileNameText = 0x42;
constexpr std::uint8_t kNamespaceDos = 2;

// On 0, *value is the chosen $FILE_NAME value (its bytes inside record, holding the whole name). On
// 1 (no usable name) *value is the last DOS-only name, or empty when there is none.
[[nodiscard]] Status GetFileName(std::span<const std::uint8_t> record, std::span<const std::uint8_t>* value);
