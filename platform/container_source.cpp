// The container readers: EWF (libewf), VHD and VHDX (libvhdi), VMDK (libvmdk) and qcow (libqcow), each
// opened read-only. Everything a container says about other files (segments, extents, parents,
// backing files) is hostile input: such a file is looked up by its bare name in the container's own
// folder and must be a regular file there, not a symbolic link, so a crafted container cannot make us
// open a device or a file elsewhere on the system. We open every file ourselves (without following a
// link where one is refused) and hand the libraries our descriptors, so a file swapped after its name
// was checked is refused too.

// Debian's libqcow exports its libbfio entry points, but its features header declares them only when
// the includer says libbfio is there.
#define HAVE_LIBBFIO 1

#include <fcntl.h>
#include <libbfio.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <sys/stat.h>
#include <unistd.h>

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

void fail(int code, const std::string& text) {
    setLastError(code, text);
}

// A library error record, freed on scope exit, whose message becomes part of ours.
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
    // The library's innermost message, which says what was wrong, without the function name it
    // starts with ("libqcow_internal_file_open_read: invalid number of cluster block bits ...").
    [[nodiscard]] std::string text() const {
        char buffer[2048] = {};
        if (m_error == nullptr || SprintFn(m_error, buffer, sizeof buffer) < 0) {
            return "unknown error";
        }
        std::string message(buffer, strnlen(buffer, sizeof buffer));
        message = message.substr(0, message.find('\n'));
        if (const auto colon = message.find(": "); colon != std::string::npos && message.find(' ') > colon) {
            message.erase(0, colon + 2);
        }
        while (!message.empty() && message.back() == '.') {
            message.pop_back();
        }
        return message;
    }

private:
    Error* m_error = nullptr;
};

using EwfError = LibraryError<libewf_error_t, libewf_error_free, libewf_error_backtrace_sprint>;
using VhdiError = LibraryError<libvhdi_error_t, libvhdi_error_free, libvhdi_error_backtrace_sprint>;
using VmdkError = LibraryError<libvmdk_error_t, libvmdk_error_free, libvmdk_error_backtrace_sprint>;
using QcowError = LibraryError<libqcow_error_t, libqcow_error_free, libqcow_error_backtrace_sprint>;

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

using BfioHandle = LibraryHandle<libbfio_handle_t, libbfio_handle_close, libbfio_handle_free>;
using QcowFile = LibraryHandle<libqcow_file_t, libqcow_file_close, libqcow_file_free>;

// Whether a file may be reached through a symbolic link: the file the user chose may be one; a file a
// container names must be a regular file beside it, never a link out of its folder.
enum class Links { kFollow, kRefuse };

// A file opened read-only by us (not by a library, which would open it by name and follow links),
// handed to a library as a libbfio handle that owns the descriptor. Opened with O_NOFOLLOW where links
// are refused, so a link swapped in after the name was checked is refused too; O_NONBLOCK keeps a
// FIFO swapped in from blocking the open, and the file must then be a regular one.
//
// A qcow image claims a size (claimLargeSize). The library sizes its buffer for a data cluster by
// what the file holds from the cluster's offset (which a damaged table may put anywhere) but copies a
// whole cluster out of it, so a cluster running past the end of the file would make it read past
// that buffer. So the file claims to be as large as any offset a table can hold: a read that starts
// past the real end fails, as the library would fail it, and the part past the end of a read that
// starts before it reads as zeros, as qemu reads the cluster a cut-short copy ends in.
class DescriptorFile {
public:
    // The handle, or null with the reason set; role names the file in messages ("extent file").
    static libbfio_handle_t* open(const std::string& path, Links links, bool claimLargeSize,
                                  const char* role) {
        const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::kRefuse ? O_NOFOLLOW : 0);
        const int fd = ::open(path.c_str(), flags);
        struct stat info {};
        if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
            const int code = fd < 0 ? errno : ENODEV;
            fail(code, std::string("the ") + role + " " + path +
                           (code == ELOOP    ? " is a symbolic link"
                            : code == ENODEV ? " is not a regular file"
                                             : " cannot be opened"));
            if (fd >= 0) {
                ::close(fd);
            }
            return nullptr;
        }
        auto* file = new DescriptorFile(fd, static_cast<std::uint64_t>(info.st_size), claimLargeSize);
        libbfio_handle_t* handle = nullptr;
        if (libbfio_handle_initialize(
                &handle, reinterpret_cast<intptr_t*>(file), &DescriptorFile::free, nullptr,
                &DescriptorFile::openHandle, &DescriptorFile::close, &DescriptorFile::read, nullptr,
                &DescriptorFile::seek, &DescriptorFile::exists, &DescriptorFile::isOpen,
                &DescriptorFile::getSize, LIBBFIO_FLAG_IO_HANDLE_MANAGED, nullptr) != 1) {
            delete file;
            fail(ENOMEM, std::string("cannot open the ") + role + " " + path);
            return nullptr;
        }
        return handle;
    }

