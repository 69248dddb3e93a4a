// The recovery writer on images made by mkfs.fat/mtools, mkntfs/ntfs-3g and mkfs.exfat/exfat-fuse:
// recovered bytes equal the originals and what The Sleuth Kit's icat reads, and their times what its
// fls reads; log lines, questions, failures and the run's totals are as the user sees them; system
// errors are told in Chinese with the path named; hostile names stay inside the destination; sources
// are never changed.

#include "engine/recover/recovery_writer.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "engine/device/settings.h"
#include "engine/model/file_list.h"
#include "engine/model/tree_walk.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/le_reader.h"
#include "platform/volume_facts.h"
#include "tests/support/engine_test.h"
#include "tests/support/fake_ui.h"
#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::RecordingDialogs;
using testing_support::ScriptedProgress;
using testing_support::TempDir;

namespace {

// Patches every 1024-byte MFT record of an image copy whose own number (0x2C) or base record (0x20)
// is `record`. Tests use it to leave a file as Windows leaves a deleted one, or to damage a field.
void patchRecords(const std::string& image, std::uint32_t record,
                  const std::function<void(std::vector<std::uint8_t>&)>& patch) {
    std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
    std::vector<std::uint8_t> bytes(1024);
    for (std::streamoff offset = 0; file.seekg(offset).read(reinterpret_cast<char*>(bytes.data()), 1024);
         offset += 1024) {
        platform::LeReader r(bytes);
        if (r.u32(0) != 0x454C4946 || (r.u32(0x2C) != record && r.u32(0x20) != record)) {
            continue;
        }
        patch(bytes);
        file.seekp(offset).write(reinterpret_cast<const char*>(bytes.data()), 1024);
    }
}

// A folder mounted for one test and unmounted after it: a read-only view of another folder, or a tiny
// tmpfs that fills at once. Tests run as root, who may write anywhere else.
class Mount {
public:
    static Mount readOnly(const std::string& folder) {
        Mount m(folder);
        m.m_ok = mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
                 mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
        return m;
    }
    static Mount tinyTmpfs(const std::string& folder) {
        Mount m(folder);
        m.m_ok = mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=4k") == 0;
        return m;
    }
    Mount(Mount&& other) noexcept : m_folder(std::move(other.m_folder)), m_ok(other.m_ok) {
        other.m_ok = false;
    }
    ~Mount() {
        if (m_ok) {
            (void)umount(m_folder.c_str());
        }
    }
    [[nodiscard]] bool ok() const { return m_ok; }

private:
    explicit Mount(std::string folder) : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder);
    }
    std::string m_folder;
    bool m_ok = false;
};

// Access and modification times (seconds) of every entry fls lists, by path without " (deleted)".
std::map<std::string, std::pair<std::int64_t, std::int64_t>> flsTimes(const std::string& image) {
    std::istringstream lines(testing_support::commandOutput("fls -m / -r " + image));
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> times;
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, '|');) {
            fields.push_back(field);
        }
        if (fields.size() < 11 || fields[1].find("($FILE_NAME)") != std::string::npos) {
            continue;
        }
        std::string path = fields[1];
        if (path.ends_with(" (deleted)")) {
            path.resize(path.size() - 10);
        }
        times[path] = {std::stoll(fields[7]), std::stoll(fields[8])};
    }
    return times;
}

class RecoveryTest : public testing_support::EngineTest {
protected:
    void TearDown() override {
        for (const auto& [image, checksum] : m_checksums) {
            EXPECT_EQ(testing_support::fileChecksum(image), checksum) << image;
        }
        EngineTest::TearDown();
    }

    // Attaches an image as the next letter and scans it.
    std::string scan(const std::string& image) {
        m_checksums.emplace_back(image, testing_support::fileChecksum(image));
        EXPECT_TRUE(platform::DriveCatalogue::instance().attachVolume(image));
        const std::string key(1, platform::DriveCatalogue::instance().volumes().back().letter);
        ScriptedProgress progress;
        EXPECT_TRUE(m_list.BuildFileList(key + ":", progress, false, 0, 0));
        return key + ":";
    }

    FileEntry* entry(const std::string& key, const std::string& path) {
        FileEntry* found = findEntryByPath(*m_list.GetFileTable(key), path);
        EXPECT_NE(found, nullptr) << path;
        return found;
    }

