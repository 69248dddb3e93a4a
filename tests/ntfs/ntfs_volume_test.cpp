// The NTFS reader on volumes made by mkntfs and filled through ntfs-3g, with 512-, 4096- and
// 65536-byte clusters and 4096-byte sectors: every file's name, runs and bytes against The Sleuth
// Kit and the original files; the record cache, fix-ups and the volume table.

#include "engine/ntfs/ntfs_volume.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "engine/device/trace.h"
#include "engine/ntfs/attribute.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/lznt1.h"
#include "engine/ntfs/mft_record.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/le_reader.h"
#include "platform/volume_facts.h"
#include "tests/ntfs/ntfs_test_support.h"
#include "tests/support/test_support.h"

using namespace ntfs_test;
using testing_support::fileChecksum;
using testing_support::fixturePath;
using testing_support::readFileBytes;

namespace {

// Record numbers and names of every file entry, as fls lists them (deleted ones included).
std::map<std::string, std::uint64_t> flsRecords(const std::string& image) {
    std::istringstream lines(runCommand("fls -rp '" + image + "'"));
    static const std::regex entry(R"(^\S+ (?:\* )?(\d+)-128-\d+:\t(.*)$)");
    std::map<std::string, std::uint64_t> out;
    std::string line;
    std::smatch match;
    while (std::getline(lines, line)) {
        if (std::regex_match(line, match, entry)) {
            out.emplace(match[2], std::stoull(match[1]));
        }
    }
    return out;
}

std::string originalPath(const std::string& name) {
    return fixturePath("ntfs_clusters_data/" + name);
}

class NtfsImageTest : public testing::TestWithParam<ImageCase> {
protected:
    // Images must be unchanged by everything the suite does.
    static void SetUpTestSuite() {
        for (const ImageCase& image : imageCases()) {
            checksums()[image.image] = fileChecksum(fixturePath(image.image));
        }
    }
    static void TearDownTestSuite() {
        for (const ImageCase& image : imageCases()) {
            EXPECT_EQ(fileChecksum(fixturePath(image.image)), checksums()[image.image])
                << image.image << " was changed";
        }
    }
    static std::map<std::string, std::uint64_t>& checksums() {
        static std::map<std::string, std::uint64_t> sums;
        return sums;
    }

    void SetUp() override {
        m_image = fixturePath(GetParam().image);
        m_drive = attachImage(m_image);
        m_handle = OpenMFT(m_drive.c_str());
        ASSERT_NE(m_handle, kInvalidHandle);
        ASSERT_EQ(GetMFTRecordSize(m_handle, &m_recordSize), kStatusOk);
        m_record.resize(m_recordSize);
    }
    void TearDown() override {
        platform::readhooks::reset();
        EXPECT_EQ(CloseMFT(m_handle), 1u);
    }

    std::string m_image;
    std::string m_drive;
    DeviceHandle m_handle = kInvalidHandle;
    std::uint32_t m_recordSize = 0;
    std::vector<std::uint8_t> m_record;
};

TEST_P(NtfsImageTest, GeometryComesFromTheVolume) {
    std::uint32_t clusterSize = 0;
    std::uint64_t dataSize = 0;
    ASSERT_EQ(GetNTFSClusterSize(m_handle, &clusterSize), kStatusOk);
    ASSERT_EQ(GetMFTDataSize(m_handle, &dataSize), kStatusOk);
    EXPECT_EQ(clusterSize, GetParam().clusterSize);
    EXPECT_EQ(m_recordSize, GetParam().recordSize);
    // istat's size of $MFT's $DATA.
    const std::string istat = runCommand("istat '" + m_image + "' 0");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(istat, match, std::regex(R"(\$DATA \(128-\d+\).*size: (\d+))")));
    EXPECT_EQ(dataSize, std::stoull(match[1]));
}

