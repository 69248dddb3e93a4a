// The directory walk: every entry The Sleuth Kit lists on images made by mkfs.fat and mtools comes
// back with its name, size, first cluster and chain; deleted folders whose clusters were taken again
// stop their walk; and the cases no tool makes (17 long-name pieces, a full root, a run of long names
// to the end of the buffers, garbage in a deleted folder) are patched into copies of real images.

#include "engine/fat/fat_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "engine/device/trace.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "tests/fat/fat_test_support.h"

namespace {

using fat_testing::FatTest;
using fat_testing::Patch;

constexpr char kDeletedByte = static_cast<char>(0xE5);

struct Walked {
    bool isDirectory = false;
    bool isDeleted = false;
    std::uint32_t size = 0;
    std::uint64_t firstCluster = 0;
    std::uint32_t clusterCount = 0;
    std::vector<std::uint64_t> sectors;  // the chain's clusters as sectors
    Status walkStatus = kStatusOk;       // how the walk of a directory ended
};

// Walks a volume as the scan does: recursively, "." and ".." skipped, a folder whose first cluster
// is an ancestor's not entered. Names are keyed by path with a deleted 8.3 name's 0xE5 shown as "_",
// as The Sleuth Kit shows it.
class TreeWalker {
public:
    explicit TreeWalker(DeviceHandle volume) : m_volume(volume) {
        (void)FAT_GetClusterSize(volume, &m_clusterSize);
    }

    Status walk(std::uint32_t dir, const std::string& path, std::vector<std::uint64_t> ancestors) {
        FatFileInfo info;
        Status status;
        while ((status = FAT_GetNextFile(dir, &info)) == kStatusOk) {
            std::string name = info.name;
            if (name.starts_with(".")) {
                EXPECT_EQ(FAT_CloseHandle(info.handle), kStatusOk);
                continue;
            }
            if (name[0] == kDeletedByte && info.hasLongName == 0) {
                name[0] = '_';
            }
            const std::string full = path.empty() ? name : path + "/" + name;
            Walked& w = m_entries[full];
            w.isDirectory = info.isDirectory != 0;
            w.isDeleted = info.isDeleted != 0;
            w.size = info.fileSize;
            w.firstCluster = info.firstCluster;
            w.clusterCount = info.clusterCount;
            w.sectors = sectorsOf(info);
            const bool loops =
                std::find(ancestors.begin(), ancestors.end(), info.firstCluster) != ancestors.end();
            if (w.isDirectory && !loops && ancestors.size() < 32) {
                auto inner = ancestors;
                inner.push_back(info.firstCluster);
                w.walkStatus = walk(info.handle, full, inner);
            } else {
                EXPECT_EQ(FAT_CloseHandle(info.handle), kStatusOk);
            }
        }
        EXPECT_EQ(FAT_CloseHandle(dir), kStatusOk);
        return status;
    }

    const std::map<std::string, Walked>& entries() const { return m_entries; }

private:
    std::vector<std::uint64_t> sectorsOf(const FatFileInfo& info) {
        std::vector<std::uint64_t> chain(1, info.firstCluster);
        if (info.clusterCount > 1) {
            chain.resize(info.clusterCount);
            EXPECT_EQ(
                FAT_GetClusterChain(m_volume, info.firstCluster, chain.data() + 1, info.clusterCount - 1),
                kStatusOk);
        }
        std::vector<std::uint64_t> sectors;
        for (std::uint64_t cluster : chain) {
            std::uint64_t first = 0;
            if (cluster < 2) {
                continue;  // an empty file's cluster 0: no data, no sectors
            }
            EXPECT_EQ(FAT_GetFirstSectorOfCluster(m_volume, cluster, &first), kStatusOk);
            for (std::uint32_t i = 0; i < m_clusterSize / 512; ++i) {
                sectors.push_back(first + i);
            }
        }
        return sectors;
    }