    RecoveryOutcome recover(const std::vector<FileEntry*>& selection, const std::string& destination,
                            const std::vector<std::uint64_t>* units = nullptr, unsigned cancelAfter = 0) {
        m_dialogs.folders.push_back(destination);
        ScriptedProgress progress(cancelAfter);
        return RecoverSelected(m_list, selection, units, m_dialogs, progress);
    }

    RecordingDialogs m_dialogs;
    CFileList m_list{m_dialogs};
    TempDir m_out;
    std::vector<std::pair<std::string, std::uint64_t>> m_checksums;
};

TEST_F(RecoveryTest, FatFilesAndFoldersComeBackByteForByte) {
    for (const char* image : {"fat12.img", "fat16.img", "fat32.img"}) {
        SCOPED_TRACE(image);
        platform::DriveCatalogue::instance().clear();
        const std::string key = scan(fixturePath(image));
        const std::string destination = m_out.file(image);
        std::filesystem::create_directory(destination);
        const auto outcome = recover({entry(key, "/Docs/Sub/Deleted report.txt"),
                                      entry(key, "/照片/删除的照片.jpg"), entry(key, "/Gone")},
                                     destination);
        ASSERT_TRUE(outcome.started);
        EXPECT_FALSE(outcome.anyFailed);
        EXPECT_EQ(outcome.log,
                  "File Deleted report.txt: Succeeded\r\nFile 删除的照片.jpg: Succeeded\r\n"
                  "File ?ONE1.BIN: Succeeded\r\nFile second gone file.txt: Succeeded\r\n");
        // The totals: four files (9000 + 4096 + 12000 + 1500 bytes) and the folder Gone.
        EXPECT_EQ(outcome.filesWritten, 4u);
        EXPECT_EQ(outcome.foldersWritten, 1u);
        EXPECT_EQ(outcome.bytesWritten, 26596u);
        EXPECT_EQ(outcome.failed + outcome.skipped, 0u);
        EXPECT_TRUE(outcome.failures.empty());
        EXPECT_EQ(outcome.destination, destination);
        EXPECT_EQ(
            RecoverySummaryText(outcome),
            "已恢复 4 个文件和 1 个文件夹，共 26.0 KB；失败 0 个，跳过 0 个。目标文件夹：" + destination);
        const struct {
            const char* recovered;
            const char* original;
        } files[] = {{"Deleted report.txt", "deleted.txt"},
                     {"删除的照片.jpg", "deleted_photo.bin"},
                     {"Gone/_ONE1.BIN", "gone1.bin"},
                     {"Gone/second gone file.txt", "gone2.txt"}};
        for (const auto& file : files) {
            SCOPED_TRACE(file.recovered);
            EXPECT_EQ(readFileBytes(destination + "/" + file.recovered),
                      readFileBytes(fixturePath(file.original)));
        }
        EXPECT_TRUE(m_dialogs.logs.empty());
        EXPECT_TRUE(m_dialogs.messages.empty());
    }
    EXPECT_EQ(AppSettings().restoreFolder, m_out.file("fat32.img"));
    EXPECT_EQ(m_dialogs.settingsSaved, 3);
}

