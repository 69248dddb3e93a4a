// zantro-cli on one disk as a raw image and inside each container made from it by qemu-img and
// ewfacquire: drives, scans, recovery and the deep scan give what the raw disk gives, and no container
// file changes. Damaged or incomplete containers, and those whose other files are symbolic links, end
// with a message naming the fault and status 1.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using testing_support::fixturePath;
using testing_support::readFileBytes;
using testing_support::runCli;

namespace {

namespace fs = std::filesystem;

// Each fixture name is resolved inside the containers folder, so "case.E01" and
// "expected/gone.bin" both sit under it.
std::string container(const std::string& name) {
    return fixturePath("containers/" + name);
}

// The files of each container set, whose bytes must not change.
std::vector<std::string> filesOf(const std::string& name) {
    // Multi-file containers list every file the tool reads: the four EWF segments, the VMDK's
    // second extent, the QCOW2 overlay's backing file and the VMDK delta's parent. Any other name
    // is one file.
    if (name == "case.E01") {
        return {container("case.E01"), container("case.E02"), container("case.E03"), container("case.E04")};
    }
    if (name == "split.vmdk") {
        return {container("split.vmdk"), container("split-s001.vmdk")};
    }
    if (name == "overlay.qcow2") {
        return {container("overlay.qcow2"), container("base.qcow2")};
    }
    if (name == "delta.vmdk") {
        return {container("delta.vmdk"), container("base.vmdk")};
    }
    return {container(name)};
}

// Deep-scan entries carry the time of the scan; everything else must match exactly.
std::string withoutScanTimes(const std::string& text) {
    // Matches the scan listing's time cell, two digits, slash, two digits, slash, four digits, two
    // spaces, then hours:minutes. Each match becomes "<time>", so two runs compare equal however
    // far apart they were.
    static const std::regex time(R"(\d\d/\d\d/\d{4}  \d\d:\d\d)");
    return std::regex_replace(text, time, "<time>");
}

// Every file under root with its bytes, by relative path.
std::map<std::string, std::vector<std::uint8_t>> treeOf(const fs::path& root) {
    // Keys are paths relative to root, such as "c/Gone/_one.bin". The map is ordered, so two trees
    // compare entry by entry no matter which order the directory walk gave.
    std::map<std::string, std::vector<std::uint8_t>> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            tree[fs::relative(entry.path(), root).string()] = readFileBytes(entry.path().string());
        }
    }
    return tree;
}

// What one run produces for one --disk source: the drives JSON with the source path blanked out,
// the concatenated scan outputs, and the recovered files.
struct Outputs {
    std::string drives;
    std::string scans;
    std::map<std::string, std::vector<std::uint8_t>> recovered;
};

// Runs drives, four scans and two recoveries against one --disk source. It normalises the
// source-specific parts so that outputs from different container formats of the same disk can be
// compared with ==.
Outputs run(const std::string& disk, const std::string& model) {
    Outputs outputs;
    const auto drives = runCli({"--disk", disk, "--json", "drives"});
    EXPECT_EQ(drives.exitCode, 0) << drives.err;
    outputs.drives = drives.out;
    // Every mention of the source path becomes "<source>". The search resumes where the
    // replacement was put.
    for (auto at = outputs.drives.find(disk); at != std::string::npos; at = outputs.drives.find(disk, at)) {
        outputs.drives.replace(at, disk.size(), "<source>");
    }
    // The model column names the file and, for a container, its kind; the rest is the disk's.
    const auto at = outputs.drives.find(R"("model":")" + model + R"(")");
    EXPECT_NE(at, std::string::npos) << outputs.drives;
    if (at != std::string::npos) {
        // Ten characters cover "model":" (nine) plus the closing quote. The whole field therefore
        // becomes "model":"" whatever the file was called.
        outputs.drives.replace(at, model.size() + 10, R"("model":"")");
    }
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"scan", "C:"}, {"scan", "D:"}, {"scan", "C:", "--deep"}, {"scan", "disk0", "--yes"}}) {
        std::vector<std::string> command = {"--disk", disk};
        command.insert(command.end(), args.begin(), args.end());
        const auto result = runCli(command);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The outputs are appended in a fixed order, so a difference in any one scan shows up in
        // the joined text.
        outputs.scans += withoutScanTimes(result.out);
    }
    testing_support::TempDir out;
    // The deleted files of both volumes, among them 3 MiB that span many chunks, grains and blocks.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"C:", "--to", out.file("c")}, {"D:", "--to", out.file("d")}}) {
        std::vector<std::string> command = {"--disk", disk, "recover"};
        command.insert(command.end(), args.begin(), args.end());
        const auto result = runCli(command);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    outputs.recovered = treeOf(out.path());
    return outputs;
}

