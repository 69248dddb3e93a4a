#include "platform/device_file.h"

#include <atomic>
#include <cerrno>

#include "platform/byte_source.h"
#include "platform/error.h"

namespace platform {

namespace {
// Reads may come from the deep scan's read-ahead thread as well as the caller's.
std::atomic<std::uint64_t> g_readCount = 0;
std::atomic<std::uint64_t> g_failAtRead = 0;
std::atomic<std::uint64_t> g_failCovering = UINT64_MAX;

// One place decides whether an injected failure applies, so every read path honours the hooks.
bool injectedFailure(std::uint64_t sourceOffset, std::size_t length) {
    const std::uint64_t count = ++g_readCount;
    std::uint64_t failAt = g_failAtRead.load();
    if (failAt != 0 && count == failAt && g_failAtRead.compare_exchange_strong(failAt, 0)) {
        return true;
    }
    const std::uint64_t covering = g_failCovering.load();
    return covering != UINT64_MAX && covering >= sourceOffset && covering - sourceOffset < length;
}
}  // namespace

namespace readhooks {
std::uint64_t readCount() {
    return g_readCount;
}
void failNthRead(std::uint64_t n) {
    g_failAtRead = n == 0 ? 0 : g_readCount + n;
}
void failReadsCovering(std::uint64_t sourceOffset) {
    g_failCovering = sourceOffset;
}
void reset() {
    g_readCount = 0;
    g_failAtRead = 0;
    g_failCovering = UINT64_MAX;
}
}  // namespace readhooks

std::unique_ptr<DeviceFile> DeviceFile::open(const std::string& path, std::uint64_t offset,
                                             std::uint64_t length) {
    auto source = openByteSource(path);
    if (!source) {
        return nullptr;
    }
    const std::uint64_t total = source->size();
    if (total == 0 || offset > total) {
        setLastError(total == 0 ? ENXIO : EINVAL);
        return nullptr;
    }
    const std::uint64_t available = total - offset;
    const std::uint64_t windowLength = (length == 0 || length > available) ? available : length;
    return std::unique_ptr<DeviceFile>(new DeviceFile(std::move(source), path, offset, windowLength));
}

DeviceFile::DeviceFile(std::shared_ptr<ByteSource> source, std::string path, std::uint64_t offset,
                       std::uint64_t length)
    : m_source(std::move(source)), m_path(std::move(path)), m_offset(offset), m_length(length) {}

DeviceFile::~DeviceFile() = default;

SourceKind DeviceFile::sourceKind() const {
    return m_source->kind();
}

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
    return m_source->readAt(sourceOffset, buffer, length);
}

}  // namespace platform