TEST_F(RecoveryTest, NtfsFilesEqualTheOriginalsAndIcat) {
    const std::string image = fixturePath("recover_ntfs.img");
    // Windows leaves a deleted file's extension records alone (ntfs-3g wipes them): mark the
    // fragmented file whose data runs live in extension records deleted the Windows way.
    const std::string windowsStyle = m_out.file("windows_style.img");
    std::filesystem::copy_file(image, windowsStyle);
    const auto inode = testing_support::commandOutput(
        "fls -r " + image + " | sed -n 's/.* \\([0-9]*\\)-128-2:.extension.bin$/\\1/p'");
    ASSERT_FALSE(inode.empty());
    const auto record = static_cast<std::uint32_t>(std::stoul(inode));
    patchRecords(windowsStyle, record, [](std::vector<std::uint8_t>& bytes) { bytes[0x16] &= 0xFE; });
    const std::string key = scan(windowsStyle);

    struct Case {
        const char* path;
        const char* original;
    };
    const Case cases[] = {{"/Data/resident.txt", "recover_resident.orig"},
                          {"/Packed/compressed.txt", "recover_compressed.orig"},
                          {"/Data/fragmented.bin", "recover_fragmented.orig"},
                          {"/Data/sparse.bin", "recover_sparse.orig"},
                          {"/Data/extension.bin", "recover_extension.orig"}};
    std::vector<FileEntry*> selection;
    for (const auto& c : cases) {
        selection.push_back(entry(key, c.path));
    }
    const std::string destination = m_out.file("ntfs");
    std::filesystem::create_directory(destination);
    const auto outcome = recover(selection, destination);
    EXPECT_FALSE(outcome.anyFailed) << outcome.log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string recovered = destination + "/" + std::filesystem::path(c.path).filename().string();
        const auto bytes = readFileBytes(recovered);
        EXPECT_EQ(bytes, readFileBytes(fixturePath(c.original)));
        // An NTFS entry's id is its MFT record number.
        EXPECT_EQ(bytes, testing_support::commandBytes("icat " + image + " " +
                                                       std::to_string(entry(key, c.path)->id)));
    }
}

TEST_F(RecoveryTest, LogAndMessagesOfFailures) {
    const std::string key = scan(fixturePath("scan_fat16.img"));
    // One file, failing: a message box, no log dialog.
    auto outcome = recover({entry(key, "/Files/?mpty.txt")}, m_out.path());
    EXPECT_TRUE(outcome.anyFailed);
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_EQ(m_dialogs.messages[0], "无法恢复该文件，因为它已损坏或不包含数据");
    EXPECT_TRUE(m_dialogs.logs.empty());

    // Two files, one failing: the log with two lines, shown once.
    outcome = recover({entry(key, "/Files/?mpty.txt"), entry(key, "/Files/?ntact.bin")}, m_out.file("two"));
    EXPECT_FALSE(outcome.started);  // "two" does not exist: an invalid folder
    EXPECT_EQ(m_dialogs.messages.back(), "您选择了一个无效的目录");
    outcome = recover({entry(key, "/Files/?mpty.txt"), entry(key, "/Files/?ntact.bin")}, m_out.path());
    EXPECT_TRUE(outcome.anyFailed);
    ASSERT_EQ(m_dialogs.logs.size(), 1u);
    EXPECT_EQ(m_dialogs.logs[0],
              "File ?mpty.txt: 失败于错误 \"无法恢复该文件，因为它已损坏或不包含数据\"\r\nFile ?ntact.bin: "
              "Succeeded\r\n");
    EXPECT_EQ(outcome.filesWritten, 1u);
    EXPECT_EQ(outcome.failed, 1u);
    EXPECT_EQ(outcome.failures,
              std::vector<std::string>{"_mpty.txt: 无法恢复该文件，因为它已损坏或不包含数据"});

    // A folder that cannot be created: a file already has its name.
    std::ofstream(m_out.file("Level1")) << "in the way";
    outcome = recover({entry(key, "/Level1")}, m_out.path());
    EXPECT_TRUE(outcome.anyFailed);
    EXPECT_EQ(outcome.log, "Failed to create directory \"" + m_out.file("Level1") + "\"\r\n");
}