// Each file: the record fls names, our name for it, our runs against istat's and our bytes against
// the original. Deleted files (rm) still have their records, runs and clusters.
TEST_P(NtfsImageTest, FilesMatchTheOracleAndTheOriginals) {
    const std::map<std::string, std::uint64_t> records = flsRecords(m_image);
    const std::string chunk = std::to_string(GetParam().fragmentChunk);
    struct FileCase {
        std::string path;
        std::string original;
        bool resident;
    };
    std::vector<FileCase> files = {
        {"resident.txt", "resident.txt", true},
        {"frag_a.bin", "frag_a.bin." + chunk, false},
        {"frag_b.bin", "frag_b.bin." + chunk, false},
        {"sparse.bin", "sparse.bin", false},
        {"linked.bin", "linked.bin", false},
        {"many_links.bin", "many_links.bin", false},
        {"gone.bin", "gone.bin", false},
        {"gone_small.txt", "gone_small.txt", true},
    };
    if (GetParam().compression) {
        files.push_back({"Packed/packed.txt", "packed.txt", false});
    }
    for (const FileCase& file : files) {
        SCOPED_TRACE(file.path);
        ASSERT_TRUE(records.count(file.path)) << "fls does not list it";
        const std::uint64_t number = records.at(file.path);
        ASSERT_EQ(ReadMFTRecord(m_handle, number, m_record.data()), kStatusOk);

        // Hard-linked files have many names: ours must be one that fls lists for the record.
        std::span<const std::uint8_t> value;
        ASSERT_EQ(GetFileName(m_record, &value), kStatusOk);
        std::set<std::string> names;
        for (const auto& [path, n] : records) {
            if (n == number) {
                names.insert(std::filesystem::path(path).filename().string());
            }
        }
        EXPECT_TRUE(names.count(fileNameOf(value))) << fileNameOf(value);

        NtfsAttribute data;
        ASSERT_EQ(FindAttribute(m_record, _AH_TYPE_DA, &data), kStatusOk);
        std::uint32_t count = 99;
        if (file.resident) {
            EXPECT_EQ(GetRunCountFromAttr(data, &count), kStatusBadHandle);
            EXPECT_EQ(count, 0u);
        } else {
            // istat stops at the allocated size; a compressed file's last unit runs on as sparse.
            const std::vector<std::uint64_t> oracle = istatDataClusters(m_image, number);
            std::vector<std::uint64_t> ours = expandRuns(decodeRuns(data));
            ASSERT_GE(ours.size(), oracle.size());
            EXPECT_TRUE(std::all_of(ours.begin() + static_cast<std::ptrdiff_t>(oracle.size()), ours.end(),
                                    [](std::uint64_t lcn) { return lcn == 0; }));
            ours.resize(oracle.size());
            EXPECT_EQ(ours, oracle);
        }
        EXPECT_TRUE(readData(m_handle, m_record) == readWholeFile(originalPath(file.original)));
    }
}

// The hard links push names into extension records; the attribute list names them, and for a base
// record other than $MFT its own entries too.
TEST_P(NtfsImageTest, AttributeListNamesTheRecordsOfTheOracle) {
    const std::map<std::string, std::uint64_t> records = flsRecords(m_image);
    for (const char* name : {"linked.bin", "many_links.bin"}) {
        SCOPED_TRACE(name);
        const std::uint64_t number = records.at(name);
        ASSERT_EQ(ReadMFTRecord(m_handle, number, m_record.data()), kStatusOk);
        const auto list = istatAttributeList(m_image, number);
        std::vector<std::uint64_t> expected;
        for (const auto& [type, entry] : list) {
            if (type == kAttrFileName) {
                expected.push_back(entry);
            }
        }
        std::uint64_t found[200];
        std::uint32_t count = 200;
        const Status status = GetExtendedMFTRecordNum(m_handle, m_record, kAttrFileName, found, &count);
        if (list.empty()) {
            // 4096-byte records hold the dozen links of linked.bin without a list.
            EXPECT_EQ(status, kStatusFailed);
            continue;
        }
        ASSERT_EQ(status, kStatusOk);
        EXPECT_EQ(std::vector<std::uint64_t>(found, found + count), expected);
        // Capacity bounds what is stored.
        count = 2;
        ASSERT_EQ(GetExtendedMFTRecordNum(m_handle, m_record, kAttrFileName, found, &count), kStatusOk);
        EXPECT_EQ(count, std::min<std::uint32_t>(2, static_cast<std::uint32_t>(expected.size())));
    }
}

