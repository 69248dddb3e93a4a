// Named data streams of deleted NTFS files, on a volume ntfs-3g wrote them to (resident, non-resident,
// sparse, compressed, behind an attribute list, on a folder), checked against The Sleuth Kit: every
// stream fls -rd lists is an entry beside its file with the same size, and recovering it writes the
// bytes icat gives for it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/device/settings.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "engine/recover/output_name.h"
#include "engine/recover/recovery_writer.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::commandOutput;
using testing_support::fixturePath;
using testing_support::RecordingDialogs;
using testing_support::ScriptedProgress;

namespace {

struct TskStream {
    std::string address;  // "67-128-4": record, type, attribute id, as icat takes it
    std::uint64_t record = 0;
    std::uint64_t size = 0;
};

// The named streams of deleted files fls -rdlp lists, by path ("/Docs/notes.txt:secret"). A folder's
// stream also shows as "Gone/.:note", the same stream seen from inside: left out.
std::map<std::string, TskStream> flsStreams(const std::string& image) {
    std::map<std::string, TskStream> streams;
    for (const std::vector<std::string>& fields : testing_support::flsDeletedRows(image)) {
        if (fields[1].find(':') == std::string::npos || fields[1].find("/.:") != std::string::npos) {
            continue;
        }
        const std::string head = fields[0];  // "-/r * 67-128-4:"
        const std::string address = head.substr(head.rfind(' ') + 1, head.size() - head.rfind(' ') - 2);
        streams["/" + fields[1]] = {address, std::stoull(address.substr(0, address.find('-'))),
                                    std::stoull(fields[6])};
    }
    return streams;
}

std::uint64_t readLe(const std::vector<std::uint8_t>& bytes, std::size_t at, unsigned width) {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < width && at + i < bytes.size(); ++i) {
        value |= std::uint64_t{bytes[at + i]} << (8 * i);
    }
    return value;
}

// The byte offset in the image of the named $DATA attribute (ASCII name) of MFT record number, or 0.
// The fixture's $MFT is one run, so record n lies n records after its first cluster.
std::uint64_t streamAttributeOffset(const std::vector<std::uint8_t>& image, std::uint64_t number,
                                    const std::string& name) {
    const std::uint64_t clusterSize = readLe(image, 0x0B, 2) * readLe(image, 0x0D, 1);
    const std::uint64_t record = readLe(image, 0x30, 8) * clusterSize + number * 1024;
    for (std::uint64_t at = record + readLe(image, record + 0x14, 2); at + 16 < record + 1024;) {
        const std::uint64_t type = readLe(image, at, 4);
        const std::uint64_t length = readLe(image, at + 4, 4);
        if (type == 0xFFFFFFFF || length == 0) {
            break;
        }
        std::string own;
        const std::uint64_t nameAt = at + readLe(image, at + 0x0A, 2);
        for (std::uint64_t i = 0; i < readLe(image, at + 9, 1); ++i) {
            own += static_cast<char>(image[nameAt + 2 * i]);
        }
        if (type == 0x80 && own == name) {
            return at;
        }
        at += length;
    }
    return 0;
}

class NtfsStreamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppSettings() = Settings{};
        scan(m_image);
    }
    void scan(const std::string& image) {
        platform::DriveCatalogue::instance().clear();
        platform::resetVolumeFactsCache();
        ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        ScriptedProgress progress;
        ASSERT_TRUE(m_list.BuildFileList("C:", progress, false, 0, 0));
        m_table = m_list.GetFileTable("C:");
        ASSERT_NE(m_table, nullptr);
    }
    void TearDown() override { platform::DriveCatalogue::instance().clear(); }

    std::map<std::string, FileEntry*> streamEntries() {
        std::map<std::string, FileEntry*> found;
        forEachEntry(*m_table, [&](const std::string& path, FileEntry& entry) {
            if (entry.isNtfsStream()) {
                found[path] = &entry;
            }
        });
        return found;
    }

    std::string m_image = fixturePath("ntfs_streams.img");
    RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
    FileTable* m_table = nullptr;
};

TEST_F(NtfsStreamsTest, EveryStreamTheSleuthKitListsIsBesideItsFile) {
    const auto expected = flsStreams(m_image);
    // notes.txt 2, empty.txt, holes.bin, packed.txt, Gone 1 each, many.txt 10.
    ASSERT_EQ(expected.size(), 16u);
    const auto found = streamEntries();
    // Nothing more: the live keep.txt:live is not listed (a basic scan lists deleted files only).
    EXPECT_EQ(found.size(), expected.size());
    EXPECT_EQ(findEntryByPath(*m_table, "/Docs/keep.txt:live"), nullptr);
    for (const auto& [path, want] : expected) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(found.contains(path));
        FileEntry& entry = *found.at(path);
        EXPECT_EQ(entry.size, want.size);
        EXPECT_TRUE(entry.isDeleted);
        EXPECT_FALSE(entry.isFolder);
        EXPECT_EQ(entry.ntfsRecord(), want.record);
        // Its file is in the same folder (a folder's stream sits beside the folder).
        const FileEntry* file = m_table->Find(want.record);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->parentId, entry.parentId);
        EXPECT_EQ(StreamNameOf(*m_table, entry), path.substr(path.rfind(':') + 1));
        // Every stream's clusters are still free; resident and sparse ones have none in use.
        EXPECT_EQ(RatingText(entry), "可能较好");
    }
    EXPECT_TRUE(m_dialogs.messages.empty());
}