TEST_F(RecoveryTest, OverwriteQuestions) {
    const std::string key = scan(fixturePath("fat16.img"));
    const std::string existing = m_out.file("Deleted report.txt");
    std::ofstream(existing) << "keep me";
    // No: the existing file is untouched and the log says Failed.
    m_dialogs.yesAllNoAnswers = {YesAllNo::kNo};
    auto outcome = recover({entry(key, "/Docs/Sub/Deleted report.txt")}, m_out.path());
    EXPECT_EQ(outcome.log, "File Deleted report.txt: Failed\r\n");
    EXPECT_FALSE(outcome.anyFailed);
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{"Deleted report.txt: 文件已经存在，未替换"});
    EXPECT_EQ(readFileBytes(existing), std::vector<std::uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
    ASSERT_EQ(m_dialogs.questions.size(), 1u);
    EXPECT_EQ(m_dialogs.questions[0], "文件 Deleted report.txt 已经存在。是否替换它？");

    // Yes to all: asked once, both existing files replaced.
    std::ofstream(m_out.file("删除的照片.jpg")) << "old";
    m_dialogs.questions.clear();
    m_dialogs.yesAllNoAnswers = {YesAllNo::kYesToAll};
    outcome = recover({entry(key, "/Docs/Sub/Deleted report.txt"), entry(key, "/照片/删除的照片.jpg")},
                      m_out.path());
    EXPECT_EQ(m_dialogs.questions.size(), 1u);
    EXPECT_EQ(outcome.log, "File Deleted report.txt: Succeeded\r\nFile 删除的照片.jpg: Succeeded\r\n");
    EXPECT_EQ(readFileBytes(existing), readFileBytes(fixturePath("deleted.txt")));

    // A symbolic link at the target is replaced, never followed.
    const std::string victim = m_out.file("victim");
    std::ofstream(victim) << "outside";
    std::filesystem::remove(existing);
    std::filesystem::create_symlink(victim, existing);
    m_dialogs.yesAllNoAnswers = {YesAllNo::kYes};
    outcome = recover({entry(key, "/Docs/Sub/Deleted report.txt")}, m_out.path());
    EXPECT_EQ(readFileBytes(victim), std::vector<std::uint8_t>({'o', 'u', 't', 's', 'i', 'd', 'e'}));
    EXPECT_FALSE(std::filesystem::is_symlink(existing));
}

TEST_F(RecoveryTest, IntegrityCheckKeepsAShortFile) {
    // The data size claims more than the runs hold.
    const std::string damaged = m_out.file("damaged.img");
    std::filesystem::copy_file(fixturePath("recover_ntfs.img"), damaged);
    const auto inode =
        testing_support::commandOutput("fls -rd " + fixturePath("recover_ntfs.img") +
                                       " | sed -n 's/.* \\([0-9]*\\)-128-2:.Data\\/fragmented.bin$/\\1/p'");
    ASSERT_FALSE(inode.empty());
    patchRecords(damaged, static_cast<std::uint32_t>(std::stoul(inode)),
                 [](std::vector<std::uint8_t>& record) {
                     platform::LeReader r(record);
                     std::uint32_t position = r.u16(0x14);
                     while (r.ok() && r.u32(position) != 0x80 && r.u32(position) != 0xFFFFFFFF &&
                            r.u32(position + 4) != 0) {
                         position += r.u32(position + 4);
                     }
                     record[position + 0x32] += 1;  // data size + 64 KiB
                 });
    const std::string key = scan(damaged);
    const std::string destination = m_out.file("out");
    std::filesystem::create_directory(destination);
    const auto outcome = recover({entry(key, "/Data/fragmented.bin")}, destination);
    EXPECT_TRUE(outcome.anyFailed);
    ASSERT_EQ(m_dialogs.messages.size(), 1u);
    EXPECT_EQ(m_dialogs.messages[0], "数据完整性检查失败。恢复的文件可能包含错误的数据");
    EXPECT_EQ(m_dialogs.icons[0], MessageIcon::kInformation);
    EXPECT_EQ(std::filesystem::file_size(destination + "/fragmented.bin"), 196608u);
}

