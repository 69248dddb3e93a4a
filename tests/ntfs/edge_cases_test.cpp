// The run-list and LZNT1 edge cases in one table: each row is a stored run list (inside a minimal
// non-resident attribute) or a compressed unit, with what must come out.

#include <gtest/gtest.h>

#include <vector>

#include "engine/ntfs/lznt1.h"
#include "engine/ntfs/run_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A non-resident attribute header of 0x40 bytes with the run list behind it.
Bytes nonResident(const Bytes& runList) {
    Bytes attribute(0x40, 0);
    // Byte 0 is the attribute type (0x80, $DATA), and byte 4 is the attribute's length: 0x40
    // header bytes plus the run list. Every run list here is short, so the upper length bytes stay
    // zero.
    attribute[0] = 0x80;
    attribute[4] = static_cast<std::uint8_t>(0x40 + runList.size());
    // Byte 8 is the non-resident flag. NullAndResidentAttributesHaveNoRuns clears it to get a
    // resident attribute from the same bytes.
    attribute[8] = 1;
    // The field at 0x20 says where the run list starts, here right after the header.
    attribute[0x20] = 0x40;
    attribute.insert(attribute.end(), runList.begin(), runList.end());
    return attribute;
}

Bytes repeat(std::size_t count, std::uint8_t value) {
    return Bytes(count, value);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Each byte differs from its neighbour (i=0 gives 3, i=1 gives 10, i=37 gives 262 mod 256 = 6), so
// a stored chunk copied at the wrong length or offset shows up in the comparison.
Bytes counting(std::size_t count) {
    Bytes out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return out;
}

// Run-list rows use capacity, status and runs, and LZNT1 rows use outSize and output. Rows are
// aggregate-initialised in field order, so LZNT1 rows still pass 0, kStatusOk and {} for the
// run-list fields.
struct EdgeCase {
    const char* name;
    enum Kind { kRunList, kLznt1 } kind;
    Bytes input;
    // Run lists
    std::uint32_t capacity = 8;
    Status status = kStatusOk;
    // Each expected run is {relativeOffset, lcn, length}, compared field by field in the loop.
    std::vector<NtfsRun> runs = {};
    // LZNT1: the output size (16 clusters) and the bytes expected in it.
    std::size_t outSize = 0;
    Bytes output = {};
};

TEST(NtfsEdgeCases, RunListsAndLznt1Units) {
    // A sparse run reports kSparseLcn as both its relativeOffset and its lcn.
    const std::int64_t s = kSparseLcn;
    // A run's header byte gives the length field's width in its low nibble and the offset field's
    // width in its high nibble; both fields are little-endian and the offset is signed and
    // relative to the last lcn. 0x21 0x18 0x34 0x56 is length 0x18 at lcn 0x5634, and a following
    // 0x11 0x05 0xFF is length 5 at offset -1, so lcn 0x5633. Offset width 0 makes a sparse run
    // that keeps the base, and a 0x00 byte ends the list.
    const std::vector<EdgeCase> cases = {
        {"one run 0x21 0x18 0x34 0x56",
         EdgeCase::kRunList,
         nonResident({0x21, 0x18, 0x34, 0x56, 0x00}),
         8,
         kStatusOk,
         {{0x5634, 0x5634, 0x18}}},
        {"offset byte 0xFF steps back one cluster",
         EdgeCase::kRunList,
         nonResident({0x21, 0x18, 0x34, 0x56, 0x11, 0x05, 0xFF, 0x00}),
         8,
         kStatusOk,
         {{0x5634, 0x5634, 0x18}, {-1, 0x5633, 5}}},
        {"a sparse run between two runs keeps the base",
         EdgeCase::kRunList,
         nonResident({0x21, 0x18, 0x34, 0x56, 0x01, 0x10, 0x11, 0x05, 0x02, 0x00}),
         8,
         kStatusOk,
         {{0x5634, 0x5634, 0x18}, {s, s, 0x10}, {2, 0x5636, 5}}},
        {"capacity 0 on a non-empty list",
         EdgeCase::kRunList,
         nonResident({0x21, 0x18, 0x34, 0x56, 0x00}),
         0,
         kStatusTooSmall,
         {}},
        {"capacity 3 holds the first three of four",
         EdgeCase::kRunList,
         nonResident({0x11, 1, 10, 0x11, 1, 10, 0x11, 1, 10, 0x11, 1, 10, 0x00}),
         3,
         kStatusTooSmall,
         {{10, 10, 1}, {10, 20, 1}, {10, 30, 1}}},
        {"a field 9 bytes wide ends the list",
         EdgeCase::kRunList,
         nonResident({0x11, 1, 10, 0x19, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0x00}),
         8,
         kStatusOk,
         {{10, 10, 1}}},
        {"a run cut off by the attribute's end ends the list",
         EdgeCase::kRunList,
         nonResident({0x11, 1, 10, 0x31, 1, 2}),
         8,
         kStatusOk,
         {{10, 10, 1}}},
        {"eight-byte negative offset",
         EdgeCase::kRunList,
         nonResident({0x11, 1, 0x40, 0x81, 2, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}),
         8,
         kStatusOk,
         {{0x40, 0x40, 1}, {-16, 0x30, 2}}},

        {"a stored chunk of 4096 bytes is copied unchanged",
         EdgeCase::kLznt1,
         concat({{0xFF, 0x3F}, counting(4096)}),
         0,
         kStatusOk,
         {},
         8192,
         concat({counting(4096), repeat(4096, 0)})},
        {"4096 equal bytes through overlapping copies",
         EdgeCase::kLznt1,
         {0x03, 0xB0, 0x02, 'A', 0xFC, 0x0F},
         0,
         kStatusOk,
         {},
         8192,
         concat({repeat(4096, 'A'), repeat(4096, 0)})},
        {"a zero header copies one byte, then zeros",
         EdgeCase::kLznt1,
         {0x00, 0x00, 0x5A},
         0,
         kStatusOk,
         {},
         8192,
         concat({{0x5A}, repeat(8191, 0)})},
        {"a second chunk counts its positions afresh",
         EdgeCase::kLznt1,
         concat({{0x03, 0xB0, 0x02, 'x', 0xFC, 0x0F},         // 4096 × 'x'
                 {0x04, 0xB0, 0x04, 'a', 'b', 0x00, 0x10}}),  // "ab" then 3 bytes from 2 back
         0,
         kStatusOk,
         {},
         8192,
         concat({repeat(4096, 'x'), Bytes{'a', 'b', 'a', 'b', 'a'}, repeat(4091, 0)})},
        {"a back-reference before the chunk's start stops the chunk",
         EdgeCase::kLznt1,
         {0x03, 0xB0, 0x02, 'q', 0x00, 0xF0},
         0,
         kStatusOk,
         {},
         8192,
         concat({{'q'}, repeat(8191, 0)})},
        {"a chunk longer than the unit's data reads only the data",
         EdgeCase::kLznt1,
         {0xFF, 0x3F, 1, 2, 3},
         0,
         kStatusOk,
         {},
         8192,
         concat({{1, 2, 3}, repeat(8189, 0)})},
        {"a token cut off by the data's end",
         EdgeCase::kLznt1,
         {0x03, 0xB0, 0x02, 'z', 0xFC},
         0,
         kStatusOk,
         {},
         8192,
         concat({{'z'}, repeat(8191, 0)})},
    };
    for (const EdgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == EdgeCase::kRunList) {
            // The count pass runs on every row, but only kStatusOk rows must agree with it,
            // because a kStatusTooSmall row reports just the runs that fit.
            std::uint32_t counted = 0;
            ASSERT_EQ(GetRunCountFromAttr(c.input, &counted), kStatusOk);
            // One slot beyond the capacity, and every slot is set to 77, so the check after the
            // comparisons sees any write past the capacity; with capacity 0 only this guard slot
            // exists.
            std::vector<NtfsRun> runs(c.capacity + 1, NtfsRun{77, 77, 77});
            // Seeded with 99 so the assertion shows the call set count itself.
            std::uint32_t count = 99;
            EXPECT_EQ(GetRunListFromAttr(c.input, c.capacity, &count, runs.data()), c.status);
            ASSERT_EQ(count, c.runs.size());
            if (c.status == kStatusOk) {
                EXPECT_EQ(counted, count);
            }
            for (std::size_t i = 0; i < c.runs.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_EQ(runs[i].relativeOffset, c.runs[i].relativeOffset);
                EXPECT_EQ(runs[i].lcn, c.runs[i].lcn);
                EXPECT_EQ(runs[i].length, c.runs[i].length);
            }
            // Nothing past the capacity is written.
            EXPECT_EQ(runs[c.capacity].length, 77u);
        } else {
            // The input is exactly the row's bytes, so reading past them is caught by the sanitizers.
            const Bytes input = c.input;
            // Filled with 0xCC, so the zeros each expected output ends with prove the decoder
            // clears the rest of the unit.
            Bytes out(c.outSize, 0xCC);
            // An LZNT1 chunk header is little-endian: bit 15 marks compression, and the low 12
            // bits plus 3 give the chunk's size with its header. In 0x03 0xB0 0x02 'A' 0xFC 0x0F
            // the chunk is 6 bytes, and flag byte 0x02 makes the second item a token. At position
            // 1, token 0x0FFC means offset 1 and length 0xFFC + 3 = 4095, giving 4096 × 'A'.
            Lznt1DecompressUnit(input, out);
            EXPECT_TRUE(out == c.output);
        }
    }
}

TEST(NtfsEdgeCases, NullAndResidentAttributesHaveNoRuns) {
    Bytes resident = nonResident({0x11, 1, 1, 0});
    // Clearing the non-resident flag turns the same bytes into a resident attribute.
    resident[8] = 0;
    std::uint32_t count = 5;
    NtfsRun run;
    // A default NtfsAttribute, a resident one, and a 4-byte view too short for a header must each
    // give kStatusBadHandle and a count of 0.
    for (NtfsAttribute attribute :
         {NtfsAttribute{}, NtfsAttribute{resident}, NtfsAttribute{resident.data(), 4}}) {
        EXPECT_EQ(GetRunCountFromAttr(attribute, &count), kStatusBadHandle);
        EXPECT_EQ(count, 0u);
        // Reseeded so the second call is seen to zero count on its own.
        count = 5;
        EXPECT_EQ(GetRunListFromAttr(attribute, 1, &count, &run), kStatusBadHandle);
        EXPECT_EQ(count, 0u);
    }
}

}  // namespace
