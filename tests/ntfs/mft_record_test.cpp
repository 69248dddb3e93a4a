// Walks inside real records (read from the mkntfs/ntfs-3g image with 4096-byte clusters), patched a
// few bytes per row: attribute walks that must stop, the namespace rule of GetFileName, fix-ups.

#include "engine/ntfs/mft_record.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/ntfs/attribute.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/drive_catalogue.h"
#include "platform/le_reader.h"
#include "tests/ntfs/ntfs_test_support.h"
#include "tests/support/test_support.h"

using namespace ntfs_test;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Holds four MFT records that are read once from the 4096-byte-cluster image; the record-walk
// tests copy and patch these in memory without any open volume.
class NtfsRecordTest : public testing::Test {
protected:
    // Reads records 8, 9 and 64, then the record that The Sleuth Kit's ifind names for
    // /linked.bin, in that order, which the accessors below rely on. It then closes the handle and
    // clears the drive catalogue so the next test starts with nothing attached.
    static void SetUpTestSuite() {
        const std::string image = testing_support::fixturePath("ntfs_c4096.img");
        const DeviceHandle handle = OpenMFT(attachImage(image).c_str());
        ASSERT_NE(handle, kInvalidHandle);
        const std::uint64_t linked = std::stoull(runCommand("ifind -n /linked.bin '" + image + "'"));
        for (std::uint64_t n : {std::uint64_t{8}, std::uint64_t{9}, std::uint64_t{64}, linked}) {
            Bytes record(1024);
            // Each record is read into 1024 bytes, the record size the fix-up test also assumes.
            ASSERT_EQ(ReadMFTRecord(handle, n, record.data()), kStatusOk);
            records().push_back(record);
        }
        EXPECT_EQ(CloseMFT(handle), 1u);
        platform::DriveCatalogue::instance().clear();
    }
    // A function-local static, so the vector outlives each test and is filled once per suite.
    static std::vector<Bytes>& records() {
        static std::vector<Bytes> all;
        return all;
    }
    // Record 8 is $BadClus and record 9 is $Secure; record 64 is the file whose name reads
    // resident.txt.
    static const Bytes& badClus() { return records()[0]; }
    static const Bytes& secure() { return records()[1]; }
    static const Bytes& resident() { return records()[2]; }
    static const Bytes& linked() { return records()[3]; }

    // Offsets of the attributes of a type, in record order.
    static std::vector<std::size_t> offsetsOf(const Bytes& record, std::uint32_t type) {
        // Starts at the first-attribute offset held at 0x14 and steps by each attribute's 16-bit
        // length at +4. It stops at the end marker, at a zero length that would never advance, or
        // where 8 bytes no longer fit.
        platform::LeReader r(record);
        std::vector<std::size_t> out;
        for (std::size_t p = r.u16(0x14); r.fits(p, 8) && r.u32(p) != kAttrEnd && r.u16(p + 4) != 0;
             p += r.u16(p + 4)) {
            if (r.u32(p) == type) {
                out.push_back(p);
            }
        }
        return out;
    }
    // Writes a little-endian 16-bit value, as NTFS stores it.
    static void put16(Bytes& b, std::size_t offset, std::uint16_t value) {
        b[offset] = static_cast<std::uint8_t>(value);
        b[offset + 1] = static_cast<std::uint8_t>(value >> 8);
    }
};

TEST_F(NtfsRecordTest, FindAttributeTakesTheFirstOfItsTypeNamedOrNot) {
    NtfsAttribute found;
    // $Secure's only $DATA is the named $SDS stream.
    ASSERT_EQ(FindAttribute(secure(), _AH_TYPE_DA, &found), kStatusOk);
    EXPECT_EQ(found[9], 4u);  // name length of "$SDS"
    // FindUnnamedAttribute gives an empty view when the only attribute of the type has a name.
    EXPECT_EQ(FindUnnamedAttribute(secure(), _AH_TYPE_DA).data(), nullptr);
    // $BadClus has the unnamed $DATA first, then the named $Bad.
    ASSERT_EQ(FindAttribute(badClus(), _AH_TYPE_DA, &found), kStatusOk);
    EXPECT_EQ(found[9], 0u);
    // A type the record lacks fails and leaves the out attribute empty rather than holding the
    // previous match.
    EXPECT_EQ(FindAttribute(badClus(), 0x40, &found), kStatusFailed);
    EXPECT_EQ(found.data(), nullptr);
}