    DeviceHandle m_volume;
    std::uint32_t m_clusterSize = 0;
    std::map<std::string, Walked> m_entries;
};

struct Listed {
    std::string path;
    bool isDirectory = false;
    bool isDeleted = false;
    std::uint32_t size = 0;
    std::vector<std::uint64_t> sectors;  // istat's list, padding zeros dropped
};

// `fls -r -p` and `istat` of every entry, without the volume label and the virtual "$" files.
std::vector<Listed> sleuthKitListing(const std::string& image) {
    std::vector<Listed> listed;
    std::istringstream lines(testing_support::commandOutput("fls -r -p '" + image + "'"));
    std::string line;
    while (std::getline(lines, line)) {
        const auto tab = line.find('\t');
        if (tab == std::string::npos || line.find("(Volume Label Entry)") != std::string::npos ||
            line[tab + 1] == '$') {
            continue;
        }
        Listed l;
        l.path = line.substr(tab + 1);
        l.isDirectory = line.starts_with("d/d");
        l.isDeleted = line.find(" * ") != std::string::npos;
        const auto colon = line.rfind(':', tab);
        const auto space = line.rfind(' ', colon);
        const std::string inode = line.substr(space + 1, colon - space - 1);
        std::istringstream stat(testing_support::commandOutput("istat '" + image + "' " + inode));
        bool inSectors = false;
        while (std::getline(stat, line)) {
            if (line.starts_with("Size: ")) {
                l.size = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
            } else if (line.starts_with("Sectors:")) {
                inSectors = true;
            } else if (inSectors) {
                std::istringstream numbers(line);
                std::uint64_t sector = 0;
                while (numbers >> sector) {
                    if (sector != 0) {
                        l.sectors.push_back(sector);
                    }
                }
            }
        }
        listed.push_back(l);
    }
    return listed;
}

class FatDirectoryTest : public FatTest {
protected:
    DeviceHandle openWalk(std::map<std::string, Walked>* entries) {
        const DeviceHandle volume = FAT_OpenDevice("C:");
        EXPECT_NE(volume, kInvalidHandle);
        std::uint32_t root = 0;
        EXPECT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
        TreeWalker walker(volume);
        EXPECT_EQ(walker.walk(root, "", {}), kStatusNotFound);
        *entries = walker.entries();
        return volume;
    }
    // All entries of one directory handle, closing each entry's handle; the status that ended it.
    static Status listDirectory(std::uint32_t dir, std::vector<FatFileInfo>* out) {
        FatFileInfo info;
        Status status;
        while ((status = FAT_GetNextFile(dir, &info)) == kStatusOk) {
            out->push_back(info);
            EXPECT_EQ(FAT_CloseHandle(info.handle), kStatusOk);
        }
        return status;
    }
    static std::uint64_t volumeByte(const Walked& w, std::uint64_t clusterOffset) {
        return w.sectors.at(0) * 512 + clusterOffset;
    }
};

class SleuthKitComparison : public FatDirectoryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SleuthKitComparison, WalkReturnsEveryEntryTheSleuthKitLists) {
    const std::string image = testing_support::fixturePath(GetParam());
    attachFixture(GetParam());
    std::map<std::string, Walked> walked;
    const DeviceHandle volume = openWalk(&walked);
    const auto listed = sleuthKitListing(image);
    ASSERT_GT(listed.size(), 10u);
    std::set<std::string> listedPaths;
    for (const auto& l : listed) {
        SCOPED_TRACE(l.path);
        listedPaths.insert(l.path);
        const auto found = walked.find(l.path);
        ASSERT_NE(found, walked.end());
        const Walked& w = found->second;
        EXPECT_EQ(w.isDirectory, l.isDirectory);
        EXPECT_EQ(w.isDeleted, l.isDeleted);
        if (!l.isDirectory) {
            EXPECT_EQ(w.size, l.size);
        }
        if (!l.sectors.empty()) {
            EXPECT_EQ(w.sectors.at(0), l.sectors[0]) << "first cluster " << w.firstCluster;
        }
        if (l.isDeleted) {
            // Deleted entries come with their first cluster alone (or none, for a deleted folder
            // whose first cluster is in use again).
            EXPECT_EQ(w.clusterCount, l.isDirectory && w.walkStatus == kStatusBadHandle ? 0u : 1u);
        } else {
            // Existing ones with their whole chain: The Sleuth Kit lists a file's sectors up to its
            // size, a folder's whole clusters.
            ASSERT_GE(w.sectors.size(), l.sectors.size());
            EXPECT_EQ(std::vector<std::uint64_t>(w.sectors.begin(), w.sectors.begin() + l.sectors.size()),
                      l.sectors);
            if (l.isDirectory) {
                EXPECT_EQ(w.sectors.size(), l.sectors.size());
            }
        }
    }
    // And nothing beyond it, but the volume label, which The Sleuth Kit shows apart.
    for (const auto& [path, w] : walked) {
        EXPECT_TRUE(listedPaths.contains(path) || path == "ZANTRO.") << path;
    }
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
}

