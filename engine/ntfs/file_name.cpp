#include "engine/ntfs/file_name.h"

#include <string>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/mft_record.h"
#include "engine/ntfs/ntfs_log.h"
#include "platform/le_reader.h"

Status GetFileName(std::span<const std::uint8_t> record, std::span<const std::uint8_t>* value) {
    Trace(ntfsLog(), kTraceInfo, "GetFileName(0x%x)", TraceAddress(record.data()));
    *value = {};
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
        if (type == kAttrFileName) {
            platform::LeReader attr(record.subspan(position, length));
            const bool resident = attr.u8(0x08) == 0;
            const std::span<const std::uint8_t> candidate = attr.sub(attr.u16(0x14), attr.u32(0x10));
            platform::LeReader v(candidate);
            const std::uint8_t nameLength = v.u8(kFileNameLength);
            const std::uint8_t nameSpace = v.u8(kFileNameNamespace);
            // A value too short for its own name is not a name: skip it rather than read past it.
            if (attr.ok() && resident && v.ok() && v.fits(kFileNameText, 2 * std::uint64_t{nameLength})) {
                *value = candidate;
                if (nameSpace != kNamespaceDos) {
                    if (TraceEnabled(ntfsLog(), kTraceInfo)) {
                        std::u16string name;
                        for (unsigned i = 0; i < nameLength; ++i) {
                            name.push_back(static_cast<char16_t>(v.u16(kFileNameText + 2 * i)));
                        }
                        Trace(ntfsLog(), kTraceInfo, "GetFileName(0x%x): returning %ws",
                              TraceAddress(record.data()), name);
                    }
                    return kStatusOk;
                }
            }
        }
        position += length;
    }
    Trace(ntfsLog(), kTraceWarning, "GetFileName(0x%x): name not found", TraceAddress(record.data()));
    return kStatusFailed;
}