TEST_F(NtfsStreamsTest, RecoveredStreamsHoldTheBytesTheSleuthKitReads) {
    const auto before = testing_support::fileChecksum(m_image);
    const auto expected = flsStreams(m_image);
    std::vector<FileEntry*> selection;
    for (const auto& [path, entry] : streamEntries()) {
        selection.push_back(entry);
    }
    testing_support::TempDir out;
    m_dialogs.folders.push_back(out.path().string());
    ScriptedProgress progress;
    const RecoveryOutcome outcome = RecoverSelected(m_list, selection, nullptr, m_dialogs, progress);
    EXPECT_FALSE(outcome.anyFailed) << outcome.log;
    EXPECT_EQ(outcome.filesWritten, expected.size());
    for (FileEntry* entry : selection) {
        SCOPED_TRACE(entry->name);
        // The colon is treated as in every name: "notes.txt_secret", a file of its own.
        const std::string written = out.file(OutputName(*entry));
        EXPECT_EQ(written.find(':'), std::string::npos);
        const auto bytes = testing_support::readFileBytes(written);
        std::string path;
        for (const auto& [tskPath, stream] : expected) {
            if (tskPath.ends_with("/" + entry->name)) {
                path = tskPath;
            }
        }
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
                  commandOutput("icat " + m_image + " " + expected.at(path).address));
    }
    // The kinds the fixture made, against the bytes written to them.
    for (const auto& [name, original] : {std::pair{"notes.txt_big", "streams_big.orig"},
                                         {"holes.bin_holes", "streams_holes.orig"},
                                         {"packed.txt_packed", "streams_packed.orig"},
                                         {"many.txt_zbig", "streams_zbig.orig"},
                                         {"empty.txt_Zone.Identifier", "streams_zone.orig"}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(testing_support::readFileBytes(out.file(name)),
                  testing_support::readFileBytes(fixturePath(original)));
    }
    EXPECT_EQ(testing_support::fileChecksum(m_image), before);
}

// Damaged stream attributes cost their own stream and nothing else: a name that leaves its attribute,
// and a stream named twice (an extent at VCN 0 in the base record and another in the extension
// record) are read within bounds, and every other stream stays listed and readable.
TEST_F(NtfsStreamsTest, DamagedStreamAttributesCostOnlyThemselves) {
    constexpr std::size_t kSecondNameCharacter = SIZE_MAX;
    const auto original = testing_support::readFileBytes(m_image);
    struct Row {
        std::uint64_t record;
        const char* stream;
        std::size_t field;  // offset in the attribute, or kSecondNameCharacter
        std::vector<std::uint8_t> bytes;
        const char* gone;
        const char* kept;
    };
    for (const Row& row :
         {Row{67, "big", 0x09, {0xFF}, "/Docs/notes.txt:big", "/Docs/notes.txt:secret"},
          Row{67, "secret", 0x0A, {0xF0, 0xFF}, "/Docs/notes.txt:secret", "/Docs/notes.txt:big"},
          Row{72, "s4", kSecondNameCharacter, {'9'}, "/Docs/many.txt:s4", "/Docs/many.txt:s9"}}) {
        SCOPED_TRACE(row.gone);
        auto image = original;
        const std::uint64_t at = streamAttributeOffset(image, row.record, row.stream);
        ASSERT_NE(at, 0u);
        const std::size_t field =
            row.field == kSecondNameCharacter ? readLe(image, at + 0x0A, 2) + 2 : row.field;
        std::copy(row.bytes.begin(), row.bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(at + field));
        testing_support::TempDir dir;
        const std::string copy = dir.file("streams.img");
        std::ofstream(copy, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        scan(copy);
        EXPECT_EQ(findEntryByPath(*m_table, row.gone), nullptr);
        FileEntry* kept = findEntryByPath(*m_table, row.kept);
        ASSERT_NE(kept, nullptr);
        m_dialogs.folders.push_back(dir.path().string());
        ScriptedProgress progress;
        const RecoveryOutcome outcome = RecoverSelected(m_list, {kept}, nullptr, m_dialogs, progress);
        EXPECT_EQ(outcome.filesWritten, 1u) << outcome.log;
        EXPECT_EQ(std::filesystem::file_size(dir.file(OutputName(*kept))), kept->size);
        std::size_t streams = 0;
        forEachEntry(*m_table,
                     [&](const std::string&, FileEntry& entry) { streams += entry.isNtfsStream(); });
        EXPECT_EQ(streams, 15u);
    }
}

}  // namespace