INSTANTIATE_TEST_SUITE_P(Images, SleuthKitComparison,
                         ::testing::Values("fat12.img", "fat16.img", "fat32.img", "fat12_walk.img",
                                           "fat16_walk.img", "fat32_walk.img"),
                         [](const auto& param) {
                             std::string name = param.param;
                             return name.substr(0, name.find('.'));
                         });

// The walk images' hard cases, checked by name: long names over cluster edges and a folder of
// several clusters, the Chinese names, and the two deleted folders whose first cluster was reused.
TEST_F(FatDirectoryTest, DeletedFoldersWhoseClustersWereReusedStopTheirWalk) {
    for (const char* image : {"fat12_walk.img", "fat16_walk.img", "fat32_walk.img"}) {
        SCOPED_TRACE(image);
        platform::DriveCatalogue::instance().clear();
        (void)OpenTraceFile(m_dir.file("trace.log").c_str());
        attachFixture(image);
        std::map<std::string, Walked> walked;
        const DeviceHandle volume = openWalk(&walked);

        std::uint32_t clusterSize = 0;
        ASSERT_EQ(FAT_GetClusterSize(volume, &clusterSize), kStatusOk);
        EXPECT_GE(walked.at("Many").clusterCount * clusterSize, 3u * 2048u);  // over three clusters
        EXPECT_EQ(walked.at("Many").walkStatus, kStatusNotFound);
        EXPECT_TRUE(walked.contains("Many/Long file name number 49 in a big folder.txt"));
        EXPECT_TRUE(walked.at("Many/Long file name number 47 in a big folder.txt").isDeleted);
        EXPECT_TRUE(walked.contains("照片/假期 照片.jpg"));

        // Its first cluster holds TAKER.TXT now: no cluster list, and walking it finds none.
        const Walked& reused = walked.at("Outer/Reused");
        EXPECT_TRUE(reused.isDeleted);
        EXPECT_EQ(reused.clusterCount, 0u);
        EXPECT_EQ(reused.walkStatus, kStatusBadHandle);
        EXPECT_EQ(reused.firstCluster, walked.at("TAKER.TXT").firstCluster);
        // Its first cluster is free again but held a file since: no dot entries.
        const Walked& again = walked.at("Outer/Again");
        EXPECT_EQ(again.clusterCount, 1u);
        EXPECT_EQ(again.walkStatus, kStatusFailed);
        const std::string text = trace();
        EXPECT_NE(
            text.find(
                " FAT WARNING  __PopulateClusterChain(): ClusterChain[0] must be zero for deleted files\r\n"),
            std::string::npos);
        EXPECT_NE(
            text.find(" FAT ERROR  FAT_GetNextFile(): cluster=0 greater than a root dir cluster size\r\n"),
            std::string::npos);
        EXPECT_NE(text.find(" FAT ERROR  FAT_GetNextFile(): first entry of a folder must be \".\"\r\n"),
                  std::string::npos);
        EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    }
}

// The checksum of an 8.3 name that its long-name entries carry.
std::uint8_t checksumOf(const char* name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + static_cast<std::uint8_t>(name11[i]));
    }
    return sum;
}

