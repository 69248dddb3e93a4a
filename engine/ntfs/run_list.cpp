#include "engine/ntfs/run_list.h"

#include "engine/ntfs/ntfs_log.h"
#include "platform/le_reader.h"

namespace {

// One run as stored: header, length field, offset field.
struct StoredRun {
    std::uint64_t length = 0;
    unsigned offsetWidth = 0;
    std::uint64_t offsetBits = 0;  // the raw offset field, not yet sign-extended
};

// Steps through the stored runs of a non-resident attribute. The list ends at a header byte 0, at
// the attribute's end, or at a run that is malformed (a field wider than 8 bytes or past the end).
class RunCursor {
public:
    explicit RunCursor(NtfsAttribute attribute) : m_reader(attribute), m_position(m_reader.u16(0x20)) {}

    bool next(StoredRun* run) {
        if (!m_reader.ok() || !m_reader.fits(m_position, 1)) {
            return false;
        }
        const std::uint8_t header = m_reader.u8(m_position);
        const unsigned lengthWidth = header & 0x0F;
        const unsigned offsetWidth = header >> 4;
        if (header == 0 || lengthWidth > 8 || offsetWidth > 8 ||
            !m_reader.fits(m_position + 1, lengthWidth + offsetWidth)) {
            return false;
        }
        run->length = m_reader.read(m_position + 1, lengthWidth);
        run->offsetWidth = offsetWidth;
        run->offsetBits = m_reader.read(m_position + 1 + lengthWidth, offsetWidth);
        m_position += 1 + lengthWidth + offsetWidth;
        return true;
    }

private:
    platform::LeReader m_reader;
    std::uint64_t m_position;
};

bool nullOrResident(NtfsAttribute attribute) {
    platform::LeReader r(attribute);
    return attribute.data() == nullptr || r.u8(0x08) == 0 || !r.ok();
}

std::int64_t signExtend(std::uint64_t bits, unsigned width) {
    if (width < 8 && width > 0 && (bits >> (8 * width - 1)) != 0) {
        bits |= ~std::uint64_t{0} << (8 * width);
    }
    return static_cast<std::int64_t>(bits);
}

}  // namespace

Status GetRunCountFromAttr(NtfsAttribute attribute, std::uint32_t* count) {
    Trace(ntfsLog(), kTraceInfo, "GetRunCountFromAttr(0x%x): RunListSize=%d", TraceAddress(attribute.data()),
          0);
    *count = 0;
    if (nullOrResident(attribute)) {
        Trace(ntfsLog(), kTraceError, "GetRunCountFromAttr(): attribute 0x%x is null or resident",
              TraceAddress(attribute.data()));
        return kStatusBadHandle;
    }
    platform::LeReader r(attribute);
    const std::uint16_t unit = r.u16(0x22);
    if (unit != 0) {
        Trace(ntfsLog(), kTraceInfo, "GetRunCountFromAttr(type=%d): attribute is compressed with unit=%d",
              r.u32(0), unit);
    }
    RunCursor cursor(attribute);
    StoredRun run;
    std::uint32_t n = 0;
    while (cursor.next(&run)) {
        ++n;
    }
    *count = n;
    Trace(ntfsLog(), kTraceInfo, "GetRunCountFromAttr(0x%x): returned %d", TraceAddress(attribute.data()), n);
    return kStatusOk;
}

Status GetRunListFromAttr(NtfsAttribute attribute, std::uint32_t capacity, std::uint32_t* count,
                          NtfsRun* runs) {
    Trace(ntfsLog(), kTraceInfo, "GetRunListFromAttr(0x%x): RunListSize=%d", TraceAddress(attribute.data()),
          capacity);
    *count = 0;
    if (nullOrResident(attribute)) {
        Trace(ntfsLog(), kTraceError, "GetRunListFromAttr(): attribute 0x%x is null or resident",
              TraceAddress(attribute.data()));
        return kStatusBadHandle;
    }
    RunCursor cursor(attribute);
    StoredRun stored;
    bool haveBase = false;
    std::uint64_t base = 0;
    while (cursor.next(&stored)) {
        if (*count >= capacity) {
            return kStatusTooSmall;
        }
        NtfsRun& run = runs[*count];
        run = NtfsRun{};
        run.length = stored.length;
        if (stored.offsetWidth == 0) {
            run.relativeOffset = kSparseLcn;
            run.lcn = kSparseLcn;
        } else {
            run.relativeOffset = signExtend(stored.offsetBits, stored.offsetWidth);
            // Unsigned arithmetic: hostile offsets wrap instead of overflowing a signed sum.
            const std::uint64_t lcn = (haveBase ? base : 0) + static_cast<std::uint64_t>(run.relativeOffset);
            run.lcn = static_cast<std::int64_t>(lcn);
            // The base is the nearest earlier run that is not sparse: an lcn that comes out as all
            // ones reads as sparse and is skipped as a base too.
            if (run.lcn != kSparseLcn) {
                base = lcn;
                haveBase = true;
            }
        }
        ++*count;
    }
    return kStatusOk;
}
