// The container readers: EWF (libewf), VHD and VHDX (libvhdi), VMDK (libvmdk) and qcow (libqcow), each
// opened read-only. Everything a container says about other files (segments, extents, parents,
// backing files) is hostile input: such a file is looked up by its bare name in the container's own
// folder and must be a regular file there, so a crafted container cannot make us open a device or a
// file elsewhere on the system.

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/byte_source.h"
#include "platform/error.h"

namespace platform {

namespace {

// Differencing chains deeper than this are refused; it also ends a chain that names itself.
constexpr int kMaxParents = 16;

// A library error record, freed on scope exit, whose last message becomes part of our message.
template <typename Error, auto FreeFn, auto SprintFn>
class LibraryError {
public:
    LibraryError() = default;
    ~LibraryError() { reset(); }
    LibraryError(const LibraryError&) = delete;
    LibraryError& operator=(const LibraryError&) = delete;

    Error** out() {
        reset();
        return &m_error;
    }
    void reset() {
        if (m_error != nullptr) {
            FreeFn(&m_error);
        }
    }
    // The library's message without the function name it starts with ("libqcow_file_open: ...").
    [[nodiscard]] std::string text() const {
        if (m_error == nullptr) {
            return "unknown error";
        }
        char buffer[512] = {};
        if (SprintFn(m_error, buffer, sizeof buffer) < 0) {
            return "unknown error";
        }
        std::string message(buffer);
        if (const auto colon = message.find(": "); colon != std::string::npos && message.find(' ') > colon) {
            message.erase(0, colon + 2);
        }
        while (!message.empty() && (message.back() == '\n' || message.back() == '.')) {
            message.pop_back();
        }
        return message;
    }

private:
    Error* m_error = nullptr;
};

using EwfError = LibraryError<libewf_error_t, libewf_error_free, libewf_error_sprint>;
using VhdiError = LibraryError<libvhdi_error_t, libvhdi_error_free, libvhdi_error_sprint>;
using VmdkError = LibraryError<libvmdk_error_t, libvmdk_error_free, libvmdk_error_sprint>;
using QcowError = LibraryError<libqcow_error_t, libqcow_error_free, libqcow_error_sprint>;

// A library handle, closed (when it was opened) and freed on destruction.
template <typename Handle, auto CloseFn, auto FreeFn>
class LibraryHandle {
public:
    LibraryHandle() = default;
    ~LibraryHandle() {
        if (m_open) {
            CloseFn(m_handle, nullptr);
        }
        if (m_handle != nullptr) {
            FreeFn(&m_handle, nullptr);
        }
    }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    [[nodiscard]] Handle* get() const { return m_handle; }
    [[nodiscard]] Handle** slot() { return &m_handle; }
    void opened() { m_open = true; }

private:
    Handle* m_handle = nullptr;
    bool m_open = false;
};

using EwfHandle = LibraryHandle<libewf_handle_t, libewf_handle_close, libewf_handle_free>;
using VhdiFile = LibraryHandle<libvhdi_file_t, libvhdi_file_close, libvhdi_file_free>;
using VmdkHandle = LibraryHandle<libvmdk_handle_t, libvmdk_handle_close, libvmdk_handle_free>;
using QcowFile = LibraryHandle<libqcow_file_t, libqcow_file_close, libqcow_file_free>;

// The handles of one container: the opened file first, then its parent, its parent's parent, ...;
// released in that order, since a child reads through its parent until it is closed.
template <typename Handle>
struct HandleChain {
    HandleChain() = default;
    ~HandleChain() {
        for (auto& handle : handles) {
            handle.reset();
        }
    }
    HandleChain(const HandleChain&) = delete;
    HandleChain& operator=(const HandleChain&) = delete;
    std::vector<std::unique_ptr<Handle>> handles;
};

// One opened container: its handles (the opened file first, then each parent it reads through, so
// they are released child first), a lock that serialises the library's reads, and its media size.
class ContainerSource final : public ByteSource {
public:
    using ReadFunction = std::function<ssize_t(void* buffer, std::size_t length, std::uint64_t offset)>;

    ContainerSource(SourceKind kind, std::uint64_t size, std::shared_ptr<void> handles, ReadFunction read)
        : m_kind(kind), m_size(size), m_handles(std::move(handles)), m_read(std::move(read)) {}

    [[nodiscard]] std::uint64_t size() const override { return m_size; }
    [[nodiscard]] SourceKind kind() const override { return m_kind; }