private:
    // Beyond every offset a cluster table can hold (56 bits) plus the largest cluster.
    static constexpr std::uint64_t kClaimedSize = std::uint64_t{1} << 62;

    DescriptorFile(int fd, std::uint64_t size, bool claimLargeSize)
        : m_fd(fd), m_size(size), m_claimed(claimLargeSize) {}
    ~DescriptorFile() { ::close(m_fd); }

    [[nodiscard]] std::uint64_t shownSize() const { return m_claimed ? kClaimedSize : m_size; }

    static DescriptorFile* self(intptr_t* handle) { return reinterpret_cast<DescriptorFile*>(handle); }
    static int free(intptr_t** handle, libbfio_error_t**) {
        delete self(*handle);
        *handle = nullptr;
        return 1;
    }
    static int openHandle(intptr_t*, int flags, libbfio_error_t**) {
        return (flags & LIBBFIO_ACCESS_FLAG_WRITE) != 0 ? -1 : 1;
    }
    static int close(intptr_t*, libbfio_error_t**) { return 0; }
    static int exists(intptr_t*, libbfio_error_t**) { return 1; }
    static int isOpen(intptr_t*, libbfio_error_t**) { return 1; }
    static int getSize(intptr_t* handle, size64_t* size, libbfio_error_t**) {
        *size = self(handle)->shownSize();
        return 1;
    }
    static off64_t seek(intptr_t* handle, off64_t offset, int whence, libbfio_error_t**) {
        DescriptorFile* file = self(handle);
        const auto base = static_cast<off64_t>(whence == SEEK_CUR   ? file->m_position
                                               : whence == SEEK_END ? file->shownSize()
                                                                    : 0);
        if (offset < 0 ? base < -offset : offset > INT64_MAX - base) {
            return -1;
        }
        file->m_position = static_cast<std::uint64_t>(base + offset);
        return static_cast<off64_t>(file->m_position);
    }
    // A plain file reads short at its end; a file that claims a size reads zeros past its real end.
    static ssize_t read(intptr_t* handle, std::uint8_t* buffer, std::size_t length, libbfio_error_t**) {
        DescriptorFile* file = self(handle);
        if (length > SSIZE_MAX) {
            return -1;
        }
        if (file->m_position >= file->m_size) {
            return file->m_claimed ? -1 : 0;
        }
        const auto held =
            static_cast<std::size_t>(std::min<std::uint64_t>(length, file->m_size - file->m_position));
        if (!preadAll(file->m_fd, buffer, held, file->m_position)) {
            return -1;
        }
        const std::size_t given = file->m_claimed ? length : held;
        std::memset(buffer + held, 0, given - held);
        file->m_position += given;
        return static_cast<ssize_t>(given);
    }

    int m_fd;
    std::uint64_t m_size;
    bool m_claimed;
    std::uint64_t m_position = 0;
};

// The extent files of a VMDK image and the segment files of an EWF set, opened by us (not by the
// library) so that we decide which files those are; the handle that reads through them is closed
// before they are.
class BfioPool {
public:
    BfioPool() = default;
    ~BfioPool() {
        if (m_pool != nullptr) {
            libbfio_pool_close_all(m_pool, nullptr);
            libbfio_pool_free(&m_pool, nullptr);
        }
    }
    BfioPool(const BfioPool&) = delete;
    BfioPool& operator=(const BfioPool&) = delete;
    [[nodiscard]] libbfio_pool_t* get() const { return m_pool; }
    [[nodiscard]] libbfio_pool_t** slot() { return &m_pool; }

private:
    libbfio_pool_t* m_pool = nullptr;
};