TEST(ContainerCli, EveryContainerGivesWhatTheRawDiskGives) {
    // The raw image is the reference. Its model field is just the file name, "disk.raw", with no
    // kind in brackets.
    const Outputs raw = run(container("disk.raw"), "disk.raw");
    // The deleted and live files the recovery must bring back, with their original bytes.
    ASSERT_EQ(raw.recovered.at("c/Gone/_one.bin"), readFileBytes(container("expected/gone.bin")));
    ASSERT_EQ(raw.recovered.at("c/Files/_oise.bin"), readFileBytes(container("expected/noise.bin")));
    ASSERT_EQ(raw.recovered.at("d/Docs/lost photo.jpg"), readFileBytes(container("expected/photo.jpg")));
    ASSERT_NE(raw.scans.find("file"), std::string::npos);  // the deep scans found files by content

    // Each container file is paired with the model text the drives listing must show for it: the
    // file name followed by the container kind in brackets.
    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"disk.vhd", "disk.vhd (VHD)"},
        {"disk.vhdx", "disk.vhdx (VHDX)"},
        {"sparse.vmdk", "sparse.vmdk (VMDK)"},
        {"stream.vmdk", "stream.vmdk (VMDK)"},
        {"split.vmdk", "split.vmdk (VMDK)"},
        {"disk.qcow2", "disk.qcow2 (QCOW2)"},
        {"overlay.qcow2", "overlay.qcow2 (QCOW2)"},
        {"case.E01", "case.E01 (E01)"},
        {"delta.vmdk", "delta.vmdk (VMDK)"},
    };
    for (const auto& [file, model] : kinds) {
        SCOPED_TRACE(file);
        // Checksums are taken for every file of the set before the run. Reading through a
        // container must leave every one of them unchanged.
        std::vector<std::uint64_t> before;
        for (const auto& part : filesOf(file)) {
            before.push_back(testing_support::fileChecksum(part));
        }
        const Outputs got = run(container(file), model);
        EXPECT_EQ(got.drives, raw.drives);
        EXPECT_EQ(got.scans, raw.scans);
        // The count is checked first so that a missing or extra file is reported as a number. The
        // full comparison uses EXPECT_TRUE so that a mismatch does not print both byte maps.
        EXPECT_EQ(got.recovered.size(), raw.recovered.size());
        EXPECT_TRUE(got.recovered == raw.recovered);
        // filesOf returns the same list in the same order each time, so before[i] belongs to
        // filesOf(file)[i].
        for (std::size_t i = 0; i < before.size(); ++i) {
            EXPECT_EQ(testing_support::fileChecksum(filesOf(file)[i]), before[i]) << filesOf(file)[i];
        }
    }
}