    [[nodiscard]] bool readAt(std::uint64_t offset, void* buffer, std::size_t length) override {
        if (offset > m_size || length > m_size - offset) {
            setLastError(ENXIO);
            return false;
        }
        std::lock_guard lock(m_mutex);
        auto* out = static_cast<char*>(buffer);
        std::size_t done = 0;
        // Each round must make progress; a library error on any part of the range fails the whole
        // read, as a bad sector fails a device read.
        while (done < length) {
            const std::size_t part = std::min<std::size_t>(length - done, std::size_t{1} << 30);
            const ssize_t got = m_read(out + done, part, offset + done);
            if (got <= 0) {
                setLastError(got == 0 ? ENXIO : EIO);
                return false;
            }
            done += static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    SourceKind m_kind;
    std::uint64_t m_size;
    std::shared_ptr<void> m_handles;
    ReadFunction m_read;
    std::mutex m_mutex;
};

void fail(int code, const std::string& text) { setLastError(code, text); }

std::string folderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    return folder.empty() ? std::string(".") : folder.string();
}

// The file a container names, by its bare name beside the container. False, with the reason set,
// when the name is unusable, the file is missing or it is not a regular file. separators lists the
// characters that end a directory part of the name.
bool companionPath(const std::string& containerPath, const std::string& named, const char* role,
                   const char* separators, std::string* out) {
    const auto cut = named.find_last_of(separators);
    const std::string name = cut == std::string::npos ? named : named.substr(cut + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string::npos) {
        fail(EINVAL, std::string("the ") + role + " file named by " + containerPath + " (\"" + named +
                         "\") is not a usable file name");
        return false;
    }
    const std::string path = folderOf(containerPath) + "/" + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        fail(ENOENT, std::string("missing ") + role + " file " + path);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        fail(ENODEV, std::string("the ") + role + " file " + path + " is not a regular file");
        return false;
    }
    *out = path;
    return true;
}

// Reads a UTF-8 name out of a library through its size and value getters; empty when there is none.
template <typename SizeFn, typename ValueFn>
std::string libraryString(SizeFn sizeOf, ValueFn valueOf) {
    std::size_t size = 0;
    if (sizeOf(&size) != 1 || size <= 1 || size > 65536) {
        return {};
    }
    std::vector<std::uint8_t> text(size);
    if (valueOf(text.data(), text.size()) != 1) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(text.data()), strnlen(reinterpret_cast<const char*>(text.data()), size));
}

bool mediaSizeFits(std::uint64_t size, const std::string& path) {
    // Offsets go to the libraries as signed 64-bit values.
    if (size == 0 || size > static_cast<std::uint64_t>(INT64_MAX)) {
        fail(EINVAL, "the image " + path + " gives an impossible media size");
        return false;
    }
    return true;
}

// --- EWF ---------------------------------------------------------------------------------------------

// The segment that follows name in a split EWF set: .E01 … .E99, then .EAA … .EZZ, .FAA and so on,
// keeping the case of the letters.
std::string nextSegmentName(std::string name) {
    const auto dot = name.find_last_of('.');
    if (dot == std::string::npos || name.size() - dot != 4) {
        return {};
    }
    char* ext = name.data() + dot + 1;
    const bool lower = std::islower(static_cast<unsigned char>(ext[0])) != 0;
    if (std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]))) {
        const int number = (ext[1] - '0') * 10 + (ext[2] - '0') + 1;
        if (number <= 99) {
            ext[1] = static_cast<char>('0' + number / 10);
            ext[2] = static_cast<char>('0' + number % 10);
        } else {
            ext[1] = ext[2] = lower ? 'a' : 'A';
        }
        return name;
    }
    for (int i = 2; i >= 0; --i) {
        const char last = lower ? 'z' : 'Z';
        if (ext[i] != last) {
            ++ext[i];
            return name;
        }
        ext[i] = lower ? 'a' : 'A';
    }
    return {};
}