// A long-name entry holding `length` copies of fill, with its order byte (0x40 marks the name's
// last piece, the first on disk; 0xE5 a deleted piece) and the checksum of its short name.
std::vector<std::uint8_t> longNameEntry(char16_t fill, std::size_t length, std::uint8_t order = 0x41,
                                        std::uint8_t checksum = 0) {
    std::vector<std::uint8_t> entry(32, 0);
    entry[0] = order;
    entry[0x0B] = 0x0F;
    entry[0x0D] = checksum;
    const std::size_t offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (std::size_t i = 0; i < 13; ++i) {
        const char16_t unit = i < length ? fill : (i == length ? u'\0' : u'\xFFFF');
        entry[offsets[i]] = static_cast<std::uint8_t>(unit);
        entry[offsets[i] + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    return entry;
}

std::vector<std::uint8_t> shortEntry(const char* name11, std::uint8_t attributes = 0x20) {
    std::vector<std::uint8_t> entry(32, 0);
    std::copy(name11, name11 + 11, entry.begin());
    entry[0x0B] = attributes;
    return entry;
}

// The FAT12 root directory of fat12.img (sectors 19 to 32, 224 entries) replaced by given entries.
Patch rootOf(const std::vector<std::vector<std::uint8_t>>& entries) {
    Patch patch{19 * 512, std::vector<std::uint8_t>(14 * 512, 0)};
    std::size_t at = 0;
    for (const auto& entry : entries) {
        std::copy(entry.begin(), entry.end(), patch.bytes.begin() + static_cast<std::ptrdiff_t>(at));
        at += 32;
    }
    return patch;
}

TEST_F(FatDirectoryTest, SixteenLongNamePiecesAreKeptAndASeventeenthDropsThemAll) {
    struct Case {
        std::size_t pieces;
        std::string expected;
    };
    // Pieces on disk run from the name's end to its start; piece i holds 13 of letter 'a' + i, and
    // the entry just before the short one is piece 0, the name's start.
    auto gathered = [](std::size_t first, std::size_t count) {
        std::string name;
        for (std::size_t i = first; i < first + count; ++i) {
            name += std::string(13, static_cast<char>('a' + i % 26));
        }
        return name;
    };
    const Case cases[] = {
        {1, gathered(0, 1)},
        {16, gathered(0, 16)},
        {17, "SHORT.TXT"},
        {18, "SHORT.TXT"},  // the 18th alone is the start of a name, not a whole one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pieces);
        std::vector<std::vector<std::uint8_t>> entries;
        for (std::size_t i = c.pieces; i-- > 0;) {
            const auto order = static_cast<std::uint8_t>((i + 1) | (i + 1 == c.pieces ? 0x40 : 0));
            entries.push_back(
                longNameEntry(static_cast<char16_t>(u'a' + i % 26), 13, order, checksumOf("SHORT   TXT")));
        }
        entries.push_back(shortEntry("SHORT   TXT"));
        platform::DriveCatalogue::instance().clear();
        attachPatched("fat12.img", {rootOf(entries)});
        const DeviceHandle volume = FAT_OpenDevice("C:");
        std::uint32_t root = 0;
        ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
        std::vector<FatFileInfo> infos;
        EXPECT_EQ(listDirectory(root, &infos), kStatusNotFound);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(std::string(infos[0].name), c.expected);
        EXPECT_EQ(FAT_CloseHandle(root), kStatusOk);
        EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    }
    // A short name with a blank extension keeps its dot; a terminated long name ends at its 0x0000.
    platform::DriveCatalogue::instance().clear();
    attachPatched("fat12.img",
                  {rootOf({shortEntry("NOEXT      "), longNameEntry(u'z', 4, 0x41, checksumOf("ZZZZ       ")),
                           shortEntry("ZZZZ       ")})});
    const DeviceHandle volume = FAT_OpenDevice("C:");
    std::uint32_t root = 0;
    ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
    std::vector<FatFileInfo> infos;
    EXPECT_EQ(listDirectory(root, &infos), kStatusNotFound);
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(std::string(infos[0].name), "NOEXT.");
    EXPECT_EQ(std::string(infos[1].name), "zzzz");
    EXPECT_EQ(FAT_CloseHandle(root), kStatusOk);
}

// Long-name pieces name a short entry only when their checksum and order say they belong to it:
// pieces left over from an older name (deleted or not) fall back to the short name or drop out of
// the run. A short name whose first byte is 0x05 stands for 0xE5, here GBK's lead byte of 宥.
TEST_F(FatDirectoryTest, LongNamesThatDoNotBelongToTheirShortEntryAreNotUsed) {
    const std::uint8_t ok = checksumOf("SHORT   TXT");
    const std::uint8_t other = checksumOf("OTHER   TXT");
    const std::uint8_t deletedOk = checksumOf("SHORT   TXT");  // its first byte is lost: 0xE5 on disk
    auto deletedShort = [] {
        auto entry = shortEntry("SHORT   TXT");
        entry[0] = 0xE5;
        return entry;
    };
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> entries;
        std::string expected;
    };
    const Case cases[] = {
        {"pieces in order",
         {longNameEntry(u'b', 13, 0x42, ok), longNameEntry(u'a', 13, 0x01, ok), shortEntry("SHORT   TXT")},
         std::string(13, 'a') + std::string(13, 'b')},
        {"wrong checksum", {longNameEntry(u'a', 4, 0x41, other), shortEntry("SHORT   TXT")}, "SHORT.TXT"},
        {"stale piece before a run",
         {longNameEntry(u'x', 13, 0x01, other), longNameEntry(u'a', 4, 0x41, ok), shortEntry("SHORT   TXT")},
         "aaaa"},
        {"order gap",
         {longNameEntry(u'c', 13, 0x43, ok), longNameEntry(u'a', 4, 0x01, ok), shortEntry("SHORT   TXT")},
         "SHORT.TXT"},
        {"live run without its last piece",
         {longNameEntry(u'a', 13, 0x01, ok), shortEntry("SHORT   TXT")},
         "SHORT.TXT"},
        {"deleted pieces of another name before a deleted run",
         {longNameEntry(u'x', 13, 0xE5, other), longNameEntry(u'a', 4, 0xE5, deletedOk), deletedShort()},
         "aaaa"},
        {"deleted short entry: checksum of its lost first byte",
         {longNameEntry(u'a', 4, 0xE5, deletedOk), deletedShort()},
         "aaaa"},
        {"0x05 stands for 0xE5", {shortEntry("\x05\xb6      TXT")}, "宥.TXT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::DriveCatalogue::instance().clear();
        attachPatched("fat12.img", {rootOf(c.entries)});
        const DeviceHandle volume = FAT_OpenDevice("C:");
        std::uint32_t root = 0;
        ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
        std::vector<FatFileInfo> infos;
        EXPECT_EQ(listDirectory(root, &infos), kStatusNotFound);
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(std::string(infos[0].name), c.expected);
        EXPECT_EQ(FAT_CloseHandle(root), kStatusOk);
        EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    }
}

// Without a terminating zero entry the walk ends where the entries held in memory end: after the
// last of a full fixed root, and at the end of a run of long names that never reaches a short entry.
TEST_F(FatDirectoryTest, WalkEndsAtTheEndOfTheEntriesHeld) {
    std::vector<std::vector<std::uint8_t>> full;
    std::vector<std::vector<std::uint8_t>> longNames;
    for (int i = 0; i < 224; ++i) {
        char name[12];
        std::snprintf(name, sizeof name, "F%07dTXT", i);
        full.push_back(shortEntry(name));
        longNames.push_back(longNameEntry(u'q', 13));
    }
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> entries;
        std::size_t count;
    };
    const Case cases[] = {{"full root", full, 224}, {"root of long names", longNames, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::DriveCatalogue::instance().clear();
        attachPatched("fat12.img", {rootOf(c.entries)});
        const DeviceHandle volume = FAT_OpenDevice("C:");
        std::uint32_t root = 0;
        ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
        std::vector<FatFileInfo> infos;
        EXPECT_EQ(listDirectory(root, &infos), kStatusNotFound);
        EXPECT_EQ(infos.size(), c.count);
        EXPECT_EQ(FAT_GetNextFile(root, &infos.emplace_back()), kStatusNotFound);
        EXPECT_EQ(FAT_CloseHandle(root), kStatusOk);
        EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    }

    // A one-cluster sub-directory whose entries after the dot entries are all long names: the run
    // stops at the end of its only cluster, not in whatever the buffer's second half holds.
    platform::DriveCatalogue::instance().clear();
    attachFixture("fat12.img");
    std::map<std::string, Walked> walked;
    DeviceHandle volume = openWalk(&walked);
    const Walked sub = walked.at("Docs/Sub");
    ASSERT_EQ(sub.clusterCount, 1u);
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    std::vector<std::uint8_t> run;
    for (int i = 2; i < 16; ++i) {
        const auto entry = longNameEntry(u'r', 13);
        run.insert(run.end(), entry.begin(), entry.end());
    }
    platform::DriveCatalogue::instance().clear();
    attachPatched("fat12.img", {{volumeByte(sub, 64), run}});
    volume = FAT_OpenDevice("C:");
    std::uint32_t root = 0;
    ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
    TreeWalker walker(volume);
    (void)walker.walk(root, "", {});
    EXPECT_EQ(walker.entries().at("Docs/Sub").walkStatus, kStatusNotFound);
    EXPECT_FALSE(walker.entries().contains("Docs/Sub/Deleted report.txt"));
}

// Inside a deleted folder every short name is checked, so that a reused cluster of file data is not
// read as entries; the characters DOS allows in short names pass.
TEST_F(FatDirectoryTest, GarbageInsideADeletedFolderEndsItsWalk) {
    attachFixture("fat12.img");
    std::map<std::string, Walked> walked;
    DeviceHandle volume = openWalk(&walked);
    const Walked gone = walked.at("Gone");
    ASSERT_TRUE(gone.isDeleted);
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    struct Case {
        const char* name11;
        Status status;
    };
    const Case cases[] = {
        {"A$%'-_@~`!(", kStatusOk},
        {"){}^#&    Z", kStatusOk},
        {"\xE5\x80\xFF"
         "abc09   ",
         kStatusOk},
        {"BAD*NAMETXT", kStatusFailed},
        {"BAD.NAMETXT", kStatusFailed},
        {"LOWER   tx\x01", kStatusFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name11);
        platform::DriveCatalogue::instance().clear();
        (void)OpenTraceFile(m_dir.file("trace.log").c_str());
        attachPatched("fat12.img", {{volumeByte(gone, 64), shortEntry(c.name11)}});
        volume = FAT_OpenDevice("C:");
        std::uint32_t root = 0;
        ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
        TreeWalker walker(volume);
        (void)walker.walk(root, "", {});
        if (c.status == kStatusOk) {
            EXPECT_EQ(walker.entries().at("Gone").walkStatus, kStatusNotFound);
            // The patched entry took GONE1.BIN's place.
            EXPECT_EQ(walker.entries().size(), walked.size());
            EXPECT_FALSE(walker.entries().contains("Gone/_ONE1.BIN"));
        } else {
            EXPECT_EQ(walker.entries().at("Gone").walkStatus, kStatusFailed);
            EXPECT_NE(trace().find(" FAT WARNING  FAT_GetNextFile(): 2 is not a valid entry\r\n"),
                      std::string::npos);
        }
        EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    }
}

// An unreadable directory cluster ends that directory; it never shows the entries of the directory
// read before it. The next walk reads the cluster again.
TEST_F(FatDirectoryTest, AnUnreadableDirectoryClusterEndsTheDirectory) {
    attachFixture("fat12.img");
    std::map<std::string, Walked> before;
    DeviceHandle volume = openWalk(&before);
    const Walked docs = before.at("Docs");
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);

    platform::readhooks::failReadsCovering(volumeByte(docs, 0));
    std::map<std::string, Walked> failed;
    volume = openWalk(&failed);
    // Zeros, not the root's entries: the first entry is no dot entry.
    EXPECT_EQ(failed.at("Docs").walkStatus, kStatusFailed);
    EXPECT_FALSE(failed.contains("Docs/readme.txt"));
    EXPECT_EQ(failed.size(), before.size() - 4);  // Sub, its deleted file, readme, the long name
    platform::readhooks::reset();

    std::uint32_t root = 0;
    ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
    TreeWalker walker(volume);
    (void)walker.walk(root, "", {});
    EXPECT_EQ(walker.entries().size(), before.size());
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
}

// With the allocation table unreadable, existing entries come without clusters, and so does a
// deleted folder: its first cluster could not be shown to be free.
TEST_F(FatDirectoryTest, AnUnreadableAllocationTableLeavesChainsEmpty) {
    attachFixture("fat12.img");
    const DeviceHandle volume = FAT_OpenDevice("C:");
    platform::readhooks::failReadsCovering(512);  // the first table sector
    std::uint32_t root = 0;
    ASSERT_EQ(FAT_OpenRootDirectory(volume, &root), kStatusOk);
    std::vector<FatFileInfo> infos;
    EXPECT_EQ(listDirectory(root, &infos), kStatusNotFound);
    EXPECT_EQ(FAT_CloseHandle(root), kStatusOk);
    std::map<std::string, std::uint32_t> counts;
    for (const auto& info : infos) {
        counts[info.name] = info.clusterCount;
    }
    EXPECT_EQ(counts.at("KEEP.BIN"), 0u);
    EXPECT_EQ(counts.at("Docs"), 0u);
    EXPECT_EQ(counts.at("Gone"), 0u);
    EXPECT_NE(trace().find(" FAT ERROR  __PopulateClusterChain(): FAT_GetClusterChain() failed\r\n"),
              std::string::npos);
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
}

TEST_F(FatDirectoryTest, HandlesAreProcessWideAndClosedOnce) {
    attachFixture("fat16.img");
    const DeviceHandle volume = FAT_OpenDevice("C:");
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(FAT_OpenRootDirectory(volume, &first), kStatusOk);
    ASSERT_EQ(FAT_OpenRootDirectory(volume, &second), kStatusOk);
    EXPECT_GT(second, first);
    FatFileInfo info;
    ASSERT_EQ(FAT_GetNextFile(first, &info), kStatusOk);
    EXPECT_GT(info.handle, second);
    EXPECT_NE(trace().find("FAT_GetNextFile(): assigning handle " + std::to_string(info.handle) +
                           " for entry 1 named \""),
              std::string::npos);
    EXPECT_EQ(FAT_CloseHandle(info.handle), kStatusOk);
    EXPECT_EQ(FAT_CloseHandle(info.handle), kStatusBadHandle);
    EXPECT_NE(trace().find(" FAT ERROR  FAT_CloseHandle(): cannot find file " + std::to_string(info.handle) +
                           "\r\n"),
              std::string::npos);
    EXPECT_EQ(FAT_GetNextFile(info.handle, &info), kStatusBadHandle);
    std::uint32_t unused = 0;
    EXPECT_EQ(FAT_OpenRootDirectory(volume + 1, &unused), kStatusBadHandle);

    // A handle outlives its volume but answers 4 once the volume is closed.
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
    EXPECT_EQ(FAT_GetNextFile(second, &info), kStatusBadHandle);
    EXPECT_EQ(FAT_CloseHandle(first), kStatusOk);
    EXPECT_EQ(FAT_CloseHandle(second), kStatusOk);
}

}  // namespace