TEST_P(NtfsImageTest, RecordsPastTheMftRunsAreNotFound) {
    // istat lists every cluster of $MFT's runs; the first record behind them is past the runs.
    const std::uint64_t clusters = istatDataClusters(m_image, 0).size();
    const std::uint64_t firstPast = clusters * GetParam().clusterSize / m_recordSize;
    EXPECT_EQ(ReadMFTRecord(m_handle, firstPast - 1, m_record.data()) == kStatusNotFound, false);
    EXPECT_EQ(ReadMFTRecord(m_handle, firstPast, m_record.data()), kStatusNotFound);
    EXPECT_EQ(ReadMFTRecord(m_handle, UINT64_MAX, m_record.data()), kStatusNotFound);
}

TEST_P(NtfsImageTest, TheSameRecordTwiceReadsTheDeviceOnce) {
    ASSERT_EQ(ReadMFTRecord(m_handle, 5, m_record.data()), kStatusOk);
    const std::uint64_t reads = platform::readhooks::readCount();
    std::vector<std::uint8_t> again(m_recordSize);
    ASSERT_EQ(ReadMFTRecord(m_handle, 5, again.data()), kStatusOk);
    EXPECT_EQ(platform::readhooks::readCount(), reads);
    EXPECT_EQ(again, m_record);
}

// A read that fails leaves the cache empty, not holding a half-read cluster under the old mark.
TEST_P(NtfsImageTest, AFailedReadEmptiesTheRecordCache) {
    std::vector<std::uint8_t> expected(m_recordSize);
    ASSERT_EQ(ReadMFTRecord(m_handle, 5, expected.data()), kStatusOk);
    ASSERT_EQ(ReadMFTRecord(m_handle, 64, m_record.data()), kStatusOk);  // another cluster or record group
    platform::readhooks::failNthRead(1);
    EXPECT_EQ(ReadMFTRecord(m_handle, 5, m_record.data()), kStatusFailed);
    EXPECT_EQ(ReadMFTRecord(m_handle, 5, m_record.data()), kStatusOk);
    EXPECT_EQ(m_record, expected);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsImageTest, testing::ValuesIn(imageCases()),
                         [](const testing::TestParamInfo<ImageCase>& param) {
                             std::string name = param.param.image;
                             return name.substr(0, name.find('.'));
                         });

// Patched copies of a real image: the byte offset of record n is the $MFT's start plus n records
// (the first records lie in the $MFT's first extent).
class NtfsPatchedImageTest : public testing::Test {
protected:
    std::string copyWithPatches(const std::string& image,
                                const std::vector<std::pair<std::uint64_t, std::uint8_t>>& patches) {
        const std::string copy = m_dir.file("patched.img");
        std::filesystem::copy_file(image, copy, std::filesystem::copy_options::overwrite_existing);
        std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
        for (const auto& [offset, byte] : patches) {
            out.seekp(static_cast<std::streamoff>(offset));
            out.put(static_cast<char>(byte));
        }
        return copy;
    }
    static std::uint64_t mftOffset(const std::string& image) {
        auto boot = readFileBytes(image, 0, 512);
        platform::LeReader r(boot);
        return r.u64(0x30) * r.u16(0x0B) * r.u8(0x0D);
    }
    void TearDown() override { platform::DriveCatalogue::instance().clear(); }
    testing_support::TempDir m_dir;
};

