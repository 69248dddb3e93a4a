#pragma once
// LZNT1: decompressing one compression unit (16 clusters of output) of a compressed attribute.
//
// The input is the unit's clusters as stored; decoding never reads past it and never writes past the
// output, whatever the chunk headers and tokens say. Output that no chunk produces is zero.

#include <cstdint>
#include <span>

#include "engine/device/status.h"

constexpr std::uint32_t kCompressionUnitClusters = 16;
constexpr std::uint32_t kLznt1ChunkSize = 4096;

// Decodes chunks from compressed into out until out (16 × clusterSize bytes) is full. The compressed
// buffer holds the unit's 16 clusters. 0; 4 bad handle.
[[nodiscard]] Status DecompressUnit(std::uint32_t handle, const void* compressed, void* out);

// The decoder itself, on explicit buffers: out is filled 4096 bytes per chunk.
void Lznt1DecompressUnit(std::span<const std::uint8_t> compressed, std::span<std::uint8_t> out);