namespace {

// A real directory cluster (fat12.img's /Docs) reads as a directory block; data, an empty cluster,
// one holding only the dot entries, and any entry with a field no writer leaves do not. A block handle
// walks the cluster alone without asking for dot entries; the walked clusters of a folder are the ones
// its walk read.
TEST_F(FatDirectoryTest, DirectoryBlocksAreToldFromData) {
    attachFixture("fat12.img");
    std::map<std::string, Walked> walked;
    const DeviceHandle volume = openWalk(&walked);
    const Walked docs = walked.at("Docs");
    std::vector<std::uint8_t> block(512);
    ASSERT_EQ(FAT_ReadSectors(volume, docs.sectors[0], 1, block.data()), kStatusOk);
    // The first short entry after the dot entries and the long-name pieces.
    std::size_t entry = 64;
    while ((block[entry + 0x0B] & 0x3F) == 0x0F) {
        entry += 32;
    }
    auto with = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
        auto copy = block;
        std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(offset));
        return copy;
    };
    std::vector<std::uint8_t> text(512);
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<std::uint8_t>("The quick brown fox jumps over the lazy dog. "[i % 45]);
    }
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bytes;
        bool isBlock;
    };
    const Case cases[] = {
        {"directory cluster", block, true},
        {"zeros", std::vector<std::uint8_t>(512, 0), false},
        {"text", text, false},
        {"dot entries only", with(64, std::vector<std::uint8_t>(448, 0)), false},
        {"month 13", with(entry + 0x18, {0xA1, 0x57}), false},
        {"case byte", with(entry + 0x0C, {0x41}), false},
        {"volume-label attribute", with(entry + 0x0B, {0x28}), false},
        {"first cluster past the volume", with(entry + 0x1A, {0xFF, 0x0F}), false},
        {"FAT12 high cluster word", with(entry + 0x14, {0x01, 0x00}), false},
        {"control character in a name", with(entry + 3, {0x07}), false},
        {"long-name piece with a cluster", with(64 + 0x1A, {0x02, 0x00}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FAT_IsDirectoryBlock(volume, c.bytes), c.isBlock);
    }

    // The block alone: its entries, no dot-entry check past its start.
    std::uint32_t handle = 0;
    EXPECT_EQ(FAT_OpenDirectoryBlock(volume, 1, &handle), kStatusBadHandle);
    ASSERT_EQ(FAT_OpenDirectoryBlock(volume, docs.firstCluster, &handle), kStatusOk);
    std::vector<FatFileInfo> infos;
    EXPECT_EQ(listDirectory(handle, &infos), kStatusNotFound);
    std::vector<std::uint64_t> clusters;
    ASSERT_EQ(FAT_GetWalkedClusters(handle, &clusters), kStatusOk);
    EXPECT_EQ(clusters, std::vector<std::uint64_t>{docs.firstCluster});
    EXPECT_EQ(FAT_CloseHandle(handle), kStatusOk);
    ASSERT_GE(infos.size(), 3u);
    EXPECT_STREQ(infos[0].name, ".");
    EXPECT_TRUE(infos[2].isDeleted);  // a block is read as part of a deleted folder
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
}