TEST_F(NtfsPatchedImageTest, TornAndForeignRecordsFail) {
    const std::string image = fixturePath("ntfs_c4096.img");
    const std::uint64_t record5 = mftOffset(image) + 5 * 1024;
    struct Case {
        const char* what;
        std::vector<std::pair<std::uint64_t, std::uint8_t>> patches;
        std::uint64_t record;
        Status expected;
    };
    const std::vector<Case> cases = {
        {"first sector-end word disagrees", {{record5 + 510, 0x55}}, 5, kStatusFailed},
        {"second sector-end word disagrees", {{record5 + 1023, 0x55}}, 5, kStatusFailed},
        {"signature is not FILE", {{record5, 'B'}}, 5, kStatusFailed},
        {"update sequence array runs past the record",
         {{record5 + 4, 0xFE}, {record5 + 5, 0x03}},
         5,
         kStatusFailed},
        {"more sectors than the record has", {{record5 + 6, 9}}, 5, kStatusFailed},
        {"a neighbour is unaffected", {{record5 + 510, 0x55}}, 4, kStatusOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string copy = copyWithPatches(image, c.patches);
        const DeviceHandle handle = OpenMFT(attachImage(copy).c_str());
        ASSERT_NE(handle, kInvalidHandle);
        std::vector<std::uint8_t> record(1024);
        EXPECT_EQ(ReadMFTRecord(handle, c.record, record.data()), c.expected);
        EXPECT_EQ(CloseMFT(handle), 1u);
    }
}

TEST_F(NtfsPatchedImageTest, AnUnusableRecordZeroFailsTheOpen) {
    const std::string image = fixturePath("ntfs_c4096.img");
    const std::uint64_t record0 = mftOffset(image);
    using Patches = std::vector<std::pair<std::uint64_t, std::uint8_t>>;
    // (The boot sector's own fields cannot be damaged here: the catalogue refuses such a volume.)
    for (const Patches& patches : std::vector<Patches>{
             {{record0 + 510, 0x55}},                           // fix-up mismatch
             {{record0 + 0x14, 0xF8}, {record0 + 0x15, 0x03}},  // first attribute at the record's end
         }) {
        SCOPED_TRACE(patches.front().first - record0);
        const std::string copy = copyWithPatches(image, patches);
        const DeviceHandle handle = OpenMFT(attachImage(copy).c_str());
        EXPECT_EQ(handle, kInvalidHandle);
        if (handle != kInvalidHandle) {
            (void)CloseMFT(handle);
        }
    }
}

// An $MFT whose run list continues in an extension record. mkntfs makes one run of 27 clusters (108
// records); the copy cuts record 0's run to 4 clusters, copies record 0 into record 15 as the
// extension holding the remaining 23 (relative offset 8: clusters 8..30) and adds to record 0 a
// resident attribute list naming record 0 and record 15 for $DATA.
TEST_F(NtfsPatchedImageTest, MftRunsContinueInExtensionRecords) {
    const std::string image = fixturePath("ntfs_c4096.img");
    const std::uint64_t record0 = mftOffset(image);
    const std::vector<std::uint8_t> original0 = readFileBytes(image, record0, 1024);
    ASSERT_EQ(std::vector<std::uint8_t>(original0.begin() + 0x140, original0.begin() + 0x144),
              (std::vector<std::uint8_t>{0x11, 0x1B, 0x04, 0x00}));
    using Patches = std::vector<std::pair<std::uint64_t, std::uint8_t>>;
    Patches cut = {{record0 + 0x141, 0x04}};
    Patches extension;
    for (std::size_t i = 0; i < 1024; ++i) {
        extension.emplace_back(record0 + 15 * 1024 + i, original0[i]);
    }
    extension.emplace_back(record0 + 15 * 1024 + 0x141, 0x17);
    extension.emplace_back(record0 + 15 * 1024 + 0x142, 0x08);
    auto listNaming = [&](std::uint64_t extensionRecord) {
        Patches list;
        std::vector<std::uint8_t> attribute = {0x20, 0, 0, 0, 0x58, 0, 0, 0, 0,    0, 0, 0,
                                               0,    0, 0, 0, 0x40, 0, 0, 0, 0x18, 0, 0, 0};
        for (std::uint64_t record : {std::uint64_t{0}, extensionRecord}) {
            std::vector<std::uint8_t> entry(32, 0);
            entry[0] = 0x80;
            entry[4] = 32;
            entry[0x10] = static_cast<std::uint8_t>(record);
            attribute.insert(attribute.end(), entry.begin(), entry.end());
        }
        attribute.insert(attribute.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        for (std::size_t i = 0; i < attribute.size(); ++i) {
            list.emplace_back(record0 + 0x190 + i, attribute[i]);
        }
        return list;
    };
    auto join = [](std::initializer_list<Patches> parts) {
        Patches all;
        for (const Patches& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    struct Case {
        const char* what;
        Patches patches;
        Status past;  // reading record 64, in the second extent
    };
    const std::vector<Case> cases = {
        {"the extension's runs follow record 0's", join({cut, extension, listNaming(15)}), kStatusOk},
        {"without the list only the first extent is known", join({cut, extension}), kStatusNotFound},
        {"a listed record that is not FILE is skipped", join({cut, listNaming(13)}), kStatusNotFound},
    };
    const DeviceHandle reference = OpenMFT(attachImage(image).c_str());
    ASSERT_NE(reference, kInvalidHandle);
    std::vector<std::uint8_t> expected(1024);
    ASSERT_EQ(ReadMFTRecord(reference, 64, expected.data()), kStatusOk);
    EXPECT_EQ(CloseMFT(reference), 1u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceHandle handle = OpenMFT(attachImage(copyWithPatches(image, c.patches)).c_str());
        ASSERT_NE(handle, kInvalidHandle);
        std::vector<std::uint8_t> record(1024);
        EXPECT_EQ(ReadMFTRecord(handle, 14, record.data()), kStatusOk);
        EXPECT_EQ(ReadMFTRecord(handle, 64, record.data()), c.past);
        if (c.past == kStatusOk) {
            EXPECT_EQ(record, expected);
            EXPECT_EQ(ReadMFTRecord(handle, 100, record.data()), kStatusOk);
            EXPECT_EQ(ReadMFTRecord(handle, 108, record.data()), kStatusNotFound);
        }
        EXPECT_EQ(CloseMFT(handle), 1u);
    }
}

// Some formatters store the record size as a negative power of two (0xF6 = 1024 bytes) even when
// the cluster is smaller than a record: each record is then two 512-byte clusters, not 246.
TEST_F(NtfsPatchedImageTest, ANegativeRecordByteOnSmallClustersReadsWholeRecords) {
    const std::string image = fixturePath("ntfs_c512.img");
    const std::string copy = copyWithPatches(image, {{0x40, 0xF6}});
    DeviceHandle original = OpenMFT(attachImage(image).c_str());
    ASSERT_NE(original, kInvalidHandle);
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::uint64_t n = 0; n < 70; ++n) {
        expected.emplace_back(1024);
        ASSERT_EQ(ReadMFTRecord(original, n, expected.back().data()), kStatusOk);
    }
    EXPECT_EQ(CloseMFT(original), 1u);
    const DeviceHandle handle = OpenMFT(attachImage(copy).c_str());
    ASSERT_NE(handle, kInvalidHandle);
    std::vector<std::uint8_t> record(1024);
    for (std::uint64_t n = 0; n < 70; ++n) {
        ASSERT_EQ(ReadMFTRecord(handle, n, record.data()), kStatusOk) << n;
        EXPECT_EQ(record, expected[n]) << n;
    }
    EXPECT_EQ(CloseMFT(handle), 1u);
}

// 512-byte clusters, 1024-byte records, and a $MFT in two runs split after an odd cluster count:
// record 38 has its first half at the end of the first run and its second half at the start of the
// second. Made from ntfs_c512.img by moving the $MFT's clusters from VCN 77 on to free clusters,
// zeroing their old place and writing the two runs into record 0.
TEST_F(NtfsPatchedImageTest, ARecordSplitAcrossTwoMftRunsReadsWhole) {
    const std::string image = fixturePath("ntfs_c512.img");
    const std::string copy = m_dir.file("split.img");
    std::filesystem::copy_file(image, copy);
    const std::uint64_t mft = mftOffset(image) / 512;  // the $MFT's first cluster
    constexpr std::uint64_t kFirstRun = 77;  // odd: record 38 straddles the runs
    constexpr std::uint64_t kMoved = 30000;  // free clusters (blkstat)
    const std::uint64_t mftClusters = 204;   // istat -r 0: one run of 204 clusters
    ASSERT_EQ(mftOffset(image) % 512, 0u);
    std::fstream out(copy, std::ios::in | std::ios::out | std::ios::binary);
    auto write = [&](std::uint64_t offset, const std::vector<std::uint8_t>& data) {
        out.seekp(static_cast<std::streamoff>(offset));
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    };
    const std::uint64_t moved = (mftClusters - kFirstRun) * 512;
    write(kMoved * 512, readFileBytes(image, (mft + kFirstRun) * 512, moved));
    write((mft + kFirstRun) * 512, std::vector<std::uint8_t>(moved, 0));
    // Record 0's unnamed $DATA: its run list becomes (77 clusters at the $MFT's start) then (127 at
    // kMoved), both within the bytes the attribute already holds.
    const auto record0 = readFileBytes(image, mft * 512, 1024);
    platform::LeReader r(record0);
    std::size_t position = r.u16(0x14);
    while (r.ok() && r.u32(position) != 0x80) {
        position += r.u32(position + 4);
    }
    const std::size_t runs = position + r.u16(position + 0x20);
    const std::uint64_t delta = kMoved - mft;
    const std::vector<std::uint8_t> newRuns = {0x11, kFirstRun, static_cast<std::uint8_t>(mft), 0x21,
                                               static_cast<std::uint8_t>(mftClusters - kFirstRun),
                                               static_cast<std::uint8_t>(delta), static_cast<std::uint8_t>(delta >> 8),
                                               0x00};
    ASSERT_LT(mft, 0x80u);
    ASSERT_LE(runs + newRuns.size(), position + r.u32(position + 4));
    ASSERT_LT(runs % 512 + newRuns.size(), 510u);  // clear of the sector's update-sequence bytes
    write(mft * 512 + runs, newRuns);
    out.close();

    const DeviceHandle original = OpenMFT(attachImage(image).c_str());
    ASSERT_NE(original, kInvalidHandle);
    std::vector<std::vector<std::uint8_t>> expected;
    for (std::uint64_t n = 0; n < mftClusters / 2; ++n) {
        expected.emplace_back(1024);
        ASSERT_EQ(ReadMFTRecord(original, n, expected.back().data()), kStatusOk);
    }
    EXPECT_EQ(CloseMFT(original), 1u);
    const DeviceHandle handle = OpenMFT(attachImage(copy).c_str());
    ASSERT_NE(handle, kInvalidHandle);
    std::vector<std::uint8_t> record(1024);
    for (std::uint64_t n = 1; n < mftClusters / 2; ++n) {  // record 0 itself now differs
        ASSERT_EQ(ReadMFTRecord(handle, n, record.data()), kStatusOk) << n;
        EXPECT_EQ(record, expected[n]) << n;
    }
    EXPECT_EQ(ReadMFTRecord(handle, mftClusters / 2, record.data()), kStatusNotFound);
    EXPECT_EQ(CloseMFT(handle), 1u);
}

TEST(NtfsVolumeTable, OpensUntilFullAndRefusesBadHandles) {
    const std::string drive = attachImage(fixturePath("ntfs_c4096.img"));
    std::vector<DeviceHandle> handles;
    for (unsigned i = 0; i < kNtfsVolumeSlots; ++i) {
        handles.push_back(OpenMFT(drive.c_str()));
        ASSERT_EQ(handles.back(), i);
    }
    EXPECT_EQ(OpenMFT(drive.c_str()), kInvalidHandle);
    std::uint32_t size = 0;
    std::uint64_t size64 = 0;
    std::vector<std::uint8_t> buffer(65536);
    for (DeviceHandle bad : {DeviceHandle{100}, DeviceHandle{kInvalidHandle}}) {
        EXPECT_EQ(CloseMFT(bad), 0u);
        EXPECT_EQ(GetMFTRecordSize(bad, &size), kStatusBadHandle);
        EXPECT_EQ(GetNTFSClusterSize(bad, &size), kStatusBadHandle);
        EXPECT_EQ(GetMFTDataSize(bad, &size64), kStatusBadHandle);
        EXPECT_EQ(ReadMFTRecord(bad, 0, buffer.data()), kStatusBadHandle);
        EXPECT_EQ(ReadNTFSClusters(bad, 0, 1, buffer.data()), kStatusBadHandle);
        EXPECT_EQ(DecompressUnit(bad, buffer.data(), buffer.data()), kStatusBadHandle);
    }
    for (DeviceHandle handle : handles) {
        EXPECT_EQ(CloseMFT(handle), 1u);
    }
    // A closed slot is a bad handle.
    EXPECT_EQ(CloseMFT(handles[3]), 0u);
    EXPECT_EQ(GetMFTRecordSize(handles[3], &size), kStatusBadHandle);
    platform::DriveCatalogue::instance().clear();
}

// The trace lines of an open, a record read with a foreign signature and a failed open, as written.
TEST_F(NtfsPatchedImageTest, TraceLinesReadAsWritten) {
    const std::string image = fixturePath("ntfs_c4096.img");
    const std::string copy = copyWithPatches(image, {{mftOffset(image) + 5 * 1024, 'B'}});
    const std::string drive = attachImage(copy);
    const std::string log = m_dir.file("trace.log");
    ASSERT_TRUE(OpenTraceFile(log.c_str()));
    const DeviceHandle handle = OpenMFT(drive.c_str());
    std::vector<std::uint8_t> record(1024);
    EXPECT_EQ(ReadMFTRecord(handle, 5, record.data()), kStatusFailed);
    EXPECT_EQ(CloseMFT(handle), 1u);
    EXPECT_EQ(OpenMFT("Q:"), kInvalidHandle);
    ASSERT_TRUE(OpenTraceFile(nullptr));
    const std::vector<std::uint8_t> bytes = readFileBytes(log);
    const std::string text(bytes.begin(), bytes.end());
    // "HEX" stands for a record's address.
    for (const std::string& line : {
             " NTFS INFO  OpenMFT(" + drive + ")\r\n",
             " NTFS INFO  OpenMFT(" + drive + "): boot block signature is NTFS, ClustersPerMFTRecord=246\r\n",
             std::string(
                 " NTFS INFO  InitializeNTFSData(handle=0xHEX): record size=1024, cluster size=4096\r\n"),
             std::string(" NTFS INFO  __GetMFTRecord(handle=0xHEX): record=5\r\n"),
             std::string(
                 " NTFS ERROR  __GetMFTRecord(handle=0xHEX): magic signature of a MFT record (BILE) doesn't "
                 "match \"FILE\"\r\n"),
             std::string(
                 " NTFS ERROR  ReadNTFSBootBlock(handle=0xHEX): GetDiskFreeSpace() failed with code 2\r\n"),
             std::string(" NTFS ERROR  OpenMFT(Q:): ReadNTFSBootBlock() failed\r\n"),
         }) {
        std::string pattern = std::regex_replace(line, std::regex(R"([()\\.^$|?*+\[\]{}])"), R"(\$&)");
        pattern = std::regex_replace(pattern, std::regex("HEX"), "[0-9a-f]+");
        EXPECT_TRUE(std::regex_search(text, std::regex(pattern))) << line;
    }
}

// NTFS partitions inside partitioned disks (an MBR logical partition, a GPT partition) open by their
// drive letter, and read only their own bytes: note.txt against icat at the partition's offset.
TEST(NtfsVolumeTable, PartitionsOfADiskOpenByLetter) {
    for (const char* disk : {"mbr.img", "gpt.img"}) {
        SCOPED_TRACE(disk);
        const std::string path = fixturePath(disk);
        auto& catalogue = platform::DriveCatalogue::instance();
        catalogue.clear();
        platform::resetVolumeFactsCache();
        ASSERT_TRUE(catalogue.attachDisk(path));
        const platform::Volume* ntfs = nullptr;
        for (const platform::Volume& volume : catalogue.volumes()) {
            if (volume.facts.kind == platform::FileSystemKind::kNtfs) {
                ntfs = &volume;
            }
        }
        ASSERT_NE(ntfs, nullptr);
        const std::string offset = std::to_string(ntfs->offset / 512);
        const std::uint64_t number =
            std::stoull(runCommand("ifind -o " + offset + " -n /Files/note.txt '" + path + "'"));
        const std::string oracle =
            runCommand("icat -o " + offset + " '" + path + "' " + std::to_string(number));
        const DeviceHandle handle = OpenMFT((std::string(1, ntfs->letter) + ":").c_str());
        ASSERT_NE(handle, kInvalidHandle);
        std::vector<std::uint8_t> record(1024);
        ASSERT_EQ(ReadMFTRecord(handle, number, record.data()), kStatusOk);
        std::span<const std::uint8_t> name;
        ASSERT_EQ(GetFileName(record, &name), kStatusOk);
        EXPECT_EQ(fileNameOf(name), "note.txt");
        EXPECT_EQ(readData(handle, record), std::vector<std::uint8_t>(oracle.begin(), oracle.end()));
        EXPECT_EQ(CloseMFT(handle), 1u);
    }
    platform::DriveCatalogue::instance().clear();
}

TEST(NtfsVolumeTable, UnknownOrForeignVolumesDoNotOpen) {
    platform::DriveCatalogue::instance().clear();
    platform::resetVolumeFactsCache();
    EXPECT_EQ(OpenMFT("Q:"), kInvalidHandle);
    // A FAT volume passes the free-space query and the boot read, then fails at record 0.
    const std::string drive = attachImage(fixturePath("fat32.img"));
    EXPECT_EQ(OpenMFT(drive.c_str()), kInvalidHandle);
    platform::DriveCatalogue::instance().clear();
}

}  // namespace