std::shared_ptr<ByteSource> openEwf(const std::string& path) {
    EwfError error;
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, error.out()) != 1 ||
        count <= 0) {
        fail(EIO, "cannot find the segment files of " + path + ": " + error.text());
        return nullptr;
    }
    std::vector<std::string> segments(names, names + count);
    libewf_glob_free(names, count, nullptr);

    auto handle = std::make_shared<EwfHandle>();
    if (libewf_handle_initialize(handle->slot(), error.out()) != 1) {
        fail(ENOMEM, "cannot read " + path + ": " + error.text());
        return nullptr;
    }
    std::vector<char*> files;
    for (auto& segment : segments) {
        files.push_back(segment.data());
    }
    if (libewf_handle_open(handle->get(), files.data(), count, LIBEWF_OPEN_READ, error.out()) != 1) {
        // A set whose last found segment is not its last one lacks the next: name it.
        const std::string next = nextSegmentName(segments.back());
        struct stat info {};
        if (!next.empty() && ::stat(next.c_str(), &info) != 0) {
            fail(ENOENT, "missing segment file " + next + " of " + path + " (" + error.text() + ")");
        } else {
            fail(EIO, "damaged or unsupported E01 image " + path + ": " + error.text());
        }
        return nullptr;
    }
    handle->opened();
    size64_t size = 0;
    if (libewf_handle_get_media_size(handle->get(), &size, error.out()) != 1) {
        fail(EIO, "damaged E01 image " + path + ": " + error.text());
        return nullptr;
    }
    if (!mediaSizeFits(size, path)) {
        return nullptr;
    }
    libewf_handle_t* raw = handle->get();
    return std::make_shared<ContainerSource>(SourceKind::kEwf, size, handle,
                                             [raw](void* buffer, std::size_t length, std::uint64_t offset) {
                                                 return libewf_handle_read_random(raw, buffer, length,
                                                                                  static_cast<off64_t>(offset), nullptr);
                                             });
}

// --- VHD and VHDX ------------------------------------------------------------------------------------

// Opens path and, for a differencing image, its parents, appending each handle to chain.
bool openVhdiChain(const std::string& path, int depth, std::vector<std::unique_ptr<VhdiFile>>* chain) {
    VhdiError error;
    auto file = std::make_unique<VhdiFile>();
    if (libvhdi_file_initialize(file->slot(), error.out()) != 1 ||
        libvhdi_file_open(file->get(), path.c_str(), LIBVHDI_OPEN_READ, error.out()) != 1) {
        fail(EIO, "damaged or unsupported virtual disk " + path + ": " + error.text());
        return false;
    }
    file->opened();
    libvhdi_file_t* child = file->get();
    chain->push_back(std::move(file));
    std::uint32_t diskType = 0;
    if (libvhdi_file_get_disk_type(child, &diskType, error.out()) != 1) {
        fail(EIO, "damaged virtual disk " + path + ": " + error.text());
        return false;
    }
    if (diskType != LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
        return true;
    }
    if (depth >= kMaxParents) {
        fail(ELOOP, "the virtual disk " + path + " has too many parent images");
        return false;
    }
    const std::string named = libraryString(
        [&](std::size_t* size) { return libvhdi_file_get_utf8_parent_filename_size(child, size, nullptr); },
        [&](std::uint8_t* text, std::size_t size) {
            return libvhdi_file_get_utf8_parent_filename(child, text, size, nullptr);
        });
    std::string parentPath;
    if (named.empty()) {
        fail(EIO, "the differencing disk " + path + " does not name its parent image");
        return false;
    }
    if (!companionPath(path, named, "parent image", "/\\", &parentPath)) {
        return false;
    }
    const std::size_t parentIndex = chain->size();
    if (!openVhdiChain(parentPath, depth + 1, chain)) {
        return false;
    }
    if (libvhdi_file_set_parent_file(child, (*chain)[parentIndex]->get(), error.out()) != 1) {
        fail(EIO, "the parent image " + parentPath + " does not fit " + path + ": " + error.text());
        return false;
    }
    return true;
}

std::shared_ptr<ByteSource> openVhdi(const std::string& path) {
    auto chain = std::make_shared<HandleChain<VhdiFile>>();
    if (!openVhdiChain(path, 0, &chain->handles)) {
        return nullptr;
    }
    libvhdi_file_t* top = chain->handles.front()->get();
    VhdiError error;
    size64_t size = 0;
    int fileType = 0;
    if (libvhdi_file_get_media_size(top, &size, error.out()) != 1 ||
        libvhdi_file_get_file_type(top, &fileType, error.out()) != 1) {
        fail(EIO, "damaged virtual disk " + path + ": " + error.text());
        return nullptr;
    }
    if (!mediaSizeFits(size, path)) {
        return nullptr;
    }
    const SourceKind kind = fileType == LIBVHDI_FILE_TYPE_VHDX ? SourceKind::kVhdx : SourceKind::kVhd;
    return std::make_shared<ContainerSource>(kind, size, chain,
                                             [top](void* buffer, std::size_t length, std::uint64_t offset) {
                                                 return libvhdi_file_read_buffer_at_offset(
                                                     top, buffer, length, static_cast<off64_t>(offset), nullptr);
                                             });
}

// --- VMDK --------------------------------------------------------------------------------------------