// fatruns_names.img: /Album's names straddle its 512-byte cluster edges. The clusters that end inside
// a name and those that open inside one pair up one to one through the pieces carried into a block:
// the checksum and the live orders must join, so a tail carried into the wrong block, or with its
// checksum or an order changed, leaves the short name.
TEST_F(FatDirectoryTest, LongNamesJoinAcrossClusterEdgesOnlyWhereTheirPiecesFit) {
    attachFixture("fatruns_names.img");
    const DeviceHandle volume = FAT_OpenDevice("C:");
    ASSERT_NE(volume, kInvalidHandle);
    std::uint64_t clusterCount = 0;
    ASSERT_EQ(FAT_GetClusterCount(volume, &clusterCount), kStatusOk);
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> tails;
    std::vector<std::uint64_t> openings;
    std::uint32_t clusterSize = 0;
    ASSERT_EQ(FAT_GetClusterSize(volume, &clusterSize), kStatusOk);
    std::vector<std::uint8_t> bytes(clusterSize);
    for (std::uint64_t cluster = 2; cluster < clusterCount + 2; ++cluster) {
        std::uint64_t sector = 0;
        ASSERT_EQ(FAT_GetFirstSectorOfCluster(volume, cluster, &sector), kStatusOk);
        ASSERT_EQ(FAT_ReadSectors(volume, sector, 1, bytes.data()), kStatusOk);
        if (!FAT_IsDirectoryBlock(volume, bytes)) {
            continue;  // the files' data
        }
        FatClusterEdges edges;
        ASSERT_EQ(FAT_ReadClusterEdges(volume, cluster, &edges), kStatusOk);
        if (!edges.tail.empty()) {
            tails.emplace_back(cluster, edges.tail);
        }
        if (edges.opensInName) {
            openings.push_back(cluster);
        }
    }
    EXPECT_EQ(FAT_ReadClusterEdges(volume, clusterCount + 2, nullptr), kStatusBadHandle);
    ASSERT_EQ(tails.size(), 6u);  // the reached first cluster and five lost ones
    ASSERT_EQ(openings.size(), 6u);

    const auto firstName = [&](std::uint64_t cluster, const std::vector<std::uint8_t>& carried) {
        std::uint32_t block = 0;
        EXPECT_EQ(FAT_OpenDirectoryBlock(volume, cluster, &block, carried), kStatusOk);
        FatFileInfo info;
        std::string name;
        if (FAT_GetNextFile(block, &info) == kStatusOk) {
            name = info.name;
            EXPECT_EQ(FAT_CloseHandle(info.handle), kStatusOk);
        }
        EXPECT_EQ(FAT_CloseHandle(block), kStatusOk);
        return name;
    };
    std::map<std::uint64_t, unsigned> joinsOfTail;
    for (std::uint64_t opening : openings) {
        SCOPED_TRACE(opening);
        const std::string alone = firstName(opening, {});
        EXPECT_NE(alone.find('~'), std::string::npos) << alone;  // an 8.3 name made from a long one
        unsigned joins = 0;
        for (const auto& [cluster, pieces] : tails) {
            const std::string joined = firstName(opening, pieces);
            if (joined != alone) {
                ++joins;
                ++joinsOfTail[cluster];
                EXPECT_TRUE(joined.ends_with(".jpeg")) << joined;
                auto badChecksum = pieces;
                badChecksum[0x0D] ^= 0x01;
                EXPECT_EQ(firstName(opening, badChecksum), alone);
                auto badOrder = pieces;
                badOrder[badOrder.size() - 32] ^= 0x02;  // the order of the piece nearest the cut
                EXPECT_EQ(firstName(opening, badOrder), alone);
                auto ragged = pieces;
                ragged.push_back(0xFF);  // a part of an entry is not a piece
                EXPECT_EQ(firstName(opening, ragged), joined);
            }
        }
        EXPECT_EQ(joins, 1u);
    }
    EXPECT_EQ(joinsOfTail.size(), tails.size());
    EXPECT_EQ(FAT_CloseDevice(volume), kStatusOk);
}

}  // namespace
