#pragma once
// Files and folders the recovery writes: created only inside folders the user chose, never through
// a symbolic link, never replacing an existing file unless asked to. The only write path of the
// program; sources are never opened through it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

class OutputFile {
public:
    // Creates path as a new file; fails with lastError() EEXIST when anything exists there (a symbolic
    // link included: it is never followed).
    [[nodiscard]] static std::unique_ptr<OutputFile> createNew(const std::string& path);
    // Removes whatever file or link is at path (not a folder), then creates it anew.
    [[nodiscard]] static std::unique_ptr<OutputFile> replace(const std::string& path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    [[nodiscard]] bool write(const void* data, std::size_t length);
    // Sets the file's length (the end of a file whose last cluster holds more than its data).
    [[nodiscard]] bool truncate(std::uint64_t length);
    [[nodiscard]] bool close();
    // Closes and deletes the file (a cancelled or failed recovery leaves nothing half-written).
    void discard();
    [[nodiscard]] const std::string& path() const { return m_path; }
    // The file's length so far: what was written, or less after truncate().
    [[nodiscard]] std::uint64_t size() const { return m_size; }

private:
    OutputFile(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    int m_fd;
    std::string m_path;
    std::uint64_t m_size = 0;
};

// A time as file systems keep it: seconds since the epoch (UTC) and the nanoseconds past them.
struct TimeStamp {
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    bool operator==(const TimeStamp&) const = default;
};

struct FileTimes {
    std::optional<TimeStamp> modified;
    std::optional<TimeStamp> accessed;
};

// Gives the file or folder at path these times (a symbolic link is not followed); a time not given is
// left as it is. Set a file's times after its last write and a folder's after its children are written,
// since writing sets them anew.
[[nodiscard]] bool setFileTimes(const std::string& path, const FileTimes& times);

// Creates a folder (one level). True when it exists as a real folder afterwards (not a link to one).
[[nodiscard]] bool createFolder(const std::string& path);
[[nodiscard]] bool isFolder(const std::string& path);

// True when folder lies on the very device (or partition) that holds drive letter's volume: the same
// block device, a partition of it, or a loop device backed by the volume's image file. A folder on the
// file system that merely stores an image file is not on that image's volume.
[[nodiscard]] bool isFolderOnDrive(const std::string& folder, char driveLetter);

}  // namespace platform
