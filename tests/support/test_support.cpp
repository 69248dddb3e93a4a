/*
 * Provides shared test helpers: locating fixture images, hashing and reading files, temporary
 * directories that remove themselves, and running shell commands, including fls for its
 * deleted-entry rows. runCliWithSettings forks the command-line program with its streams
 * redirected to temp files, a private config home holding optional settings, and an optional timed
 * SIGINT. It then waits and returns the exit code with both outputs.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testing_support {

// The environment variable overrides the compiled-in directory. A missing file is a nonfatal
// failure, and the path is still returned, so the test fails where it first uses the path.
std::string fixturePath(const std::string& name) {
    const char* dir = std::getenv("ZANTRO_FIXTURE_DIR");
    const std::string path = std::string(dir != nullptr ? dir : ZANTRO_FIXTURE_DIR) + "/" + name;
    EXPECT_TRUE(std::filesystem::exists(path)) << "fixture missing (build the 'fixtures' target): " << path;
    return path;
}

// Mixes 8-byte words, then each leftover byte, then folds in the total size; a 13-byte file mixes
// one word and five single bytes. Tests use it to show an image was left unchanged.
std::uint64_t fileChecksum(const std::string& path) {
    // Word-at-a-time mixing: images are up to a few hundred MiB and tests run under sanitizers.
    std::ifstream in(path, std::ios::binary);
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    std::uint64_t size = 0;
    std::vector<char> buffer(1 << 20);
    // At end of file read() reports failure while gcount() still holds the short final block, so
    // the condition also admits that block.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        const auto got = static_cast<std::size_t>(in.gcount());
        std::size_t i = 0;
        // memcpy avoids unaligned loads. Words are taken in host byte order, which is enough for
        // comparing runs on one machine.
        for (; i + 8 <= got; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, buffer.data() + i, 8);
            hash = (hash ^ word) * 0x100000001b3ULL;
            hash ^= hash >> 29;
        }
        for (; i < got; ++i) {
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 0x100000001b3ULL;
        }
        size += got;
    }
    return hash ^ (size * 0x9E3779B97F4A7C15ULL);
}

// Returns empty for an unopenable file or an offset at or past the end. The length is clamped to
// what remains: offset 90 with length 20 on a 100-byte file gives 10 bytes.
std::vector<std::uint8_t> readFileBytes(const std::string& path, std::uint64_t offset, std::size_t length) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    // Opening with ios::ate places the position at the end, so tellg gives the file size.
    const auto size = static_cast<std::uint64_t>(in.tellg());
    if (offset >= size) {
        return {};
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(length, size - offset)));
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// mkdtemp rewrites the XXXXXX in place, hence the mutable string stored afterward. On failure
// m_path keeps the unreplaced pattern.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zantro-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    m_path = pattern;
}

// The error_code overload keeps the destructor from throwing when removal fails.
TempDir::~TempDir() {
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

// Output is read in 64 KiB blocks until end of stream. The exit status from pclose is discarded,
// so a failing command yields only whatever it printed.
std::string commandOutput(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run " << command;
        return out;
    }
    char buffer[65536];
    std::size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, got);
    }
    pclose(pipe);
    return out;
}

std::vector<std::uint8_t> commandBytes(const std::string& command) {
    const std::string out = commandOutput(command);
    return {out.begin(), out.end()};
}

// Runs fls recursively over deleted entries with long output and full paths, splitting each line
// on tabs. Lines with fewer than seven fields are dropped, so callers may index fields[6].
std::vector<std::vector<std::string>> flsDeletedRows(const std::string& image) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream lines(commandOutput("fls -rdlp " + image));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string field; std::getline(split, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() >= 7) {
            rows.push_back(std::move(fields));
        }
    }
    return rows;
}

namespace {
// Reads until end or error; given an invalid descriptor, read fails at once and the text is empty.
std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}
// True once process pid has a handler for SIGINT (the SigCgt mask of /proc/PID/status).
bool catchesInterrupt(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigCgt:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return (mask & (1ull << (SIGINT - 1))) != 0;
        }
    }
    return false;
}

}  // namespace

CommandResult runCli(const std::vector<std::string>& args, int interruptAfterMs) {
    return runCliWithSettings(args, "", interruptAfterMs);
}

// An empty settings string writes no settings file; the child still gets the private config home.
CommandResult runCliWithSettings(const std::vector<std::string>& args, const std::string& settings,
                                 int interruptAfterMs) {
    CommandResult result;
    TempDir dir;
    // The file goes under the temporary directory that becomes the child's XDG_CONFIG_HOME below,
    // so the child reads these settings.
    if (!settings.empty()) {
        std::filesystem::create_directories(dir.file("Velbrook"));
        std::ofstream(dir.file("Velbrook/Zantro.conf")) << settings;
    }
    const std::string outPath = dir.file("out");
    const std::string errPath = dir.file("err");
    const pid_t pid = fork();
    if (pid == 0) {
        // Standard input comes from /dev/null, so a prompt cannot block the child.
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // The user's own settings must not change what a test sees.
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        std::vector<char*> argv;
        std::string program = ZANTRO_CLI_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies(args);
        for (auto& a : copies) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // execv returns only on failure; _exit(127) then leaves the child without running exit
        // handlers.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // A negative delay sends no interrupt.
    if (interruptAfterMs >= 0) {
        // Wait until the program catches SIGINT (its handler is installed), so the signal is a
        // Ctrl+C it handles, not one that kills it before it starts.
        for (int i = 0; i < 500 && !catchesInterrupt(pid); ++i) {
            usleep(10000);
        }
        usleep(static_cast<useconds_t>(interruptAfterMs) * 1000);
        kill(pid, SIGINT);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by signal maps to 128 plus the signal number, so a child killed by SIGINT gives 130.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The files are opened only after waitpid, so the child's output is complete.
    const int out = open(outPath.c_str(), O_RDONLY);
    const int err = open(errPath.c_str(), O_RDONLY);
    result.out = drain(out);
    result.err = drain(err);
    close(out);
    close(err);
    return result;
}

}  // namespace testing_support
