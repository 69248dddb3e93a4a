#pragma once
// MFT records: reading record n of a volume through the $MFT's runs and the one-cluster cache,
// checking the "FILE" signature and applying the update-sequence fix-ups; and reading clusters.
//
// Records are handed out as copies, so a caller keeps its record while the cache moves on. A record
// taken from the cache a second time already carries its fix-ups: its entry count is set to 1.

#include <cstdint>
#include <span>

#include "engine/device/status.h"

struct NtfsVolume;

// Record header offsets.
constexpr std::uint32_t kRecordUsaOffset = 0x04;
constexpr std::uint32_t kRecordUsaCount = 0x06;
constexpr std::uint32_t kRecordFirstAttribute = 0x14;
constexpr std::uint32_t kRecordFlags = 0x16;
constexpr std::uint32_t kRecordBaseReference = 0x20;
constexpr std::uint16_t kRecordInUse = 0x0001;

// NTFS protects every 512 bytes of a record with the update sequence, whatever the device's sector
// size: a 4096-byte-sector volume still has one entry per 512 bytes.
constexpr std::uint32_t kFixupStride = 512;

// Checks every protected word against the update sequence number, then restores the saved words and
// sets the entry count to 1. Nothing is changed unless all of them match and the array fits.
// 0 applied (or nothing to apply), 1 mismatch or malformed array.
[[nodiscard]] Status ApplyFixups(std::span<std::uint8_t> record);

// 0; 1 unreadable, wrong signature or fix-up mismatch; 2 beyond the $MFT's runs.
[[nodiscard]] Status __GetMFTRecord(NtfsVolume* volume, std::uint64_t recordNumber, void* out);
// Reads count clusters at lcn into buffer (count × clusterSize bytes). 0 / 1.
[[nodiscard]] Status __ReadClusters(NtfsVolume* volume, std::uint64_t lcn, std::uint32_t count, void* buffer);
