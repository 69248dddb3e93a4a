#pragma once
// Shared helpers of the test suites: where the fixture images are, file checksums (a source must be
// unchanged after every test), temporary folders, and running zantro-cli and the peer tools.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// A fixture image built by tests/fixtures into the build tree; fails the test when it is missing.
[[nodiscard]] std::string fixturePath(const std::string& name);

// FNV-1a over the whole file, with its size mixed in.
[[nodiscard]] std::uint64_t fileChecksum(const std::string& path);

[[nodiscard]] std::vector<std::uint8_t> readFileBytes(const std::string& path, std::uint64_t offset = 0,
                                                      std::size_t length = SIZE_MAX);

// A fresh folder under the system's temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    [[nodiscard]] std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// Runs a shell command (The Sleuth Kit, mtools, ntfs-3g's tools) and returns its standard output byte
// for byte, so icat's output of a binary file compares whole.
[[nodiscard]] std::string commandOutput(const std::string& command);
// The same output as bytes, to compare with a file's bytes.
[[nodiscard]] std::vector<std::uint8_t> commandBytes(const std::string& command);
// The rows of The Sleuth Kit's `fls -rdlp IMAGE` that carry a size, split at their tabs: the entry
// ("r/r * 12:"), its path, four times, then its size.
[[nodiscard]] std::vector<std::vector<std::string>> flsDeletedRows(const std::string& image);

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs zantro-cli with the arguments (no shell involved), standard input closed. With interruptAfterMs,
// SIGINT is sent that many milliseconds after the start, as a user's Ctrl+C.
[[nodiscard]] CommandResult runCli(const std::vector<std::string>& args, int interruptAfterMs = -1);
// The same with this settings file (INI text) as the user's settings.
[[nodiscard]] CommandResult runCliWithSettings(const std::vector<std::string>& args,
                                               const std::string& settings, int interruptAfterMs = -1);

}  // namespace testing_support
