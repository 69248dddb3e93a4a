#pragma once
// Attributes inside an MFT record: finding one by type, and finding the extension records that an
// attribute list names.
//
// A record is handed over as a byte span (a record-sized copy the caller owns), and a found
// attribute is a span inside it, clipped to the attribute's own length: every later read of the
// attribute (run list, value) stays inside those bytes. Walks stop at the end marker, at a zero
// length or at the end of the buffer, whichever comes first.

#include <cstdint>
#include <span>

#include "engine/device/status.h"
#include "engine/ntfs/mft_record.h"
#include "platform/le_reader.h"

// An attribute's bytes inside a record buffer; empty (data() null) when there is none.
using NtfsAttribute = std::span<const std::uint8_t>;

constexpr std::uint32_t kAttrStandardInformation = 0x10;
constexpr std::uint32_t _AH_TYPE_AL = 0x20;  // attribute list
constexpr std::uint32_t kAttrFileName = 0x30;
constexpr std::uint32_t _AH_TYPE_DA = 0x80;  // $DATA
constexpr std::uint32_t kAttrEnd = 0xFFFFFFFF;

// Largest attribute list NTFS writes (256 KiB); a longer stated size is read only this far.
constexpr std::uint64_t kMaxAttributeListBytes = 256 * 1024;

struct NtfsVolume;

// Walks the attributes of a record from the offset at 0x14, calling visit(type, attribute) until it
// returns true. Stops at the end marker, a zero length, or an attribute that does not fit.
template <typename Visit>
NtfsAttribute WalkAttributes(std::span<const std::uint8_t> record, Visit visit) {
    platform::LeReader r(record);
    std::uint64_t position = r.u16(kRecordFirstAttribute);
    while (r.ok() && r.fits(position, 8)) {
        const std::uint32_t type = r.u32(position);
        if (type == kAttrEnd) {
            break;
        }
        const std::uint32_t length = r.u32(position + 4) & 0xFFFF;
        if (length == 0 || !r.fits(position, length)) {
            break;
        }
        const NtfsAttribute attribute = record.subspan(position, length);
        if (visit(type, attribute)) {
            return attribute;
        }
        position += length;
    }
    return {};
}

// The first attribute of the type, named or not. 0 found; 1 not found (found empty).
[[nodiscard]] Status FindAttribute(std::span<const std::uint8_t> record, std::uint32_t type,
                                   NtfsAttribute* found);

// The first attribute of the type whose name is empty; empty when none. Writes no trace.
[[nodiscard]] NtfsAttribute FindUnnamedAttribute(std::span<const std::uint8_t> record, std::uint32_t type);

// Records named by the record's attribute list as holding attributes of the type, other than the
// record's own base record. recordNumbers has room for *inOutCount numbers; *inOutCount receives how
// many were stored. 0; 1 no attribute list or its clusters unreadable; 4 bad handle (public form).
[[nodiscard]] Status GetExtendedMFTRecordNum(NtfsVolume* volume, std::span<const std::uint8_t> record,
                                             std::uint32_t type, std::uint64_t* recordNumbers,
                                             std::uint32_t* inOutCount);
[[nodiscard]] Status GetExtendedMFTRecordNum(std::uint32_t handle, std::span<const std::uint8_t> record,
                                             std::uint32_t type, std::uint64_t* recordNumbers,
                                             std::uint32_t* inOutCount);