// Mutations of a resident file's record: every walk ends inside the buffer and reports not found.
TEST_F(NtfsRecordTest, DamagedAttributeWalksEndAsNotFound) {
    // In this record $FILE_NAME lies before $DATA, so damage aimed at the name attribute stops the
    // walk before $DATA is reached.
    const std::size_t data = offsetsOf(resident(), _AH_TYPE_DA).at(0);
    const std::size_t name = offsetsOf(resident(), kAttrFileName).at(0);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> patch;
        std::size_t size;  // bytes of the record handed over
        bool dataFound;
    };
    // As the first-attribute offset, 0x3FF leaves one byte of the 1024, too few for a header. As a
    // length, 0xF000 jumps far past the buffer.
    const std::vector<Case> cases = {
        {"intact", [](Bytes&) {}, 1024, true},
        {"zero length before $DATA", [&](Bytes& b) { put16(b, name + 4, 0); }, 1024, false},
        {"length running past the record", [&](Bytes& b) { put16(b, name + 4, 0xF000); }, 1024, false},
        {"first attribute past the record", [](Bytes& b) { put16(b, 0x14, 0x3FF); }, 1024, false},
        {"no end marker, attributes to the last byte",
         [&](Bytes& b) {
             // Stretching $DATA to the record's last byte and retyping it to 0x81 leaves neither a
             // $DATA nor an end marker, so the walk must stop at the buffer's end.
             put16(b, data + 4, static_cast<std::uint16_t>(1024 - data));
             b[data] = 0x81;
         },
         1024, false},
        {"record cut before $DATA", [](Bytes&) {}, data + 4, false},
        {"record of 3 bytes", [](Bytes&) {}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes record = resident();
        c.patch(record);
        // A copy of exactly the size handed over, so reading past it is caught by the sanitizers.
        const Bytes cut(record.begin(), record.begin() + static_cast<std::ptrdiff_t>(c.size));
        NtfsAttribute found;
        EXPECT_EQ(FindAttribute(cut, _AH_TYPE_DA, &found), c.dataFound ? kStatusOk : kStatusFailed);
        std::span<const std::uint8_t> value;
        // GetFileName runs on each variant so the sanitizers see it stay in bounds; only the
        // intact record's name is checked.
        const Status nameStatus = GetFileName(cut, &value);
        if (c.size == 1024 && std::string(c.what) == "intact") {
            EXPECT_EQ(nameStatus, kStatusOk);
            EXPECT_EQ(fileNameOf(value), "resident.txt");
        }
    }
}

