/*
 * Creates the program's output files and folders and answers whether a folder lies on a given
 * drive. createNew opens a file exclusively without following links, replace unlinks whatever
 * non-folder is at the path and then defers to createNew, and each OutputFile streams bytes while
 * counting its size until close() or discard(). setFileTimes, createFolder and isFolder work on
 * paths directly. isFolderOnDrive matches the folder's device against the drive catalogue's volume
 * through /proc/self/mountinfo and sysfs. Every failing system call records errno with
 * setLastError before returning false or null.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/drive_catalogue.h"
#include "platform/error.h"

namespace platform {

std::unique_ptr<OutputFile> OutputFile::createNew(const std::string& path) {
    // O_EXCL with O_CREAT fails with EEXIST when any entry exists at the path, even a dangling
    // symbolic link. O_CLOEXEC keeps the descriptor out of processes the program spawns. The 0644
    // mode is further narrowed by the umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setLastError(errno);
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

std::unique_ptr<OutputFile> OutputFile::replace(const std::string& path) {
    struct stat info {};
    // lstat examines a link itself rather than its target. A missing path skips the unlink. A
    // folder is left in place, so createNew then fails on it with EEXIST.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(path.c_str()) != 0) {
        setLastError(errno);
        return nullptr;
    }
    return createNew(path);
}

OutputFile::~OutputFile() {
    // After close() or discard() m_fd is -1, so a descriptor is never closed twice. Errors here go
    // unreported.
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool OutputFile::write(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        // A write may take fewer bytes than asked, so the loop advances by what was taken, and
        // EINTR just retries. m_size grows only by bytes actually written, so after a failure
        // size() still counts what reached the file.
        const ssize_t done = ::write(m_fd, bytes, length);
        if (done < 0) {
            if (errno == EINTR) {
                continue;
            }
            setLastError(errno);
            return false;
        }
        bytes += done;
        length -= static_cast<std::size_t>(done);
        m_size += static_cast<std::uint64_t>(done);
    }
    return true;
}

bool OutputFile::truncate(std::uint64_t length) {
    // ftruncate can shrink the file or extend it with zeros. For example, writing a whole
    // 4096-byte last cluster and then calling truncate(1000) leaves a 1000-byte file.
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        setLastError(errno);
        return false;
    }
    m_size = length;
    return true;
}

bool OutputFile::close() {
    const int fd = m_fd;
    // The descriptor is forgotten before it is closed, so the destructor and discard() will not
    // close it again even when close fails.
    m_fd = -1;
    if (::close(fd) != 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

void OutputFile::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    ::unlink(m_path.c_str());
}

bool setFileTimes(const std::string& path, const FileTimes& times) {
    if (!times.modified && !times.accessed) {
        return true;
    }
    const auto spec = [](const std::optional<TimeStamp>& time) {
        timespec out{};
        out.tv_sec = time ? static_cast<time_t>(time->seconds) : 0;
        // UTIME_OMIT in tv_nsec tells utimensat to leave that time unchanged; tv_sec is then
        // ignored.
        out.tv_nsec = time ? static_cast<long>(time->nanoseconds) : UTIME_OMIT;
        return out;
    };
    // utimensat takes the access time first and the modification time second.
    const timespec both[2] = {spec(times.accessed), spec(times.modified)};
    if (::utimensat(AT_FDCWD, path.c_str(), both, AT_SYMLINK_NOFOLLOW) != 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool createFolder(const std::string& path) {
    // EEXIST is tolerated because the folder may already exist. isFolder then rejects a file or a
    // link found there, reporting ENOTDIR.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        setLastError(errno);
        return false;
    }
    if (!isFolder(path)) {
        setLastError(ENOTDIR);
        return false;
    }
    return true;
}

namespace {

std::string sysfsLine(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// strtoull yields 0 for an empty line, so a missing or unreadable sysfs file reads as 0.
std::uint64_t sysfsNumber(const std::string& file) { return std::strtoull(sysfsLine(file).c_str(), nullptr, 10); }

// The source of the mount whose device is majorMinor ("0:53"), from /proc/self/mountinfo: the image
// file of a FUSE mount (ntfs-3g names it), or the block device.
std::string mountSourceOf(const std::string& majorMinor) {
    // Each line is mount ID, parent ID and major:minor, then more fields and optional tags, then "
    // - ", the file system type and the mount source. Only the third field and the two fields
    // after the separator are used.
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device;
        fields >> id >> parent >> device;
        const auto separator = line.find(" - ");
        if (device != majorMinor || separator == std::string::npos) {
            continue;
        }
        std::istringstream tail(line.substr(separator + 3));
        std::string type, source;
        tail >> type >> source;
        return source;
    }
    return {};
}

std::string canonicalOf(const std::string& path) {
    std::error_code error;
    const auto canonical = std::filesystem::canonical(path, error);
    // An unresolvable path becomes the empty string. Callers must check for it before comparing,
    // as the mount-source test below does.
    return error ? std::string() : canonical.string();
}

}  // namespace

bool isFolderOnDrive(const std::string& folder, char driveLetter) {
    const Volume* volume = DriveCatalogue::instance().volume(driveLetter);
    struct stat target {};
    struct stat source {};
    // A drive letter with no volume, or a folder or source that cannot be stat'ed, counts as not
    // on the drive.
    if (volume == nullptr || ::stat(folder.c_str(), &target) != 0 || ::stat(volume->sourcePath.c_str(), &source) != 0) {
        return false;
    }
    // st_dev is the device of the file system holding the folder. It is formatted the way
    // mountinfo and /sys/dev/block name devices.
    const std::string majorMinor = std::to_string(major(target.st_dev)) + ":" + std::to_string(minor(target.st_dev));
    const std::string sourcePath = canonicalOf(volume->sourcePath);
    // A file system mounted straight from the source (a block device, or an image file mounted by a
    // FUSE driver such as ntfs-3g).
    const std::string mountSource = canonicalOf(mountSourceOf(majorMinor));
    if (!mountSource.empty() && mountSource == sourcePath && volume->offset == 0) {
        return true;
    }
    // The block device holding the folder's file system, and where on its disk it starts.
    const std::string sys = "/sys/dev/block/" + majorMinor;
    std::error_code error;
    const bool isPartition = std::filesystem::exists(sys + "/partition", error);
    // sysfs gives a partition's start in 512-byte units whatever the sector size, so a start of
    // 2048 means byte 1,048,576 of the disk.
    const std::uint64_t partitionStart = isPartition ? sysfsNumber(sys + "/start") * 512 : 0;
    // A partition's sysfs entry sits inside its whole disk's entry, so its parent names the disk.
    const std::string disk = isPartition ? canonicalOf(sys + "/..") : sys;
    if (S_ISBLK(source.st_mode)) {
        const std::string sourceDev = std::to_string(major(source.st_rdev)) + ":" + std::to_string(minor(source.st_rdev));
        // A block-device source matches in two ways. The folder's disk is that device and the
        // partition starts at the volume's offset, or the folder's file system sits on the source
        // device itself and the offset is 0.
        return (sourceDev == sysfsLine(disk + "/dev") && partitionStart == volume->offset) ||
               (target.st_dev == source.st_rdev && volume->offset == 0);
    }
    // An image file is "the drive" where it is mounted through a loop device (with the volume's offset).
    const std::string backing = sysfsLine(disk + "/loop/backing_file");
    const std::uint64_t loopOffset = sysfsNumber(disk + "/loop/offset");
    // The offsets add up. A loop offset of 0 plus a partition starting at 1 MiB matches a volume
    // whose offset is 1,048,576.
    return !backing.empty() && backing == sourcePath && loopOffset + partitionStart == volume->offset;
}

}  // namespace platform
