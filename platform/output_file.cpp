#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/drive_catalogue.h"
#include "platform/error.h"

namespace platform {

std::unique_ptr<OutputFile> OutputFile::createNew(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        setLastError(errno);
        return nullptr;
    }
    return std::unique_ptr<OutputFile>(new OutputFile(fd, path));
}

std::unique_ptr<OutputFile> OutputFile::replace(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) && ::unlink(path.c_str()) != 0) {
        setLastError(errno);
        return nullptr;
    }
    return createNew(path);
}

OutputFile::~OutputFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool OutputFile::write(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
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
    }
    return true;
}

bool OutputFile::truncate(std::uint64_t length) {
    if (::ftruncate(m_fd, static_cast<off_t>(length)) != 0) {
        setLastError(errno);
        return false;
    }
    return true;
}

bool OutputFile::close() {
    const int fd = m_fd;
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

bool isFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool createFolder(const std::string& path) {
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

std::uint64_t sysfsNumber(const std::string& file) { return std::strtoull(sysfsLine(file).c_str(), nullptr, 10); }

}  // namespace

bool isFolderOnDrive(const std::string& folder, char driveLetter) {
    const Volume* volume = DriveCatalogue::instance().volume(driveLetter);
    struct stat target {};
    struct stat source {};
    if (volume == nullptr || ::stat(folder.c_str(), &target) != 0 || ::stat(volume->sourcePath.c_str(), &source) != 0) {
        return false;
    }
    // The block device holding the folder's file system, and where on its disk it starts.
    const std::string sys =
        "/sys/dev/block/" + std::to_string(major(target.st_dev)) + ":" + std::to_string(minor(target.st_dev));
    std::error_code error;
    const bool isPartition = std::filesystem::exists(sys + "/partition", error);
    const std::uint64_t partitionStart = isPartition ? sysfsNumber(sys + "/start") * 512 : 0;
    const std::string disk = isPartition ? std::filesystem::canonical(sys + "/..", error).string() : sys;
    const std::string diskDev = sysfsLine(disk + "/dev");
    // The folder's file system starts at this byte of this whole disk; the volume must start there too.
    const bool sameStart = partitionStart == volume->offset;
    if (S_ISBLK(source.st_mode)) {
        const std::string sourceDev = std::to_string(major(source.st_rdev)) + ":" + std::to_string(minor(source.st_rdev));
        return (sourceDev == diskDev && sameStart) ||
               (target.st_dev == source.st_rdev && volume->offset == 0);
    }
    // An image file is "the drive" only where it is itself mounted through a loop device.
    const std::string backing = sysfsLine(disk + "/loop/backing_file");
    if (backing.empty()) {
        return false;
    }
    const auto imagePath = std::filesystem::canonical(volume->sourcePath, error);
    const std::uint64_t loopOffset = sysfsNumber(disk + "/loop/offset");
    return !error && backing == imagePath.string() && loopOffset + partitionStart == volume->offset;
}

}  // namespace platform
