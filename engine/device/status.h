#pragma once
// Status codes and handles shared by the disk-layer families (RAW_, FAT_, NTFS). Failures are these
// codes, never exceptions.

#include <cstdint>

enum Status : std::uint32_t {
    kStatusOk = 0,
    kStatusFailed = 1,     // the device could not be read, or its data is malformed
    kStatusNotFound = 2,   // not found, or end of data
    kStatusTooSmall = 3,   // the caller's array is too small
    kStatusBadHandle = 4,  // handle out of range or slot not open, or a bad argument
};

// A slot index in one of the fixed handle tables; open operations return kInvalidHandle on failure.
using DeviceHandle = std::uint32_t;
constexpr DeviceHandle kInvalidHandle = 0xFFFF;
