#include "platform/device_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/error.h"

namespace platform {

namespace {
std::uint64_t g_readCount = 0;
std::uint64_t g_failAtRead = 0;
std::uint64_t g_failCovering = UINT64_MAX;

// One place decides whether an injected failure applies, so every read path honours the hooks.
bool injectedFailure(std::uint64_t sourceOffset, std::size_t length) {
    ++g_readCount;
    if (g_failAtRead != 0 && g_readCount == g_failAtRead) {
        g_failAtRead = 0;
        return true;
    }
    return g_failCovering != UINT64_MAX && g_failCovering >= sourceOffset &&
           g_failCovering - sourceOffset < length;
}

std::uint64_t lengthOfFd(int fd) {
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        setLastError(errno);
        return 0;
    }
    if (S_ISBLK(info.st_mode)) {
        std::uint64_t bytes = 0;
        if (ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            setLastError(errno);
            return 0;
        }
        return bytes;
    }
    if (S_ISREG(info.st_mode)) {
        return static_cast<std::uint64_t>(info.st_size);
    }
    setLastError(ENODEV);
    return 0;
}
}  // namespace

namespace readhooks {
std::uint64_t readCount() { return g_readCount; }
void failNthRead(std::uint64_t n) { g_failAtRead = n == 0 ? 0 : g_readCount + n; }
void failReadsCovering(std::uint64_t sourceOffset) { g_failCovering = sourceOffset; }
void reset() {
    g_readCount = 0;
    g_failAtRead = 0;
    g_failCovering = UINT64_MAX;
}
}  // namespace readhooks

std::unique_ptr<DeviceFile> DeviceFile::open(const std::string& path, std::uint64_t offset, std::uint64_t length) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setLastError(errno);
        return nullptr;
    }
    const std::uint64_t total = lengthOfFd(fd);
    if (total == 0 || offset > total) {
        if (total != 0) {
            setLastError(EINVAL);
        }
        ::close(fd);
        return nullptr;
    }
    const std::uint64_t available = total - offset;
    const std::uint64_t windowLength = (length == 0 || length > available) ? available : length;
    return std::unique_ptr<DeviceFile>(new DeviceFile(fd, path, offset, windowLength));
}

DeviceFile::DeviceFile(int fd, std::string path, std::uint64_t offset, std::uint64_t length)
    : m_fd(fd), m_path(std::move(path)), m_offset(offset), m_length(length) {}

DeviceFile::~DeviceFile() { ::close(m_fd); }

bool DeviceFile::readAt(std::uint64_t offset, void* buffer, std::size_t length) {
    if (offset > m_length || length > m_length - offset) {
        // Windows answers a read past the end of a device with "sector not found"; ENXIO is the
        // closest Linux meaning ("no such device or address").
        setLastError(ENXIO);
        return false;
    }
    const std::uint64_t sourceOffset = m_offset + offset;
    if (injectedFailure(sourceOffset, length)) {
        setLastError(EIO);
        return false;
    }
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_fd, out + done, length - done, static_cast<off_t>(sourceOffset + done));
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            setLastError(errno);
            return false;
        }
        if (got == 0) {
            setLastError(ENXIO);
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace platform