bool openVmdkChain(const std::string& path, int depth, std::vector<std::unique_ptr<VmdkHandle>>* chain) {
    VmdkError error;
    auto handle = std::make_unique<VmdkHandle>();
    if (libvmdk_handle_initialize(handle->slot(), error.out()) != 1 ||
        libvmdk_handle_open(handle->get(), path.c_str(), LIBVMDK_OPEN_READ, error.out()) != 1) {
        fail(EIO, "damaged or unsupported VMDK image " + path + ": " + error.text());
        return false;
    }
    handle->opened();
    libvmdk_handle_t* vmdk = handle->get();
    chain->push_back(std::move(handle));

    // The extents are opened by the library, by the descriptor's names after their last '/', in the
    // folder set here; each is checked first, so that a missing one is named and none is a device.
    int extents = 0;
    if (libvmdk_handle_get_number_of_extents(vmdk, &extents, error.out()) != 1 || extents <= 0) {
        fail(EIO, "the VMDK descriptor " + path + " lists no extents");
        return false;
    }
    for (int i = 0; i < extents; ++i) {
        libvmdk_extent_descriptor_t* extent = nullptr;
        if (libvmdk_handle_get_extent_descriptor(vmdk, i, &extent, error.out()) != 1) {
            fail(EIO, "damaged VMDK descriptor " + path + ": " + error.text());
            return false;
        }
        int type = 0;
        const bool typed = libvmdk_extent_descriptor_get_type(extent, &type, nullptr) == 1;
        const std::string named = libraryString(
            [&](std::size_t* size) { return libvmdk_extent_descriptor_get_utf8_filename_size(extent, size, nullptr); },
            [&](std::uint8_t* text, std::size_t size) {
                return libvmdk_extent_descriptor_get_utf8_filename(extent, text, size, nullptr);
            });
        libvmdk_extent_descriptor_free(&extent, nullptr);
        if (!typed) {
            fail(EIO, "damaged VMDK descriptor " + path);
            return false;
        }
        if (type == LIBVMDK_EXTENT_TYPE_ZERO) {
            continue;
        }
        if (type != LIBVMDK_EXTENT_TYPE_FLAT && type != LIBVMDK_EXTENT_TYPE_SPARSE &&
            type != LIBVMDK_EXTENT_TYPE_VMFS_FLAT && type != LIBVMDK_EXTENT_TYPE_VMFS_SPARSE) {
            fail(ENOTSUP, "the VMDK image " + path + " maps a raw device: not supported");
            return false;
        }
        std::string extentPath;
        if (!companionPath(path, named, "extent", "/", &extentPath)) {
            return false;
        }
    }
    const std::string folder = folderOf(path);
    if (libvmdk_handle_set_extent_data_files_path(vmdk, folder.c_str(), folder.size(), error.out()) != 1 ||
        libvmdk_handle_open_extent_data_files(vmdk, error.out()) != 1) {
        fail(EIO, "damaged or unsupported VMDK image " + path + ": " + error.text());
        return false;
    }

    std::uint32_t parentId = 0;
    if (libvmdk_handle_get_parent_content_identifier(vmdk, &parentId, nullptr) != 1 || parentId == 0xFFFFFFFFU) {
        return true;
    }
    const std::string named = libraryString(
        [&](std::size_t* size) { return libvmdk_handle_get_utf8_parent_filename_size(vmdk, size, nullptr); },
        [&](std::uint8_t* text, std::size_t size) {
            return libvmdk_handle_get_utf8_parent_filename(vmdk, text, size, nullptr);
        });
    if (named.empty()) {
        return true;  // a parent id without a parent name: a stand-alone disk as far as we can read
    }
    if (depth >= kMaxParents) {
        fail(ELOOP, "the VMDK image " + path + " has too many parent images");
        return false;
    }
    std::string parentPath;
    if (!companionPath(path, named, "parent image", "/\\", &parentPath)) {
        return false;
    }
    const std::size_t parentIndex = chain->size();
    if (!openVmdkChain(parentPath, depth + 1, chain)) {
        return false;
    }
    if (libvmdk_handle_set_parent_handle(vmdk, (*chain)[parentIndex]->get(), error.out()) != 1) {
        fail(EIO, "the parent image " + parentPath + " does not fit " + path + ": " + error.text());
        return false;
    }
    return true;
}