// Runs that reach past the data size are normal: a sparse file whose data ends inside a hole (its
// runs rounded up to the compression unit, as Windows lays them out), and space set aside in advance
// (preallocation: clusters allocated past the data). The file is written up to its data size and
// succeeds. Made by lowering the data size of real records.
TEST_F(RecoveryTest, ClustersAllocatedPastTheDataSizeAreNotWritten) {
    struct Case {
        const char* path;
        const char* original;
        std::uint64_t dataSize;
    };
    const Case cases[] = {
        {"/Data/sparse.bin", "recover_sparse.orig", 100000},  // inside the 40-cluster hole
        {"/Data/fragmented.bin", "recover_fragmented.orig", 196608 - 3 * 4096 - 100},  // preallocated
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string image = m_out.file(std::string("prealloc") + std::to_string(&c - cases) + ".img");
        std::filesystem::copy_file(fixturePath("recover_ntfs.img"), image);
        const std::string name = std::filesystem::path(c.path).filename().string();
        const auto inode = testing_support::commandOutput(
            "fls -rd " + image + " | sed -n 's/.* \\([0-9]*\\)-128-2:.Data\\/" + name + "$/\\1/p'");
        ASSERT_FALSE(inode.empty());
        patchRecords(
            image, static_cast<std::uint32_t>(std::stoul(inode)), [&](std::vector<std::uint8_t>& record) {
                platform::LeReader r(record);
                std::uint32_t position = r.u16(0x14);
                while (r.ok() && r.u32(position) != 0x80 && r.u32(position) != 0xFFFFFFFF &&
                       r.u32(position + 4) != 0) {
                    position += r.u32(position + 4);
                }
                for (std::uint32_t field : {0x30u, 0x38u}) {  // data size, initialised size
                    for (int i = 0; i < 8; ++i) {
                        record[position + field + i] = static_cast<std::uint8_t>(c.dataSize >> (8 * i));
                    }
                }
            });
        const std::string key = scan(image);
        const std::string destination = m_out.file(std::string("out") + std::to_string(&c - cases));
        std::filesystem::create_directory(destination);
        m_dialogs.messages.clear();
        const auto outcome = recover({entry(key, c.path)}, destination);
        EXPECT_FALSE(outcome.anyFailed);
        EXPECT_TRUE(m_dialogs.messages.empty());
        auto expected = readFileBytes(fixturePath(c.original));
        expected.resize(c.dataSize);
        EXPECT_EQ(readFileBytes(destination + "/" + name), expected);
    }
}

TEST_F(RecoveryTest, SelectedUnitsAndCancel) {
    const std::string key = scan(fixturePath("scan_fat16.img"));
    FileEntry* intact = entry(key, "/Files/?ntact.bin");  // 9,000 bytes in 2,048-byte clusters
    const std::vector<std::uint64_t> units = {intact->firstUnit + 1, intact->firstUnit + 3};
    auto outcome = recover({intact}, m_out.path(), &units);
    EXPECT_FALSE(outcome.anyFailed);
    // The whole file, recovered once more, gives the two clusters' bytes.
    std::vector<std::uint8_t> expected;
    const std::string dump = m_out.file("whole");
    std::filesystem::create_directory(dump);
    outcome = recover({intact}, dump);
    const auto whole = readFileBytes(dump + "/_ntact.bin");
    ASSERT_EQ(whole.size(), 9000u);
    expected.insert(expected.end(), whole.begin() + 2048, whole.begin() + 4096);
    expected.insert(expected.end(), whole.begin() + 6144, whole.begin() + 8192);
    EXPECT_EQ(readFileBytes(m_out.file("_ntact.bin")), expected);

    // Cancel inside the data loop: the half-written file is removed.
    platform::DriveCatalogue::instance().clear();
    const std::string ntfs = scan(fixturePath("recover_ntfs.img"));
    const std::string destination = m_out.file("cancel");
    std::filesystem::create_directory(destination);
    outcome = recover({entry(ntfs, "/Data/fragmented.bin")}, destination, nullptr, 5);
    EXPECT_FALSE(outcome.anyFailed);
    EXPECT_FALSE(std::filesystem::exists(destination + "/fragmented.bin"));
    EXPECT_EQ(outcome.skipped, 1u);
    EXPECT_EQ(outcome.failures, std::vector<std::string>{"fragmented.bin: 恢复已取消"});
}

