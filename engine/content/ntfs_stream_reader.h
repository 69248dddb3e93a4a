#pragma once
// Reads the bytes of an NTFS data stream in order: a resident value, or the clusters of its runs with
// sparse runs as zeros and compressed units expanded, cut to the data size. Used for live files and
// by the recovery writer's compressed path.

#include <cstdint>
#include <functional>
#include <span>

#include "engine/content/ntfs_data.h"

using ByteSink = std::function<bool(std::span<const std::uint8_t>)>;

// Hands the stream's dataSize bytes to sink in order. False when a cluster cannot be read, the runs
// end before the data size, or the sink refuses.
bool ReadNtfsStream(DeviceHandle volume, const NtfsDataStream& stream, const ByteSink& sink);

// The compressed case alone: one compression unit at a time, from runs and the first extent's header.
bool ReadCompressedStream(DeviceHandle volume, const NtfsRun* runs, std::uint32_t runCount, NtfsAttribute header,
                          const ByteSink& sink);