// The first name that is not DOS-only wins, in attribute order.
TEST_F(NtfsRecordTest, GetFileNameSkipsDosOnlyNames) {
    // At least three $FILE_NAME attributes are needed to place the namespaces each row below sets.
    const std::vector<std::size_t> names = offsetsOf(linked(), kAttrFileName);
    ASSERT_GE(names.size(), 3u);
    // The namespace byte sits kFileNameNamespace bytes into the attribute's value, whose offset is
    // the 16-bit field at +0x14 of the resident header.
    auto nameSpaceAt = [&](std::size_t attribute) {
        platform::LeReader a(std::span<const std::uint8_t>(linked()).subspan(attribute));
        return attribute + a.u16(0x14) + kFileNameNamespace;
    };
    // Gives the address GetFileName should return for the name at that attribute, taken in the
    // patched copy.
    auto valueAt = [&](const Bytes& record, std::size_t attribute) {
        platform::LeReader a(std::span<const std::uint8_t>(record).subspan(attribute));
        return record.data() + attribute + a.u16(0x14);
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> spaces;  // namespace byte of each $FILE_NAME, 9 = leave
        Status status;
        int chosen;  // index into names; -1: none
    };
    // Namespace values follow NTFS: 0 POSIX, 1 Win32, 2 DOS, 3 Win32 and DOS. Only 2 is skipped,
    // so {2, 1, 2} picks index 1 and {0, 2, 1} picks index 0. When every name is DOS the call
    // fails, but the value still points at the last name it looked at.
    const std::vector<Case> cases = {
        {"Win32 after DOS", {2, 1, 2}, kStatusOk, 1},
        {"POSIX first", {0, 2, 1}, kStatusOk, 0},
        {"Win32 and DOS", {2, 2, 3}, kStatusOk, 2},
        {"only DOS names", std::vector<std::uint8_t>(names.size(), 2), kStatusFailed,
         static_cast<int>(names.size()) - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes record = linked();
        // Rows with fewer values than names leave the remaining namespace bytes as they were read.
        for (std::size_t i = 0; i < c.spaces.size() && i < names.size(); ++i) {
            record[nameSpaceAt(names[i])] = c.spaces[i];
        }
        std::span<const std::uint8_t> value;
        EXPECT_EQ(GetFileName(record, &value), c.status);
        // Comparing addresses proves the value is a view into the record itself.
        EXPECT_EQ(value.data(), valueAt(record, names[static_cast<std::size_t>(c.chosen)]));
    }
    // No $FILE_NAME at all.
    Bytes record = linked();
    for (std::size_t attribute : names) {
        // Writing 0x31 into the type's low byte leaves no attribute of type $FILE_NAME, so the
        // value comes back null.
        record[attribute] = 0x31;
    }
    std::span<const std::uint8_t> value;
    EXPECT_EQ(GetFileName(record, &value), kStatusFailed);
    EXPECT_EQ(value.data(), nullptr);
}

// ntfs-3g always moves attribute lists to clusters; Windows keeps short ones resident. A resident
// list is built here in place of the resident file's $DATA, one row per variation.
TEST_F(NtfsRecordTest, ResidentAttributeListsNameTheirRecords) {
    // One attribute-list entry: the listed attribute's type, the entry's length, and the record
    // that holds it.
    struct Entry {
        std::uint32_t type;
        std::uint16_t length;
        std::uint64_t record;
    };
    // Overwrites the resident file's $DATA with a resident $ATTRIBUTE_LIST holding the given
    // entries and sets the record's base reference, giving one record per row.
    auto build = [&](const std::vector<Entry>& entries, std::uint64_t baseReference) {
        Bytes record = resident();
        const std::size_t at = offsetsOf(record, _AH_TYPE_DA).at(0);
        Bytes value;
        for (const Entry& e : entries) {
            // Each entry takes 32 bytes: type at 0, length at 4, and a 48-bit record number at
            // 0x10. The length is written as given, so rows can store 0 or 500 while every entry
            // still occupies 32 bytes.
            Bytes entry(32, 0);
            for (int i = 0; i < 4; ++i) entry[i] = static_cast<std::uint8_t>(e.type >> (8 * i));
            entry[4] = static_cast<std::uint8_t>(e.length);
            entry[5] = static_cast<std::uint8_t>(e.length >> 8);
            for (int i = 0; i < 6; ++i) entry[0x10 + i] = static_cast<std::uint8_t>(e.record >> (8 * i));
            value.insert(value.end(), entry.begin(), entry.end());
        }
        // A 0x18-byte resident header holds the type, the total length, the value length at 0x10
        // and the value offset at 0x14. At most five entries make 160 value bytes, so one byte
        // holds the value length.
        Bytes attribute(0x18, 0);
        attribute[0] = _AH_TYPE_AL;
        const std::size_t length = 0x18 + value.size();
        attribute[4] = static_cast<std::uint8_t>(length);
        attribute[5] = static_cast<std::uint8_t>(length >> 8);
        attribute[0x10] = static_cast<std::uint8_t>(value.size());
        attribute[0x14] = 0x18;
        attribute.insert(attribute.end(), value.begin(), value.end());
        // 0xFFFFFFFF ends the attributes after the list.
        for (std::uint8_t b : {0xFF, 0xFF, 0xFF, 0xFF}) attribute.push_back(b);
        std::copy(attribute.begin(), attribute.end(), record.begin() + static_cast<std::ptrdiff_t>(at));
        // The base reference at 0x20 is 0 in a base record. In an extension record it names the
        // base, and the lookup leaves that record out.
        for (int i = 0; i < 6; ++i) record[0x20 + i] = static_cast<std::uint8_t>(baseReference >> (8 * i));
        return record;
    };
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        std::uint64_t base;
        std::uint32_t capacity;
        std::vector<std::uint64_t> expected;
    };
    // Only entries for kAttrFileName count. An entry's record is taken before its length is
    // checked, so a length of 0 or 500 still yields that record and then ends the walk. A filled
    // capacity also stops the walk, still with kStatusOk.
    const std::vector<Case> cases = {
        {"a base record's own entries count too",
         {{0x10, 32, 64}, {0x30, 32, 64}, {0x30, 32, 99}, {0x80, 32, 100}},
         0,
         10,
         {64, 99}},
        {"an extension record leaves out its base",
         {{0x30, 32, 64}, {0x30, 32, 99}, {0x30, 32, 0x1234567890}},
         64,
         10,
         {99, 0x1234567890}},
        {"capacity stops the walk", {{0x30, 32, 7}, {0x30, 32, 8}, {0x30, 32, 9}}, 0, 2, {7, 8}},
        {"an entry length of 0 ends the walk", {{0x30, 0, 7}, {0x30, 32, 8}}, 0, 10, {7}},
        {"an entry length past the list ends the walk", {{0x30, 500, 7}, {0x30, 32, 8}}, 0, 10, {7}},
    };
    const DeviceHandle handle = OpenMFT(attachImage(testing_support::fixturePath("ntfs_c4096.img")).c_str());
    ASSERT_NE(handle, kInvalidHandle);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes record = build(c.entries, c.base);
        // One guard slot past the capacity, set to 77, must stay untouched.
        std::vector<std::uint64_t> found(c.capacity + 1, 77);
        // count goes in as the capacity and comes back as the number of records found.
        std::uint32_t count = c.capacity;
        ASSERT_EQ(GetExtendedMFTRecordNum(handle, record, kAttrFileName, found.data(), &count), kStatusOk);
        EXPECT_EQ(std::vector<std::uint64_t>(found.begin(), found.begin() + count), c.expected);
        EXPECT_EQ(found[c.capacity], 77u);
    }
    std::uint64_t found[4];
    std::uint32_t count = 4;
    // The unpatched record has no attribute list, which gives kStatusFailed with count 0.
    EXPECT_EQ(GetExtendedMFTRecordNum(handle, resident(), kAttrFileName, found, &count), kStatusFailed);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(GetExtendedMFTRecordNum(kNtfsVolumeSlots, resident(), kAttrFileName, found, &count),
              kStatusBadHandle);
    EXPECT_EQ(CloseMFT(handle), 1u);
    platform::DriveCatalogue::instance().clear();
}

