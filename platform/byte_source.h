#pragma once
// Where a device file's bytes come from: a raw image file or block device read with pread, or a disk
// inside a forensic or virtual-machine container (EWF, VHD/VHDX, VMDK, qcow2) read through the
// container's reference library. The kind is chosen by content, never by the file name.
//
// A source is shared: every window onto a container (the disk, each of its volumes, each scan)
// reads through one opened container, so the container is parsed once and not once per window.
// Reads are positioned and thread-safe; a short read is a failure, as for a device.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class SourceKind { kRaw, kEwf, kVhd, kVhdx, kVmdk, kQcow, kQcow2 };

// The kind's name as the drive list shows it after the image's file name ("E01", "VHDX"); empty for raw.
[[nodiscard]] const char* sourceKindName(SourceKind kind);

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Length of the disk it presents: the file or device length, or a container's media size.
    [[nodiscard]] virtual std::uint64_t size() const = 0;
    [[nodiscard]] virtual SourceKind kind() const = 0;
    // Reads length bytes at offset. False, with lastError() set, when the range passes size(), the
    // system or the library fails, or fewer bytes arrive.
    [[nodiscard]] virtual bool readAt(std::uint64_t offset, void* buffer, std::size_t length) = 0;
};

// Reads length bytes at offset of fd, going on after interrupted and partial reads. False, with
// lastError() set, when the system fails or the file ends first.
[[nodiscard]] bool preadAll(int fd, void* buffer, std::size_t length, std::uint64_t offset);

// Opens path read-only as a container when its content is one, otherwise as a raw file or block
// device. An already open container of the same file is handed out again. nullptr with lastError()
// set (and a detail text naming a missing segment, extent or parent file) on failure.
[[nodiscard]] std::shared_ptr<ByteSource> openByteSource(const std::string& path);

// The container readers, one per library (container_source.cpp). Each is asked in turn whether path
// is its kind; probe answers false when it is not (nothing is set), or true with *out set to the
// opened source, or to nullptr with lastError() set when it is that kind but cannot be opened.
[[nodiscard]] bool probeContainer(const std::string& path, std::shared_ptr<ByteSource>* out);

}  // namespace platform
