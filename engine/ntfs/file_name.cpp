/*
 * Picks a file's $FILE_NAME value out of a copy of an MFT record, preferring a name outside the
 * DOS namespace. The walk considers only resident $FILE_NAME attributes whose value holds the
 * whole name. It stores each such value in *value and stops at the first one that is not a DOS
 * name. Success is reported only when such a name ended the walk.
 */
#include "engine/ntfs/file_name.h"

#include <string>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/mft_record.h"
#include "engine/ntfs/ntfs_log.h"
#include "platform/le_reader.h"

Status GetFileName(std::span<const std::uint8_t> record, std::span<const std::uint8_t>* value) {
    Trace(ntfsLog(), kTraceInfo, "GetFileName(0x%x)", TraceAddress(record.data()));
    *value = {};
    const NtfsAttribute chosen = WalkAttributes(record, [&](std::uint32_t type, NtfsAttribute attribute) {
        if (type != kAttrFileName) {
            return false;
        }
        platform::LeReader attr(attribute);
        const bool resident = attr.u8(0x08) == 0;
        const std::span<const std::uint8_t> candidate = attr.sub(attr.u16(0x14), attr.u32(0x10));
        platform::LeReader v(candidate);
        const std::uint8_t nameLength = v.u8(kFileNameLength);
        // A value too short for its own name is not a name: skip it rather than read past it.
        if (!attr.ok() || !resident || !v.ok() || !v.fits(kFileNameText, 2 * std::uint64_t{nameLength})) {
            return false;
        }
        *value = candidate;
        // Returning true stops the walk. A DOS name is stored but the walk goes on, so a later
        // non-DOS name replaces it.
        return v.u8(kFileNameNamespace) != kNamespaceDos;
    });
    // chosen is non-empty only when a non-DOS name stopped the walk.
    if (!chosen.empty()) {
        // The name is decoded for the trace only when info tracing is on. Its length was checked
        // against the value during the walk.
        if (TraceEnabled(ntfsLog(), kTraceInfo)) {
            platform::LeReader v(*value);
            std::u16string name;
            for (unsigned i = 0; i < v.u8(kFileNameLength); ++i) {
                name.push_back(static_cast<char16_t>(v.u16(kFileNameText + 2 * i)));
            }
            Trace(ntfsLog(), kTraceInfo, "GetFileName(0x%x): returning %ws", TraceAddress(record.data()), name);
        }
        return kStatusOk;
    }
    Trace(ntfsLog(), kTraceWarning, "GetFileName(0x%x): name not found", TraceAddress(record.data()));
    return kStatusFailed;
}