// Puts the file into entry of pool, which owns it from then on. False with the reason set.
bool addPoolFile(libbfio_pool_t* pool, int entry, const std::string& path, Links links, const char* role) {
    libbfio_handle_t* file = DescriptorFile::open(path, links, false, role);
    if (file == nullptr) {
        return false;
    }
    if (libbfio_pool_set_handle(pool, entry, file, LIBBFIO_OPEN_READ, nullptr) != 1) {
        libbfio_handle_free(&file, nullptr);
        fail(EIO, std::string("cannot open the ") + role + " " + path);
        return false;
    }
    return true;
}

// A VMDK image: the descriptor (or sparse header) file, the extent files, and the library's handle.
struct VmdkDisk {
    BfioHandle descriptor;  // destroyed after the extents and the handle
    BfioPool extents;       // destroyed after handle
    VmdkHandle handle;
    [[nodiscard]] libvmdk_handle_t* get() const { return handle.get(); }
};

// An EWF set: its segment files and the library's handle over them, closed before they are.
struct EwfSet {
    BfioPool segments;
    EwfHandle handle;
    [[nodiscard]] libewf_handle_t* get() const { return handle.get(); }
};

// A VHD or VHDX file of a chain: the library's handle over our file handle, closed before the file is.
struct VhdiImage {
    BfioHandle io;
    VhdiFile file;
    [[nodiscard]] libvhdi_file_t* get() const { return file.get(); }
};

// One qcow file of a chain: the library's handle over our file handle, closed before the file is.
struct QcowImage {
    BfioHandle io;
    QcowFile file;
    [[nodiscard]] libqcow_file_t* get() const { return file.get(); }
};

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