TEST(ContainerCli, DamagedAndIncompleteContainersAreRefused) {
    testing_support::TempDir dir;
    // Copies a fixture into the temporary folder, under a new name when one is given. Damage is
    // then applied to the copy and never to the shared fixture.
    auto copy = [&](const std::string& name, const std::string& as = "") {
        const std::string target = dir.file(as.empty() ? name : as);
        fs::copy_file(container(name), target, fs::copy_options::overwrite_existing);
        return target;
    };
    // Overwrites bytes in place at the given offset, leaving the file's length as it was. The
    // ASSERT only returns from the lambda.
    auto patch = [](const std::string& path, std::uint64_t offset, const std::string& bytes) {
        std::FILE* file = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(file, nullptr);
        std::fseek(file, static_cast<long>(offset), SEEK_SET);
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    };
    struct Row {
        const char* what;
        std::function<std::string()> make;  // builds the case in dir, returns the path given to --disk
        std::string message;
    };
    const std::vector<Row> rows = {
        {"segment E02 missing",
         [&] {
             // E03 and E04 are present, so the gap is in the middle of the chain and the message
             // must name E02.
             for (const char* n : {"case.E01", "case.E03", "case.E04"}) copy(n);
             return dir.file("case.E01");
         },
         "missing segment file " + dir.file("case.E02")},
        {"last segment missing",
         [&] {
             for (const char* n : {"case.E01", "case.E02", "case.E03"}) copy(n);
             return dir.file("case.E01");
         },
         "missing segment file " + dir.file("case.E04")},
        {"last segment cut short",
         [&] {
             for (const char* n : {"case.E01", "case.E02", "case.E03", "case.E04"}) copy(n);
             // The last segment is truncated to 300000 bytes. The message is matched only by
             // "case.E04 of".
             fs::resize_file(dir.file("case.E04"), 300000);
             return dir.file("case.E01");
         },
         "case.E04 of"},
        {"backing file missing", [&] { return copy("overlay.qcow2"); }, "missing backing file"},
        {"extent missing", [&] { return copy("split.vmdk"); }, "missing extent file"},
        {"parent missing", [&] { return copy("delta.vmdk"); }, "missing parent image file"},
        // A file the container names must be a file beside it: a link there leads out of the folder.
        {"backing file a symbolic link",
         [&] {
             // The symbolic link is created before the overlay is copied, so it is the only
             // backing file beside it.
             fs::create_symlink(container("base.qcow2"), dir.file("base.qcow2"));
             return copy("overlay.qcow2");
         },
         "the backing file " + dir.file("base.qcow2") + " is a symbolic link"},
        {"extent a symbolic link",
         [&] {
             fs::create_symlink(container("split-s001.vmdk"), dir.file("split-s001.vmdk"));
             return copy("split.vmdk");
         },
         "the extent file " + dir.file("split-s001.vmdk") + " is a symbolic link"},
        {"parent a symbolic link",
         [&] {
             fs::create_symlink(container("base.vmdk"), dir.file("base.vmdk"));
             return copy("delta.vmdk");
         },
         "the parent image file " + dir.file("base.vmdk") + " is a symbolic link"},
        {"segment a symbolic link",
         [&] {
             for (const char* n : {"case.E01", "case.E03", "case.E04"}) copy(n);
             fs::create_symlink(container("case.E02"), dir.file("case.E02"));
             return dir.file("case.E01");
         },
         "the segment file " + dir.file("case.E02") + " is a symbolic link"},
        {"backing name with control bytes",
         [&] {
             const std::string path = copy("overlay.qcow2");
             copy("base.qcow2");
             // The header's big-endian backing-name offset (bytes 8-15); the name's second byte becomes ESC.
             const std::vector<std::uint8_t> header = readFileBytes(path, 0, 16);
             std::uint64_t nameOffset = 0;
             for (int i = 8; i < 16; ++i) {
                 nameOffset = nameOffset << 8 | header[i];
             }
             patch(path, nameOffset + 1, "\x1b");
             return path;
         },
         "(\"b?se.qcow2\") is not a usable file name"},
        {"qcow2 header damaged",
         [&] {
             const std::string path = copy("disk.qcow2", "bad.qcow2");
             patch(path, 20, std::string("\0\0\0\x40", 4));  // cluster bits 64
             return path;
         },
         "cluster block bits"},
        {"VHDX headers damaged",
         [&] {
             const std::string path = copy("disk.vhdx", "bad.vhdx");
             // Both positions are overwritten, so neither header is left intact. The message need
             // only name the file.
             patch(path, 65536, "XXXX");
             patch(path, 131072, "XXXX");
             return path;
         },
         "bad.vhdx"},
        {"EWF section damaged",
         [&] {
             for (const char* n : {"case.E02", "case.E03", "case.E04"}) copy(n);
             const std::string path = copy("case.E01");
             patch(path, 13, "XXXXXXXX");
             return path;
         },
         "E01 image"},
        {"VHD cut short",
         [&] {
             const std::string path = copy("disk.vhd", "cut.vhd");
             fs::resize_file(path, 1000000);
             return path;
         },
         "cut.vhd"},
        {"VMDK cut short",
         [&] {
             const std::string path = copy("sparse.vmdk", "cut.vmdk");
             fs::resize_file(path, 4096);
             return path;
         },
         "cut.vmdk"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The folder is emptied before each case so that a file or link left by the previous case
        // cannot satisfy or spoil the next one.
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            fs::remove(entry.path());
        }
        // Each case builds its files only after the folder is cleared. Its message strings were
        // fixed when rows was built, from the same dir paths.
        const std::string disk = row.make();
        const auto result = runCli({"--disk", disk, "drives"});
        EXPECT_EQ(result.exitCode, 1);
        // Every refusal must start with "cannot attach disk", the path given, and ": ", followed
        // by the case's own text.
        EXPECT_NE(result.err.find("cannot attach disk " + disk + ": "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }

    // The container chosen may itself be a link; what it names is looked up beside the link.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        fs::remove(entry.path());
    }
    // The backing file is a real file beside the link. Only files the container names are refused
    // as links, so the linked overlay itself must attach with status 0.
    copy("base.qcow2");
    fs::create_symlink(container("overlay.qcow2"), dir.file("overlay.qcow2"));
    const auto linked = runCli({"--disk", dir.file("overlay.qcow2"), "drives"});
    EXPECT_EQ(linked.exitCode, 0) << linked.err;
}

}  // namespace