TEST_F(RecoveryTest, HostileNamesStayInsideTheDestination) {
    // Names no tool writes. FAT: the long-name entry of the deleted "Xyz" becomes "a/b" (a long name
    // starting with "." is never listed on FAT). NTFS: the deleted "resident.txt" becomes "..\..\evil".
    const std::string fat = m_out.file("hostile_fat.img");
    std::filesystem::copy_file(fixturePath("recover_fat16.img"), fat);
    {
        auto bytes = readFileBytes(fat);
        const std::string xyz("X\0y\0z\0\0\0", 8);
        const auto at = std::search(bytes.begin(), bytes.end(), xyz.begin(), xyz.end());
        ASSERT_NE(at, bytes.end());
        const std::string replacement("a\0/\0b\0", 6);
        std::fstream file(fat, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(at - bytes.begin()).write(replacement.data(), 6);
    }
    const std::string ntfs = m_out.file("hostile_ntfs.img");
    std::filesystem::copy_file(fixturePath("recover_ntfs.img"), ntfs);
    const auto inode = testing_support::commandOutput(
        "fls -rd " + ntfs + " | sed -n 's/.* \\([0-9]*\\)-128-2:.Data\\/resident.txt$/\\1/p'");
    ASSERT_FALSE(inode.empty());
    patchRecords(ntfs, static_cast<std::uint32_t>(std::stoul(inode)), [](std::vector<std::uint8_t>& record) {
        platform::LeReader r(record);
        std::uint32_t position = r.u16(0x14);
        while (r.ok() && r.u32(position) != 0x30 && r.u32(position + 4) != 0) {
            position += r.u32(position + 4);
        }
        const std::uint32_t name = position + r.u16(position + 0x14) + 0x42;
        const std::u16string evil = u"..\\..\\evil";
        record[name - 2] = static_cast<std::uint8_t>(evil.size());
        for (std::size_t i = 0; i < evil.size(); ++i) {
            record[name + 2 * i] = static_cast<std::uint8_t>(evil[i]);
            record[name + 2 * i + 1] = 0;
        }
    });
    const std::string fatKey = scan(fat);
    const std::string ntfsKey = scan(ntfs);
    const std::string destination = m_out.file("a/b/c");
    std::filesystem::create_directories(destination);
    // "a/b" cannot be named by a path: take it from its folder.
    FileEntry* slashed = nullptr;
    for (std::uint64_t id : entry(fatKey, "/Names")->children) {
        FileEntry* child = m_list.GetFileTable(fatKey)->Find(id);
        if (child != nullptr && child->name == "a/b") {
            slashed = child;
        }
    }
    ASSERT_NE(slashed, nullptr);
    const auto outcome = recover({slashed, entry(ntfsKey, "/Data")}, destination);
    EXPECT_FALSE(outcome.anyFailed) << outcome.log;
    EXPECT_NE(outcome.log.find("File a/b: Succeeded\r\n"), std::string::npos);
    EXPECT_NE(outcome.log.find("File ..\\..\\evil: Succeeded\r\n"), std::string::npos);
    EXPECT_EQ(readFileBytes(destination + "/a_b"), readFileBytes(fixturePath("recover_xyz.orig")));
    EXPECT_EQ(readFileBytes(destination + "/Data/.._.._evil"),
              readFileBytes(fixturePath("recover_resident.orig")));
    for (const char* outside : {"a/evil", "a/b/evil", "a/b/c/evil", "evil"}) {
        EXPECT_FALSE(std::filesystem::exists(m_out.file(outside))) << outside;
    }
}

TEST_F(RecoveryTest, SameDriveWarningComparesDevices) {
    const std::string image = m_out.file("mounted.img");
    std::filesystem::copy_file(fixturePath("ntfs.img"), image);
    const std::string key = scan(image);
    FileEntry* file = entry(key, "/Docs/deleted small.txt");

    // The folder holding the image file is another drive than the image's volume: no question.
    auto outcome = recover({file}, m_out.path());
    EXPECT_TRUE(m_dialogs.questions.empty());
    EXPECT_TRUE(outcome.started);

    // A folder on the image's own file system (here mounted by ntfs-3g) is the same drive.
    const std::string mountPoint = m_out.file("mnt");
    std::filesystem::create_directory(mountPoint);
    ASSERT_EQ(std::system(("ntfs-3g -o ro " + image + " " + mountPoint).c_str()), 0);
    m_dialogs.yesNoAnswer = false;
    m_dialogs.folders = {mountPoint + "/Docs", std::nullopt};
    ScriptedProgress progress;
    outcome = RecoverSelected(m_list, {file}, nullptr, m_dialogs, progress);
    EXPECT_EQ(std::system(("umount " + mountPoint).c_str()), 0);
    EXPECT_FALSE(outcome.started);
    ASSERT_EQ(m_dialogs.questions.size(), 1u);
    EXPECT_NE(m_dialogs.questions[0].find("同一个驱动器"), std::string::npos);
    EXPECT_EQ(m_dialogs.chooserTitles.back(), "请选取一个不同的文件夹");
}

// What the system said goes to the user in Chinese, naming the file or folder, with its own text in
// brackets: after the design's message and a line break where the design has one.
TEST_F(RecoveryTest, SystemErrorsNameThePathInChinese) {
    const std::string image = fixturePath("fat16.img");
    const std::string key = scan(image);
    const std::string readOnly = m_out.file("ro");
    const std::string full = m_out.file("full");
    struct Row {
        const char* what;
        std::function<Mount()> prepare;
        std::vector<std::string> paths;
        std::string destination;
        std::string message;  // the message box, or the failure of a folder
        std::string failure;  // the entry in the list of failures
    };
    const Row rows[] = {
        {"read-only destination, one file",
         [&] { return Mount::readOnly(readOnly); },
         {"/Docs/Sub/Deleted report.txt"},
         readOnly,
         "“" + readOnly + "/Deleted report.txt”位于只读的磁盘上，无法写入 (Read-only file system)",
         "Deleted report.txt: “" + readOnly +
             "/Deleted report.txt”位于只读的磁盘上，无法写入 (Read-only file system)"},
        {"read-only destination, a folder",
         [&] { return Mount::readOnly(readOnly); },
         {"/Gone"},
         readOnly,
         "",
         "Gone: 创建目录失败 “" + readOnly + "/Gone”位于只读的磁盘上，无法写入 (Read-only file system)"},
        {"full disk",
         [&] { return Mount::tinyTmpfs(full); },
         {"/Docs/Sub/Deleted report.txt"},
         full,
         "写入数据时发生错误\n磁盘空间不足，无法写入“" + full +
             "/Deleted report.txt” (No space left on device)",
         "Deleted report.txt: 写入数据时发生错误 磁盘空间不足，无法写入“" + full +
             "/Deleted report.txt” (No space left on device)"},
        {"the source fails to read",
         [&] {
             platform::readhooks::failNthRead(1);
             return Mount::tinyTmpfs(full);
         },
         {"/照片/删除的照片.jpg"},
         m_out.path().string(),
         "写入数据时发生错误\n读写“" + image +
             "”时发生输入/输出错误，磁盘可能已损坏或已被移除 (Input/output error)",
         "删除的照片.jpg: 写入数据时发生错误 读写“" + image +
             "”时发生输入/输出错误，磁盘可能已损坏或已被移除 (Input/output error)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::filesystem::create_directories(row.destination);
        const Mount mounted = row.prepare();
        ASSERT_TRUE(mounted.ok());
        m_dialogs.messages.clear();
        std::vector<FileEntry*> selection;
        for (const std::string& path : row.paths) {
            selection.push_back(entry(key, path));
        }
        const auto outcome = recover(selection, row.destination);
        platform::readhooks::reset();
        EXPECT_TRUE(outcome.anyFailed);
        EXPECT_EQ(outcome.failed, 1u);
        EXPECT_EQ(outcome.failures, std::vector<std::string>{row.failure});
        if (!row.message.empty()) {
            EXPECT_EQ(m_dialogs.messages, std::vector<std::string>{row.message});
        }
        // Nothing half-written is left behind.
        const std::string name = std::filesystem::path(row.paths[0]).filename().string();
        EXPECT_FALSE(std::filesystem::exists(row.destination + "/" + name));
    }
}

// Recovered files and folders get the modification and access times their entries show, as The
// Sleuth Kit reads them from images made by mtools, ntfs-3g and exfat-fuse (a recycle-bin file the
// time of its live copy); a carved file keeps the time it was written.
TEST_F(RecoveryTest, RecoveredFilesAndFoldersKeepTheTimesOfTheirEntries) {
    // ntfs-3g gives every time the same value: the access time of one file is moved to a time of its
    // own (1,600,000,000.5 s), so that a mix-up of the two would show.
    const std::string ntfs = m_out.file("times_ntfs.img");
    std::filesystem::copy_file(fixturePath("recover_ntfs.img"), ntfs);
    const auto inode = testing_support::commandOutput(
        "fls -rd " + ntfs + " | sed -n 's/.* \\([0-9]*\\)-128-2:.Data\\/resident.txt$/\\1/p'");
    ASSERT_FALSE(inode.empty());
    const std::uint64_t accessTicks = (1600000000ULL + 11644473600ULL) * 10000000ULL + 5000000ULL;
    patchRecords(ntfs, static_cast<std::uint32_t>(std::stoul(inode)), [&](std::vector<std::uint8_t>& record) {
        platform::LeReader r(record);
        std::uint32_t position = r.u16(0x14);
        while (r.ok() && r.u32(position) != 0x10 && r.u32(position + 4) != 0) {
            position += r.u32(position + 4);
        }
        const std::uint32_t value = position + r.u16(position + 0x14);
        for (int i = 0; i < 8; ++i) {
            record[value + 0x18 + i] = static_cast<std::uint8_t>(accessTicks >> (8 * i));
        }
    });
    struct Case {
        const char* image;
        const char* path;     // in our tree
        const char* flsPath;  // in fls's listing
        bool accessTime;      // the entry shows one
    };
    const Case cases[] = {
        {"fat16.img", "/Docs/Sub/Deleted report.txt", "/Docs/Sub/Deleted report.txt", true},
        {"fat16.img", "/Gone", "/Gone", true},
        {"times_ntfs.img", "/Data/resident.txt", "/Data/resident.txt", true},
        {"times_ntfs.img", "/Data/fragmented.bin", "/Data/fragmented.bin", true},
        {"exfat.img", "/Docs/deleted.bin", "/Docs/deleted.bin", true},
        {"exfat.img", "/Gone/Inner", "/Gone/Inner", true},
        {"recycle_fat.img", "/Docs/report.txt", "/RECYCLED/Dc1.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.image) + c.path);
        platform::DriveCatalogue::instance().clear();
        const std::string image = std::string(c.image) == "times_ntfs.img" ? ntfs : fixturePath(c.image);
        const std::string key = scan(image);
        const std::string destination = m_out.file(std::string("times") + std::to_string(&c - cases));
        std::filesystem::create_directory(destination);
        const auto outcome = recover({entry(key, c.path)}, destination);
        ASSERT_FALSE(outcome.anyFailed) << outcome.log;
        // Looked at before anything reads the file: reading would move its access time.
        struct stat info {};
        const std::string recovered = destination + "/" + std::filesystem::path(c.path).filename().string();
        ASSERT_EQ(stat(recovered.c_str(), &info), 0);
        const auto expected = flsTimes(image).at(c.flsPath);
        if (std::string(c.image) == "exfat.img") {
            // exFAT adds a 10 ms count (0 to 1.99 s) to its two-second modification time; The Sleuth
            // Kit 4.11 leaves it out, so ours may be up to a second later in whole seconds.
            EXPECT_GE(info.st_mtim.tv_sec, expected.second);
            EXPECT_LE(info.st_mtim.tv_sec, expected.second + 1);
        } else {
            EXPECT_EQ(info.st_mtim.tv_sec, expected.second);
        }
        if (c.accessTime) {
            EXPECT_EQ(info.st_atim.tv_sec, expected.first);
        }
    }
    struct stat info {};
    ASSERT_EQ(stat((m_out.file("times2") + "/resident.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_atim.tv_sec, 1600000000);
    EXPECT_EQ(info.st_atim.tv_nsec, 500000000);

    // A carved file of a FAT volume: the deep scan's time is not the file's.
    platform::DriveCatalogue::instance().clear();
    const std::string deep = fixturePath("deep_fat32.img");
    m_checksums.emplace_back(deep, testing_support::fileChecksum(deep));
    ASSERT_TRUE(platform::DriveCatalogue::instance().attachVolume(deep));
    ScriptedProgress progress;
    ASSERT_TRUE(m_list.BuildFileList("C:", progress, true, 2, 3000));
    FileEntry* folder = entry("C:", "/Jpeg 图像");
    ASSERT_NE(folder, nullptr);
    const std::time_t before = std::time(nullptr);
    const auto outcome = recover({folder}, m_out.path());
    ASSERT_GT(outcome.filesWritten, 0u);
    for (const auto& file : std::filesystem::directory_iterator(m_out.file("Jpeg 图像"))) {
        struct stat carved {};
        ASSERT_EQ(stat(file.path().c_str(), &carved), 0);
        EXPECT_GE(carved.st_mtim.tv_sec, before - 1) << file.path();
    }
}

}  // namespace
