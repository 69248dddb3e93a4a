#pragma once
// The allocation table of an open FAT volume: the entry of any cluster (its successor, and whether
// that successor ends the chain) and the length and content of cluster chains.
//
// Only the first allocation table is read, two sectors at a time into the volume record's cache, so
// that a FAT12 entry straddling a sector edge is whole and a chain through neighbouring clusters reads
// each table sector once. Chain walks are bounded: a set of visited clusters stops loops and a chain
// is counted to at most kMaxClusterChainSize + 1 links.

#include <cstdint>

#include "engine/device/status.h"

struct FatVolume;

// The longest chain this reader follows; a longer one is reported as kMaxClusterChainSize + 1.
constexpr std::uint32_t kMaxClusterChainSize = 100000;

// next = the entry of cluster (0: the cluster is free); isEnd = 1 when next ends the chain. A cluster
// past the volume's last one (clusterCount + 1) has no entry: status 1.
[[nodiscard]] Status FAT_GetClusterEntry(DeviceHandle handle, std::uint64_t cluster, std::uint64_t* next,
                                         std::uint32_t* isEnd);
// Stores up to count successors of start into out, stopping after an end-of-chain value. With count
// 1, out[0] is start's own entry: 0 means start is free.
[[nodiscard]] Status FAT_GetClusterChain(DeviceHandle handle, std::uint64_t start, std::uint64_t* out,
                                         std::uint32_t count);
// The number of successors of start, at most kMaxClusterChainSize + 1 (a value above the cap means
// "too long"). A chain that loops counts its first repeated cluster once more, then stops.
[[nodiscard]] Status FAT_GetClusterChainSize(DeviceHandle handle, std::uint64_t start, std::uint32_t* size);

[[nodiscard]] Status __GetClusterEntryInFAT(FatVolume* volume, std::uint64_t cluster, std::uint64_t* next,
                                            std::uint32_t* isEnd);