// The file a container names, by its bare name (after any '/' or '\\') beside the container. False,
// with the reason set, when the name is unusable, the file is missing or it is not a regular file.
bool companionPath(const std::string& containerPath, const std::string& named, const char* role,
                   std::string* out) {
    const auto cut = named.find_last_of("/\\");
    const std::string name = cut == std::string::npos ? named : named.substr(cut + 1);
    // Control bytes would reach the terminal in our messages; no real image name holds them.
    const bool hasControlBytes = std::any_of(
        name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (name.empty() || name == "." || name == ".." || hasControlBytes) {
        std::string shown = named;
        std::replace_if(
            shown.begin(), shown.end(),
            [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, '?');
        fail(EINVAL, std::string("the ") + role + " file named by " + containerPath + " (\"" + shown +
                         "\") is not a usable file name");
        return false;
    }
    const std::string folder = std::filesystem::path(containerPath).parent_path().string();
    const std::string path = folder.empty() ? name : folder + "/" + name;
    // The name itself, not what a link there points at: a link would lead out of the folder.
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        fail(ENOENT, std::string("missing ") + role + " file " + path);
        return false;
    }
    if (S_ISLNK(info.st_mode)) {
        fail(ELOOP, std::string("the ") + role + " file " + path + " is a symbolic link");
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
    return std::string(reinterpret_cast<const char*>(text.data()),
                       strnlen(reinterpret_cast<const char*>(text.data()), size));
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
    if (std::isdigit(static_cast<unsigned char>(ext[1])) &&
        std::isdigit(static_cast<unsigned char>(ext[2]))) {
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

enum class SegmentEnd { kDone, kNext, kCutShort };

// How an EWF segment file ends: its chain of sections closes with "done" in the last segment of a set
// and with "next" in every other; a chain that leaves the file means the segment was cut short.
// Only to name the fault of a set the library flags as incomplete.
SegmentEnd ewfSegmentEnd(const std::string& segment) {
    constexpr std::size_t kHeaderSize = 13;
    constexpr std::size_t kDescriptorSize = 76;
    const int fd = ::open(segment.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return SegmentEnd::kCutShort;
    }
    struct stat info {};
    std::uint64_t size = ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    std::uint64_t position = kHeaderSize;
    SegmentEnd end = SegmentEnd::kCutShort;
    // Each section lies after the one before it, so the walk ends within the file's size. The
    // comparison cannot wrap: a next offset near 2^64 is past the end, not a small one.
    while (size >= kDescriptorSize && position <= size - kDescriptorSize) {
        std::uint8_t descriptor[kDescriptorSize];
        if (::pread(fd, descriptor, sizeof descriptor, static_cast<off_t>(position)) !=
            static_cast<ssize_t>(sizeof descriptor)) {
            break;
        }
        const std::string type(reinterpret_cast<const char*>(descriptor),
                               strnlen(reinterpret_cast<const char*>(descriptor), 16));
        if (type == "done" || type == "next") {
            end = type == "done" ? SegmentEnd::kDone : SegmentEnd::kNext;
            break;
        }
        std::uint64_t next = 0;
        for (int i = 7; i >= 0; --i) {
            next = (next << 8) | descriptor[16 + i];
        }
        if (next <= position) {
            break;
        }
        position = next;
    }
    ::close(fd);
    return end;
}

// Says what is wrong with a set the library would not open or flags as corrupted: a segment whose
// sections leave the file is cut short; a set whose last segment found ends in "next" lacks the one
// after it, which is named.
void failIncompleteEwf(const std::string& path, const std::vector<std::string>& segments,
                       const std::string& libraryText) {
    const std::string why = libraryText.empty() ? std::string() : ": " + libraryText;
    for (const auto& segment : segments) {
        const SegmentEnd end = ewfSegmentEnd(segment);
        if (end == SegmentEnd::kCutShort) {
            fail(EIO, "the segment file " + segment + " of " + path + " is cut short" + why);
            return;
        }
        if (&segment == &segments.back() && end == SegmentEnd::kNext) {
            fail(ENOENT, "missing segment file " + nextSegmentName(segment) + " of " + path);
            return;
        }
    }
    fail(EIO,
         "damaged or unsupported E01 image " + path + (why.empty() ? ": a segment file is damaged" : why));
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

    auto set = std::make_shared<EwfSet>();
    if (libbfio_pool_initialize(set->segments.slot(), count, LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES,
                                nullptr) != 1 ||
        libewf_handle_initialize(set->handle.slot(), error.out()) != 1) {
        fail(ENOMEM, "cannot read " + path + ": " + error.text());
        return nullptr;
    }
    // The first segment is the file chosen; the others are found beside it by their names.
    for (int i = 0; i < count; ++i) {
        if (!addPoolFile(set->segments.get(), i, segments[static_cast<std::size_t>(i)],
                         i == 0 ? Links::kFollow : Links::kRefuse, "segment file")) {
            return nullptr;
        }
    }
    if (libewf_handle_open_file_io_pool(set->get(), set->segments.get(), LIBEWF_OPEN_READ, error.out()) !=
        1) {
        // A failed open through a pool keeps the segment table it built until the handle is closed.
        (void)libewf_handle_close(set->get(), nullptr);
        failIncompleteEwf(path, segments, error.text());
        return nullptr;
    }
    set->handle.opened();
    size64_t size = 0;
    if (libewf_handle_get_media_size(set->get(), &size, error.out()) != 1) {
        fail(EIO, "damaged E01 image " + path + ": " + error.text());
        return nullptr;
    }
    if (!mediaSizeFits(size, path)) {
        return nullptr;
    }
    // The library opens a set that lacks segments, or whose segments were cut short, and would read
    // the missing chunks as zeros; it flags such a set as corrupted, and we refuse it.
    if (libewf_handle_segment_files_corrupted(set->get(), nullptr) != 0) {
        failIncompleteEwf(path, segments, "");
        return nullptr;
    }
    libewf_handle_t* raw = set->get();
    return std::make_shared<ContainerSource>(
        SourceKind::kEwf, size, set, [raw](void* buffer, std::size_t length, std::uint64_t offset) {
            return libewf_handle_read_random(raw, buffer, length, static_cast<off64_t>(offset), nullptr);
        });
}

// --- VHD and VHDX ------------------------------------------------------------------------------------

// Opens path and, for a differencing image, its parents, appending each handle to chain.
bool openVhdiChain(const std::string& path, int depth, std::vector<std::unique_ptr<VhdiImage>>* chain) {
    VhdiError error;
    auto image = std::make_unique<VhdiImage>();
    *image->io.slot() = DescriptorFile::open(path, depth == 0 ? Links::kFollow : Links::kRefuse, false,
                                             depth == 0 ? "virtual disk" : "parent image file");
    if (image->io.get() == nullptr) {
        return false;
    }
    if (libvhdi_file_initialize(image->file.slot(), error.out()) != 1 ||
        libvhdi_file_open_file_io_handle(image->get(), image->io.get(), LIBVHDI_OPEN_READ, error.out()) !=
            1) {
        fail(EIO, "damaged or unsupported virtual disk " + path + ": " + error.text());
        return false;
    }
    image->file.opened();
    libvhdi_file_t* child = image->get();
    chain->push_back(std::move(image));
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
    if (!companionPath(path, named, "parent image", &parentPath)) {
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
    auto chain = std::make_shared<HandleChain<VhdiImage>>();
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
    return std::make_shared<ContainerSource>(
        kind, size, chain, [top](void* buffer, std::size_t length, std::uint64_t offset) {
            return libvhdi_file_read_buffer_at_offset(top, buffer, length, static_cast<off64_t>(offset),
                                                      nullptr);
        });
}

// --- VMDK --------------------------------------------------------------------------------------------

bool openVmdkChain(const std::string& path, int depth, std::vector<std::unique_ptr<VmdkDisk>>* chain) {
    VmdkError error;
    const Links links = depth == 0 ? Links::kFollow : Links::kRefuse;
    auto disk = std::make_unique<VmdkDisk>();
    *disk->descriptor.slot() =
        DescriptorFile::open(path, links, false, depth == 0 ? "VMDK image" : "parent image file");
    if (disk->descriptor.get() == nullptr) {
        return false;
    }
    if (libvmdk_handle_initialize(disk->handle.slot(), error.out()) != 1 ||
        libvmdk_handle_open_file_io_handle(disk->get(), disk->descriptor.get(), LIBVMDK_OPEN_READ,
                                           error.out()) != 1) {
        fail(EIO, "damaged or unsupported VMDK image " + path + ": " + error.text());
        return false;
    }
    disk->handle.opened();
    libvmdk_handle_t* vmdk = disk->get();
    VmdkDisk& current = *disk;
    chain->push_back(std::move(disk));

    int extents = 0;
    if (libvmdk_handle_get_number_of_extents(vmdk, &extents, error.out()) != 1 || extents <= 0 ||
        extents > 4096) {
        fail(EIO, "the VMDK descriptor " + path + " lists no usable extents");
        return false;
    }
    // A monolithic sparse or stream-optimised image is its own only extent, whatever name its embedded
    // descriptor still gives (the file may have been renamed since).
    int diskType = LIBVMDK_DISK_TYPE_UNDEFINED;
    (void)libvmdk_handle_get_disk_type(vmdk, &diskType, nullptr);
    const bool selfContained = extents == 1 && (diskType == LIBVMDK_DISK_TYPE_MONOLITHIC_SPARSE ||
                                                diskType == LIBVMDK_DISK_TYPE_STREAM_OPTIMIZED);
    if (libbfio_pool_initialize(current.extents.slot(), extents,
                                LIBBFIO_POOL_UNLIMITED_NUMBER_OF_OPEN_HANDLES, nullptr) != 1) {
        fail(ENOMEM, "cannot open the extents of " + path);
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
            [&](std::size_t* size) {
                return libvmdk_extent_descriptor_get_utf8_filename_size(extent, size, nullptr);
            },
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
        std::string extentPath = path;
        if (!selfContained && !companionPath(path, named, "extent", &extentPath)) {
            return false;
        }
        if (!addPoolFile(current.extents.get(), i, extentPath, selfContained ? links : Links::kRefuse,
                         "extent file")) {
            return false;
        }
    }
    if (libvmdk_handle_open_extent_data_files_file_io_pool(vmdk, current.extents.get(), error.out()) != 1) {
        fail(EIO, "damaged or unsupported VMDK image " + path + ": " + error.text());
        return false;
    }

    std::uint32_t parentId = 0;
    if (libvmdk_handle_get_parent_content_identifier(vmdk, &parentId, nullptr) != 1 ||
        parentId == 0xFFFFFFFFU) {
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
    if (!companionPath(path, named, "parent image", &parentPath)) {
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
    auto chain = std::make_shared<HandleChain<VmdkDisk>>();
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
    return std::make_shared<ContainerSource>(
        SourceKind::kVmdk, size, chain, [top](void* buffer, std::size_t length, std::uint64_t offset) {
            return libvmdk_handle_read_buffer_at_offset(top, buffer, length, static_cast<off64_t>(offset),
                                                        nullptr);
        });
}

// --- qcow --------------------------------------------------------------------------------------------

// The cluster size a qcow file's header gives (the library has validated the header already); 512,
// the smallest there is, when it cannot be read.
std::uint64_t qcowClusterSize(const std::string& path) {
    std::uint8_t header[36] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read = fd >= 0 && ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
    if (fd >= 0) {
        ::close(fd);
    }
    auto bigEndian32 = [&header](int at) {
        return static_cast<std::uint32_t>(header[at]) << 24 |
               static_cast<std::uint32_t>(header[at + 1]) << 16 |
               static_cast<std::uint32_t>(header[at + 2]) << 8 | header[at + 3];
    };
    const std::uint32_t bits = !read ? 0 : bigEndian32(4) == 1 ? header[32] : bigEndian32(20);
    return bits >= 9 && bits <= 21 ? std::uint64_t{1} << bits : 512;
}

// Opens path and its backing files, appending each handle to chain and lowering *smallestCluster to
// the smallest cluster size among them.
bool openQcowChain(const std::string& path, int depth, std::vector<std::unique_ptr<QcowImage>>* chain,
                   std::uint64_t* smallestCluster) {
    QcowError error;
    auto image = std::make_unique<QcowImage>();
    const std::uint64_t clusterSize = qcowClusterSize(path);
    *image->io.slot() = DescriptorFile::open(path, depth == 0 ? Links::kFollow : Links::kRefuse, true,
                                             depth == 0 ? "qcow image" : "backing file");
    if (image->io.get() == nullptr) {
        return false;
    }
    if (libqcow_file_initialize(image->file.slot(), error.out()) != 1 ||
        libqcow_file_open_file_io_handle(image->get(), image->io.get(), LIBQCOW_OPEN_READ, error.out()) !=
            1) {
        fail(EIO, "damaged or unsupported qcow image " + path + ": " + error.text());
        return false;
    }
    image->file.opened();
    libqcow_file_t* child = image->get();
    chain->push_back(std::move(image));
    *smallestCluster = std::min(*smallestCluster, clusterSize);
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
    if (!companionPath(path, named, "backing", &backingPath)) {
        return false;
    }
    if (libqcow_check_file_signature(backingPath.c_str(), nullptr) != 1) {
        fail(ENOTSUP,
             "the backing file " + backingPath + " of " + path + " is not a qcow image: not supported");
        return false;
    }
    const std::size_t parentIndex = chain->size();
    if (!openQcowChain(backingPath, depth + 1, chain, smallestCluster)) {
        return false;
    }
    if (libqcow_file_set_parent_file(child, (*chain)[parentIndex]->get(), error.out()) != 1) {
        fail(EIO, "the backing file " + backingPath + " does not fit " + path + ": " + error.text());
        return false;
    }
    return true;
}

std::shared_ptr<ByteSource> openQcow(const std::string& path) {
    auto chain = std::make_shared<HandleChain<QcowImage>>();
    std::uint64_t smallestCluster = UINT64_MAX;
    if (!openQcowChain(path, 0, &chain->handles, &smallestCluster)) {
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
    // Through a backing file the library answers a read that starts in a backing cluster with the
    // backing file's bytes for the whole range, hiding the overlay's own clusters further on. Reads
    // are therefore cut at every cluster boundary of the chain (the smallest cluster size in it).
    const std::uint64_t granule = chain->handles.size() > 1 ? smallestCluster : 0;
    return std::make_shared<ContainerSource>(
        version >= 2 ? SourceKind::kQcow2 : SourceKind::kQcow, size, chain,
        [top, granule](void* buffer, std::size_t length, std::uint64_t offset) {
            if (granule != 0) {
                length =
                    static_cast<std::size_t>(std::min<std::uint64_t>(length, granule - offset % granule));
            }
            return libqcow_file_read_buffer_at_offset(top, buffer, length, static_cast<off64_t>(offset),
                                                      nullptr);
        });
}

// A dynamic or differencing VHD begins with a copy of its footer. The library looks for the footer at
// the end, which a cut-short copy has lost; such a file is still a VHD, not a raw disk.
bool startsWithVhdFooterCopy(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char cookie[8] = {};
    const bool found = ::pread(fd, cookie, sizeof cookie, 0) == static_cast<ssize_t>(sizeof cookie) &&
                       std::memcmp(cookie, "conectix", sizeof cookie) == 0;
    ::close(fd);
    return found;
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
    } else if (startsWithVhdFooterCopy(path)) {
        *out = openVhdi(path);  // fails, with the reason: the footer at the end is gone
    } else {
        return false;
    }
    return true;
}

}  // namespace platform