std::shared_ptr<ByteSource> openVmdk(const std::string& path) {
    auto chain = std::make_shared<HandleChain<VmdkHandle>>();
    if (!openVmdkChain(path, 0, &chain->handles)) {
        return nullptr;
    }
    libvmdk_handle_t* top = chain->handles.front()->get();
    VmdkError error;
    size64_t size = 0;
    if (libvmdk_handle_get_media_size(top, &size, error.out()) != 1) {
        fail(EIO, "damaged VMDK image " + path + ": " + error.text());
        return nullptr;
    }
    if (!mediaSizeFits(size, path)) {
        return nullptr;
    }
    return std::make_shared<ContainerSource>(SourceKind::kVmdk, size, chain,
                                             [top](void* buffer, std::size_t length, std::uint64_t offset) {
                                                 return libvmdk_handle_read_buffer_at_offset(
                                                     top, buffer, length, static_cast<off64_t>(offset), nullptr);
                                             });
}

// --- qcow --------------------------------------------------------------------------------------------

bool openQcowChain(const std::string& path, int depth, std::vector<std::unique_ptr<QcowFile>>* chain) {
    QcowError error;
    auto file = std::make_unique<QcowFile>();
    if (libqcow_file_initialize(file->slot(), error.out()) != 1 ||
        libqcow_file_open(file->get(), path.c_str(), LIBQCOW_OPEN_READ, error.out()) != 1) {
        fail(EIO, "damaged or unsupported qcow image " + path + ": " + error.text());
        return false;
    }
    file->opened();
    libqcow_file_t* child = file->get();
    chain->push_back(std::move(file));
    std::uint32_t encryption = LIBQCOW_ENCRYPTION_METHOD_NONE;
    if (libqcow_file_get_encryption_method(child, &encryption, error.out()) != 1) {
        fail(EIO, "damaged qcow image " + path + ": " + error.text());
        return false;
    }
    if (encryption != LIBQCOW_ENCRYPTION_METHOD_NONE) {
        fail(ENOTSUP, "the qcow image " + path + " is encrypted: not supported");
        return false;
    }
    const std::string named = libraryString(
        [&](std::size_t* size) { return libqcow_file_get_utf8_backing_filename_size(child, size, nullptr); },
        [&](std::uint8_t* text, std::size_t size) {
            return libqcow_file_get_utf8_backing_filename(child, text, size, nullptr);
        });
    if (named.empty()) {
        return true;
    }
    if (depth >= kMaxParents) {
        fail(ELOOP, "the qcow image " + path + " has too many backing files");
        return false;
    }
    std::string backingPath;
    if (!companionPath(path, named, "backing", "/\\", &backingPath)) {
        return false;
    }
    if (libqcow_check_file_signature(backingPath.c_str(), nullptr) != 1) {
        fail(ENOTSUP, "the backing file " + backingPath + " of " + path + " is not a qcow image: not supported");
        return false;
    }
    const std::size_t parentIndex = chain->size();
    if (!openQcowChain(backingPath, depth + 1, chain)) {
        return false;
    }
    if (libqcow_file_set_parent_file(child, (*chain)[parentIndex]->get(), error.out()) != 1) {
        fail(EIO, "the backing file " + backingPath + " does not fit " + path + ": " + error.text());
        return false;
    }
    return true;
}

std::shared_ptr<ByteSource> openQcow(const std::string& path) {
    auto chain = std::make_shared<HandleChain<QcowFile>>();
    if (!openQcowChain(path, 0, &chain->handles)) {
        return nullptr;
    }
    libqcow_file_t* top = chain->handles.front()->get();
    QcowError error;
    size64_t size = 0;
    std::uint32_t version = 0;
    if (libqcow_file_get_media_size(top, &size, error.out()) != 1 ||
        libqcow_file_get_format_version(top, &version, error.out()) != 1) {
        fail(EIO, "damaged qcow image " + path + ": " + error.text());
        return nullptr;
    }
    if (!mediaSizeFits(size, path)) {
        return nullptr;
    }
    return std::make_shared<ContainerSource>(version >= 2 ? SourceKind::kQcow2 : SourceKind::kQcow, size, chain,
                                             [top](void* buffer, std::size_t length, std::uint64_t offset) {
                                                 return libqcow_file_read_buffer_at_offset(
                                                     top, buffer, length, static_cast<off64_t>(offset), nullptr);
                                             });
}

}  // namespace

bool probeContainer(const std::string& path, std::shared_ptr<ByteSource>* out) {
    const char* file = path.c_str();
    if (libewf_check_file_signature(file, nullptr) == 1) {
        *out = openEwf(path);
    } else if (libvhdi_check_file_signature(file, nullptr) == 1) {
        *out = openVhdi(path);
    } else if (libvmdk_check_file_signature(file, nullptr) == 1) {
        *out = openVmdk(path);
    } else if (libqcow_check_file_signature(file, nullptr) == 1) {
        *out = openQcow(path);
    } else {
        return false;
    }
    return true;
}

}  // namespace platform
