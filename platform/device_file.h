#pragma once
// A read-only window onto a source: a disk image, a block device, a disk inside a forensic or
// virtual-machine container, or a partition or volume inside one of these (source, byte offset, byte
// length). There is no write path: sources are opened read-only, always. Reads are positioned; a read
// that would pass the window's end fails like a read past the end of a device, and a short read is a
// failure, so success always means the whole buffer was filled.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class ByteSource;
enum class SourceKind;

class DeviceFile {
public:
    // Opens path read-only and limits reads to [offset, offset + length); a length of 0 means "to the
    // end of the source". A container (E01, VHD, VHDX, VMDK, qcow2) is recognised by its content and
    // read as the disk it holds. Returns nullptr and sets lastError() on failure.
    [[nodiscard]] static std::unique_ptr<DeviceFile> open(const std::string& path, std::uint64_t offset = 0,
                                                          std::uint64_t length = 0);
    ~DeviceFile();
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // Reads length bytes at offset (relative to the window). False, with lastError() set, when the
    // range leaves the window, the system call fails or fewer bytes arrive.
    [[nodiscard]] bool readAt(std::uint64_t offset, void* buffer, std::size_t length);

    [[nodiscard]] std::uint64_t length() const { return m_length; }
    [[nodiscard]] const std::string& path() const { return m_path; }
    // What the bytes come from: raw, or the kind of container.
    [[nodiscard]] SourceKind sourceKind() const;
    // The source itself, shared with every other window onto it; holding it keeps a container open.
    [[nodiscard]] std::shared_ptr<ByteSource> source() const { return m_source; }

private:
    DeviceFile(std::shared_ptr<ByteSource> source, std::string path, std::uint64_t offset, std::uint64_t length);

    std::shared_ptr<ByteSource> m_source;
    std::string m_path;
    std::uint64_t m_offset;
    std::uint64_t m_length;
};

// Test hooks: count the reads that reach the system, and make a chosen read fail, so tests can check
// caching and drive the I/O-error paths without timers or broken hardware.
namespace readhooks {
[[nodiscard]] std::uint64_t readCount();
// The n-th read from now (1 = the next one) fails with EIO; 0 switches failure injection off.
void failNthRead(std::uint64_t n);
// Every read whose window-relative offset range covers this absolute source offset fails (UINT64_MAX: off).
void failReadsCovering(std::uint64_t sourceOffset);
void reset();
}  // namespace readhooks

}  // namespace platform
