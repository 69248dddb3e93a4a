#include "platform/byte_source.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>

#include "platform/error.h"
#include "platform/udisks.h"

namespace platform {

namespace {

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
        if (info.st_size == 0) {
            setLastError(ENXIO);  // nothing to read, as from a device without media
        }
        return static_cast<std::uint64_t>(info.st_size);
    }
    setLastError(ENODEV);
    return 0;
}

// A raw image file or block device: positioned reads on one descriptor, which need no lock.
class RawSource final : public ByteSource {
public:
    RawSource(int fd, std::uint64_t size) : m_fd(fd), m_size(size) {}
    ~RawSource() override { ::close(m_fd); }
    RawSource(const RawSource&) = delete;
    RawSource& operator=(const RawSource&) = delete;

    [[nodiscard]] std::uint64_t size() const override { return m_size; }
    [[nodiscard]] SourceKind kind() const override { return SourceKind::kRaw; }

    [[nodiscard]] bool readAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        return preadAll(m_fd, buffer, length, offset);
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

std::shared_ptr<ByteSource> openRaw(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A device the user may not open: udisks2 may hand over a read-only descriptor, which is then read
    // exactly as one of our own.
    if (fd < 0 && (errno == EACCES || errno == EPERM)) {
        fd = udisksOpenForReading(path, errno);
    } else if (fd < 0) {
        setLastError(errno);
    }
    if (fd < 0) {
        return nullptr;
    }
    const std::uint64_t total = lengthOfFd(fd);
    if (total == 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<RawSource>(fd, total);
}

// The file itself, not its name: a container replaced under the same name is opened afresh.
using FileIdentity = std::tuple<dev_t, ino_t, off_t, std::int64_t, std::int64_t>;

std::mutex g_openMutex;
std::map<FileIdentity, std::weak_ptr<ByteSource>> g_openContainers;

}  // namespace

bool preadAll(int fd, void* buffer, std::size_t length, std::uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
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

const char* sourceKindName(SourceKind kind) {
    switch (kind) {
        case SourceKind::kRaw:
            return "";
        case SourceKind::kEwf:
            return "E01";
        case SourceKind::kVhd:
            return "VHD";
        case SourceKind::kVhdx:
            return "VHDX";
        case SourceKind::kVmdk:
            return "VMDK";
        case SourceKind::kQcow:
            return "QCOW";
        case SourceKind::kQcow2:
            return "QCOW2";
    }
    return "";
}

std::shared_ptr<ByteSource> openByteSource(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        setLastError(errno);
        return nullptr;
    }
    // Only files and block devices can hold a container; a FIFO or terminal would block the probes.
    if (!S_ISREG(info.st_mode) && !S_ISBLK(info.st_mode)) {
        return openRaw(path);
    }
    const FileIdentity identity{info.st_dev, info.st_ino, info.st_size, info.st_mtim.tv_sec,
                                info.st_mtim.tv_nsec};
    // One lock over lookup and parse, so two windows opened at once still parse a container once.
    std::lock_guard lock(g_openMutex);
    std::erase_if(g_openContainers, [](const auto& entry) { return entry.second.expired(); });
    if (auto it = g_openContainers.find(identity); it != g_openContainers.end()) {
        if (auto shared = it->second.lock()) {
            return shared;
        }
    }
    std::shared_ptr<ByteSource> container;
    if (probeContainer(path, &container)) {
        if (container) {
            g_openContainers[identity] = container;
        }
        return container;
    }
    return openRaw(path);
}

}  // namespace platform