// Fix-ups on a record as it lies on disk: the saved words come back, the count drops to 1, and a
// second pass changes nothing.
TEST_F(NtfsRecordTest, FixupsApplyOnceAndRefuseMalformedArrays) {
    const std::string image = testing_support::fixturePath("ntfs_c4096.img");
    const Bytes bootSector = testing_support::readFileBytes(image, 0, 512);
    platform::LeReader boot(bootSector);
    // The boot sector's 64-bit field at 0x30 is the MFT's first cluster, and this image's clusters
    // are 4096 bytes.
    const std::uint64_t mft = boot.u64(0x30) * 4096;
    // Record 64 as it lies in the image, before its fix-ups are applied.
    const Bytes raw = testing_support::readFileBytes(image, mft + 64 * 1024, 1024);
    Bytes record = raw;
    ASSERT_EQ(ApplyFixups(record), kStatusOk);
    // Once fixed up, it matches what ReadMFTRecord returned for record 64.
    EXPECT_EQ(record, resident());
    const Bytes once = record;
    EXPECT_EQ(ApplyFixups(record), kStatusOk);
    EXPECT_EQ(record, once);

    struct Case {
        const char* what;
        std::size_t offset;
        std::uint16_t value;
    };
    // Offset 4 holds the update sequence array's offset and offset 6 its count: the sequence
    // number plus one word per 512-byte sector, so 3 for a 1024-byte record, and 4 claims three
    // sectors. Offset 1022 is the last word of the second sector, which must equal the sequence
    // number.
    for (const Case& c : std::vector<Case>{{"array offset past the end", 4, 0xFFFF},
                                           {"three sectors in a two-sector record", 6, 4},
                                           {"sector end word differs", 1022, 0x1234}}) {
        SCOPED_TRACE(c.what);
        Bytes bad = raw;
        put16(bad, c.offset, c.value);
        EXPECT_EQ(ApplyFixups(bad), kStatusFailed);
        // After each failure the buffer must still equal the patched input, byte for byte.
        EXPECT_EQ(bad, [&] {
            Bytes b = raw;
            put16(b, c.offset, c.value);
            return b;
        }()) << "changed on failure";
    }
}

}  // namespace
