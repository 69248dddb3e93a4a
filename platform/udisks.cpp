/*
 * Talks to udisks2 over the system D-Bus through sd-bus. Each query opens its own connection and
 * reads the whole object tree with one GetManagedObjects call into nested maps (object path →
 * interface → property → Value). From those maps it builds the disk list or finds the Block object
 * behind a device path. udisksOpenForReading asks that object for a read-only descriptor once per
 * path, keeps the answer in g_answers under g_answersMutex, and gives each caller a duplicate.
 * UdisksWatch keeps a separate connection subscribed to InterfacesAdded and InterfacesRemoved; its
 * dispatch runs the callbacks, which set flags in m_pending and drop kept answers for objects that
 * lost Block.
 */
#include "platform/udisks.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "platform/error.h"
#include "platform/polkit_agent.h"

namespace platform {

namespace {

// The bus name and ObjectManager path of udisks2, and the interfaces whose presence on an object
// decides what it is: a block device, a drive, a partition, a mounted-capable filesystem or a loop
// device.
constexpr const char* kService = "org.freedesktop.UDisks2";
constexpr const char* kManagerPath = "/org/freedesktop/UDisks2";
constexpr const char* kObjectManager = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kBlock = "org.freedesktop.UDisks2.Block";
constexpr const char* kDrive = "org.freedesktop.UDisks2.Drive";
constexpr const char* kPartition = "org.freedesktop.UDisks2.Partition";
constexpr const char* kFilesystem = "org.freedesktop.UDisks2.Filesystem";
constexpr const char* kLoop = "org.freedesktop.UDisks2.Loop";

// A person typing a password takes a while; polkit's dialog itself gives up after a few minutes.
constexpr std::uint64_t kInteractiveTimeoutUs = 300ULL * 1000 * 1000;
// Bounds on what one listing is read into, against a broken or hostile service.
constexpr int kMaxObjects = 4096;
// Caps the entries read from any one array; a list variant longer than this fails as a whole,
// because readVariant then demands the array's end.
constexpr int kMaxItems = 256;

// Process-wide and kNone until setAuthorizationPrompt changes it; requestDescriptor reads it on
// every request, so a change applies to the next device asked for.
AuthorizationPrompt g_prompt = AuthorizationPrompt::kNone;

struct BusDeleter {
    // Flushes any queued outgoing messages before closing the connection and dropping the
    // reference.
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageDeleter {
    void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Message = std::unique_ptr<sd_bus_message, MessageDeleter>;

// An sd_bus_error freed on scope exit.
class BusError {
public:
    BusError() = default;
    ~BusError() { sd_bus_error_free(&m_error); }
    BusError(const BusError&) = delete;
    BusError& operator=(const BusError&) = delete;
    sd_bus_error* get() { return &m_error; }
    // Compares the error's name, e.g. SD_BUS_ERROR_UNKNOWN_METHOD, which requestDescriptor uses to
    // pick its fallback method.
    [[nodiscard]] bool is(const char* name) const { return sd_bus_error_has_name(&m_error, name) != 0; }
    [[nodiscard]] std::string text() const {
        // Prefers the human-readable message, then the bare error name, then an empty string when
        // no error was set.
        return m_error.message != nullptr ? m_error.message : (m_error.name != nullptr ? m_error.name : "");
    }

private:
    // Starts as the null error so freeing an error that was never filled is harmless.
    sd_bus_error m_error = SD_BUS_ERROR_NULL;
};

Bus openSystemBus() {
    sd_bus* bus = nullptr;
    // Honours DBUS_SYSTEM_BUS_ADDRESS, so tests can run a private system bus.
    if (sd_bus_open_system(&bus) < 0) {
        // A null Bus is how every caller learns that there is no system bus, and they then answer
        // as if udisks2 were absent.
        return nullptr;
    }
    return Bus(bus);
}

// One property value as far as this file needs it: strings (s, o, and byte strings such as a device
// path), string lists (as, ao, aay), flags and numbers.
using Value = std::variant<std::monostate, std::string, std::vector<std::string>, bool, std::uint64_t>;
using Properties = std::map<std::string, Value>;           // property name → value
using Interfaces = std::map<std::string, Properties>;      // interface name → its properties
using ManagedObjects = std::map<std::string, Interfaces>;  // object path → its interfaces

// A byte string as udisks2 sends paths: the bytes up to the first NUL.
bool readByteString(sd_bus_message* m, std::string* out) {
    const void* data = nullptr;
    std::size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &data, &size) < 0) {
        return false;
    }
    // udisks2 sends paths NUL-terminated inside the array: bytes "/dev/sdb" followed by a NUL,
    // size 9, give "/dev/sdb"; an array without a NUL is taken whole.
    const char* bytes = static_cast<const char*>(data);
    *out = size == 0 ? std::string() : std::string(bytes, std::find(bytes, bytes + size, '\0'));
    return true;
}

// Reads the variant at the message's position; types this file has no use for are skipped.
bool readVariant(sd_bus_message* m, Value* out) {
    char type = 0;
    const char* contents = nullptr;
    // Peek returns 0 at the end of the enclosing container, so this fails unless a variant comes
    // next.
    if (sd_bus_message_peek_type(m, &type, &contents) <= 0 || type != 'v' || contents == nullptr) {
        return false;
    }
    const std::string signature = contents;
    if (signature != "s" && signature != "o" && signature != "b" && signature != "t" && signature != "u" &&
        signature != "ay" && signature != "aay" && signature != "as" && signature != "ao") {
        // Skipping the unwanted variant whole keeps the position at the dict entry's end; the
        // caller then stores an empty Value, which get<T> treats as absent.
        return sd_bus_message_skip(m, "v") >= 0;
    }
    if (sd_bus_message_enter_container(m, 'v', contents) <= 0) {
        return false;
    }
    bool ok = true;
    if (signature == "s" || signature == "o") {
        const char* text = nullptr;
        // Both 's' and 'o' are read as a C string, so object paths land in the same std::string
        // alternative as text.
        ok = sd_bus_message_read_basic(m, signature[0], &text) > 0;
        *out = std::string(ok && text != nullptr ? text : "");
    } else if (signature == "b") {
        int flag = 0;
        ok = sd_bus_message_read_basic(m, 'b', &flag) > 0;
        *out = flag != 0;
    } else if (signature == "t") {
        std::uint64_t number = 0;
        ok = sd_bus_message_read_basic(m, 't', &number) > 0;
        *out = number;
    } else if (signature == "u") {
        std::uint32_t number = 0;
        // 'u' is widened so callers read every number as get<std::uint64_t>; the partition Number
        // arrives this way.
        ok = sd_bus_message_read_basic(m, 'u', &number) > 0;
        *out = std::uint64_t{number};
    } else if (signature == "ay") {
        std::string text;
        ok = readByteString(m, &text);
        *out = text;
    } else {
        std::vector<std::string> list;
        // The element signature is the list's without its leading 'a': "as" gives 's', "ao" gives
        // 'o', "aay" gives "ay".
        ok = sd_bus_message_enter_container(m, 'a', signature.c_str() + 1) > 0;
        for (int i = 0; ok && i < kMaxItems && sd_bus_message_at_end(m, 0) == 0; ++i) {
            std::string item;
            if (signature == "aay") {
                ok = readByteString(m, &item);
            } else {
                const char* text = nullptr;
                ok = sd_bus_message_read_basic(m, signature[1], &text) > 0;
                // Each element is read with the list's element type, so signature[1] is 's' or 'o'
                // here.
                item = text != nullptr ? text : "";
            }
            list.push_back(item);
        }
        // Requires the array's end, so a list cut short by kMaxItems or a failed element fails the
        // read rather than being kept truncated.
        ok = ok && sd_bus_message_at_end(m, 0) > 0 && sd_bus_message_exit_container(m) >= 0;
        *out = std::move(list);
    }
    // Leaves the variant itself, entered earlier, so the caller's position is just past this
    // value.
    return ok && sd_bus_message_exit_container(m) >= 0;
}

// Reads an a{sa{sv}}: the interfaces of one object with their properties.
bool readInterfaces(sd_bus_message* m, Interfaces* out) {
    if (sd_bus_message_enter_container(m, 'a', "{sa{sv}}") <= 0) {
        return false;
    }
    for (int i = 0; i < kMaxItems && sd_bus_message_enter_container(m, 'e', "sa{sv}") > 0; ++i) {
        const char* name = nullptr;
        if (sd_bus_message_read_basic(m, 's', &name) <= 0 ||
            sd_bus_message_enter_container(m, 'a', "{sv}") <= 0) {
            return false;
        }
        // operator[] creates the interface's entry even when its property array is empty, so has()
        // still reports the interface.
        Properties& properties = (*out)[name != nullptr ? name : ""];
        for (int j = 0; j < kMaxItems && sd_bus_message_enter_container(m, 'e', "sv") > 0; ++j) {
            const char* property = nullptr;
            Value value;
            if (sd_bus_message_read_basic(m, 's', &property) <= 0 || !readVariant(m, &value) ||
                sd_bus_message_exit_container(m) < 0) {
                return false;
            }
            properties[property != nullptr ? property : ""] = std::move(value);
        }
        // The first exit leaves the property array, the second the interface's dict entry; the
        // order must mirror the two enters.
        if (sd_bus_message_exit_container(m) < 0 || sd_bus_message_exit_container(m) < 0) {
            return false;
        }
    }
    // Leaves the outer a{sa{sv}} array opened at the top.
    return sd_bus_message_exit_container(m) >= 0;
}

std::optional<ManagedObjects> managedObjects(sd_bus* bus) {
    // Any failure, from the call itself or from a malformed part of the reply, gives nullopt, so
    // callers never work from a partial tree.
    BusError error;
    sd_bus_message* raw = nullptr;
    if (sd_bus_call_method(bus, kService, kManagerPath, kObjectManager, "GetManagedObjects", error.get(),
                           &raw, "") < 0) {
        return std::nullopt;
    }
    // Owns the reply so that every return below unrefs it.
    const Message reply(raw);
    ManagedObjects objects;
    if (sd_bus_message_enter_container(raw, 'a', "{oa{sa{sv}}}") <= 0) {
        return std::nullopt;
    }
    // Each entry is one object: its path, then its interfaces; at most kMaxObjects are read.
    for (int i = 0; i < kMaxObjects && sd_bus_message_enter_container(raw, 'e', "oa{sa{sv}}") > 0; ++i) {
        const char* path = nullptr;
        Interfaces interfaces;
        if (sd_bus_message_read_basic(raw, 'o', &path) <= 0 || !readInterfaces(raw, &interfaces) ||
            sd_bus_message_exit_container(raw) < 0) {
            return std::nullopt;
        }
        objects[path] = std::move(interfaces);
    }
    return objects;
}

// Typed reads of a property; the type's empty value when it is absent or of another type.
template <typename T>
T get(const Interfaces& interfaces, const char* interface, const char* name) {
    const auto found = interfaces.find(interface);
    if (found == interfaces.end()) {
        return T{};
    }
    const auto property = found->second.find(name);
    // A property stored with another type counts as absent: asking for a bool property that came
    // as a 't' number gives false.
    if (property == found->second.end() || !std::holds_alternative<T>(property->second)) {
        return T{};
    }
    return std::get<T>(property->second);
}

bool has(const Interfaces& interfaces, const char* interface) {
    return interfaces.count(interface) != 0;
}

std::string realPathOf(const std::string& path) {
    // Resolves every symlink; a path that cannot be resolved, such as one that does not exist, is
    // compared as given.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// The Block object whose device is path, by its node name, its preferred name or one of its links
// (/dev/disk/by-id/...); empty when udisks2 has none.
std::string blockObjectOf(const ManagedObjects& objects, const std::string& path) {
    // Only the resolved path is compared with Device: /dev/disk/by-id/usb-x resolving to /dev/sdb
    // matches a Block whose Device is /dev/sdb even when that link is not among its Symlinks.
    const std::string real = realPathOf(path);
    for (const auto& [objectPath, interfaces] : objects) {
        if (!has(interfaces, kBlock)) {
            continue;
        }
        const auto device = get<std::string>(interfaces, kBlock, "Device");
        const auto preferred = get<std::string>(interfaces, kBlock, "PreferredDevice");
        const auto links = get<std::vector<std::string>>(interfaces, kBlock, "Symlinks");
        if (path == device || path == preferred || real == device ||
            std::find(links.begin(), links.end(), path) != links.end()) {
            return objectPath;
        }
    }
    return {};
}

// What was asked of udisks2 for one device path, kept for the run: the descriptor it handed over, or
// the refusal.
struct Answer {
    // Lets forgetObject find every path answered by one object, since several names of one device
    // each get their own entry.
    std::string objectPath;
    // -1 with error and detail set records a refusal; a descriptor ≥ 0 is owned by the entry and
    // closed when it is forgotten.
    int fd = -1;
    int error = 0;
    std::string detail;
};

std::mutex g_answersMutex;
// Keyed by the path exactly as the caller passed it; /dev/sdb and a by-id link to it are asked for
// and kept separately.
std::map<std::string, Answer> g_answers;

int duplicate(int fd) {
    // Gives the lowest free descriptor of 3 or more with close-on-exec set, so the copy never
    // lands on standard input, output or error.
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Calls OpenDevice (mode "r") on the Block object, or OpenForBackup where the service lacks it (both
// read-only by definition). The reply's descriptor belongs to the reply: it is duplicated.
Answer requestDescriptor(sd_bus* bus, const std::string& objectPath, const std::string& path) {
    Answer answer;
    answer.objectPath = objectPath;
    // Any prompt other than kNone lets polkit ask; for kTerminal the text agent is started first,
    // and a failure to start it does not stop the request.
    const bool interactive = g_prompt != AuthorizationPrompt::kNone;
    if (g_prompt == AuthorizationPrompt::kTerminal) {
        (void)startTerminalAuthAgent();
    }
    BusError error;
    sd_bus_message* reply = nullptr;
    // OpenDevice is tried first; OpenForBackup is tried only when OpenDevice failed with
    // UnknownMethod, and any other outcome ends the loop.
    for (const char* method : {"OpenDevice", "OpenForBackup"}) {
        sd_bus_message* call = nullptr;
        if (sd_bus_message_new_method_call(bus, &call, kService, objectPath.c_str(), kBlock, method) < 0) {
            break;
        }
        const Message owned(call);
        // method is a C string, so it is compared as a std::string rather than by pointer.
        const bool openDevice = method == std::string("OpenDevice");
        // OpenDevice takes a mode string and then options; OpenForBackup takes only options; both
        // get an empty a{sv}.
        if ((openDevice && sd_bus_message_append(call, "s", "r") < 0) ||
            sd_bus_message_append(call, "a{sv}", 0) < 0 ||
            sd_bus_message_set_allow_interactive_authorization(call, interactive ? 1 : 0) < 0) {
            break;
        }
        // Clears the previous attempt's error so error.is and error.text describe the last call
        // only.
        sd_bus_error_free(error.get());
        // A timeout of 0 leaves sd-bus its default; interactive calls wait up to
        // kInteractiveTimeoutUs for the user.
        if (sd_bus_call(bus, call, interactive ? kInteractiveTimeoutUs : 0, error.get(), &reply) >= 0 ||
            !openDevice || !error.is(SD_BUS_ERROR_UNKNOWN_METHOD)) {
            break;
        }
    }
    // When the loop broke before any call was made, reply stays null and the refusal text is
    // whatever error holds, possibly empty.
    const Message owned(reply);
    int received = -1;
    // The 'h' descriptor read from a message is owned by that message and closed when it is
    // unreffed, which is why it is duplicated before owned goes out of scope.
    if (reply == nullptr || sd_bus_message_read_basic(reply, 'h', &received) <= 0) {
        answer.error = EACCES;
        answer.detail = "udisks2 refused to open " + path + ": " +
                        (reply == nullptr ? error.text() : std::string("no descriptor in its answer"));
        return answer;
    }
    answer.fd = duplicate(received);
    if (answer.fd < 0) {
        // A failed dup, such as running out of descriptors, is reported with its own errno, which
        // keeps udisksOpenForReading from remembering it.
        answer.error = errno;
        answer.detail = "cannot keep the descriptor of " + path + " that udisks2 handed over";
        return answer;
    }
    // Sources are only ever read: a descriptor that could write is not used, whoever offers it.
    if ((::fcntl(answer.fd, F_GETFL) & O_ACCMODE) != O_RDONLY) {
        ::close(answer.fd);
        answer.fd = -1;
        // EACCES makes this case remembered for the run, like a polkit refusal.
        answer.error = EACCES;
        answer.detail = "udisks2 handed over " + path + " open for writing; it was not used";
    }
    return answer;
}

void forgetObject(const std::string& objectPath) {
    // Runs from onInterfacesRemoved inside UdisksWatch::dispatch, taking the same lock as
    // udisksOpenForReading.
    std::lock_guard lock(g_answersMutex);
    std::erase_if(g_answers, [&](auto& entry) {
        if (entry.second.objectPath != objectPath) {
            return false;
        }
        if (entry.second.fd >= 0) {
            ::close(entry.second.fd);
        }
        return true;
    });
}

}  // namespace

void setAuthorizationPrompt(AuthorizationPrompt prompt) {
    // Not locked; read by requestDescriptor on later requests.
    g_prompt = prompt;
}

std::optional<std::vector<UdisksDisk>> udisksListDisks() {
    // Opens a fresh connection for this listing only; it closes when bus goes out of scope.
    const Bus bus = openSystemBus();
    const auto objects = bus ? managedObjects(bus.get()) : std::nullopt;
    if (!objects) {
        return std::nullopt;
    }
    std::vector<UdisksDisk> disks;
    for (const auto& [objectPath, interfaces] : *objects) {
        const std::string device = get<std::string>(interfaces, kBlock, "Device");
        const auto size = get<std::uint64_t>(interfaces, kBlock, "Size");
        // A whole disk is a Block with a Device and a non-zero Size that is neither a partition
        // nor a loop device; Size 0 leaves out drives with no medium inserted.
        if (device.empty() || size == 0 || has(interfaces, kPartition) || has(interfaces, kLoop)) {
            continue;
        }
        UdisksDisk disk;
        disk.device = device;
        disk.size = size;
        // Drive is an object path; when it is empty or unknown the find fails and the drive fields
        // stay empty.
        const auto drive = objects->find(get<std::string>(interfaces, kBlock, "Drive"));
        if (drive != objects->end()) {
            const Interfaces& d = drive->second;
            disk.vendor = get<std::string>(d, kDrive, "Vendor");
            disk.model = get<std::string>(d, kDrive, "Model");
            // Removable when either the drive itself or only its medium can be taken out.
            disk.removable = get<bool>(d, kDrive, "Removable") || get<bool>(d, kDrive, "MediaRemovable");
            disk.connectionBus = get<std::string>(d, kDrive, "ConnectionBus");
            disk.media = get<std::string>(d, kDrive, "Media");
        }
        // Partitions are found by scanning every object for a Partition whose Table is this disk's
        // object path; extended-partition containers are skipped.
        for (const auto& [partitionPath, partition] : *objects) {
            if (get<std::string>(partition, kPartition, "Table") != objectPath ||
                get<bool>(partition, kPartition, "IsContainer")) {
                continue;
            }
            UdisksPartition entry;
            entry.device = get<std::string>(partition, kBlock, "Device");
            // Number arrives as 'u' and was widened by readVariant, so narrowing it back loses
            // nothing.
            entry.number = static_cast<std::uint32_t>(get<std::uint64_t>(partition, kPartition, "Number"));
            entry.offset = get<std::uint64_t>(partition, kPartition, "Offset");
            entry.size = get<std::uint64_t>(partition, kPartition, "Size");
            entry.fileSystem = get<std::string>(partition, kBlock, "IdType");
            entry.label = get<std::string>(partition, kBlock, "IdLabel");
            entry.mountPoints = get<std::vector<std::string>>(partition, kFilesystem, "MountPoints");
            disk.partitions.push_back(std::move(entry));
        }
        // Sorted by table entry number, so partitions 5, 1, 2 come out as 1, 2, 5.
        std::sort(disk.partitions.begin(), disk.partitions.end(),
                  [](const UdisksPartition& a, const UdisksPartition& b) { return a.number < b.number; });
        disks.push_back(std::move(disk));
    }
    // Sorted by device string, so /dev/nvme0n1 comes before /dev/sda and /dev/sdb before /dev/sdc.
    std::sort(disks.begin(), disks.end(),
              [](const UdisksDisk& a, const UdisksDisk& b) { return a.device < b.device; });
    return disks;
}

int udisksOpenForReading(const std::string& path, int deniedError) {
    // The lock is held for the whole request, including a password prompt of up to five minutes,
    // so concurrent callers wait for the first answer and then reuse it.
    std::lock_guard lock(g_answersMutex);
    auto kept = g_answers.find(path);
    if (kept == g_answers.end()) {
        const Bus bus = openSystemBus();
        const auto objects = bus ? managedObjects(bus.get()) : std::nullopt;
        // A path udisks2 does not know is answered with deniedError and not remembered, so a later
        // call asks again.
        const std::string objectPath = objects ? blockObjectOf(*objects, path) : std::string();
        if (objectPath.empty()) {
            setLastError(deniedError);
            return -1;
        }
        Answer answer = requestDescriptor(bus.get(), objectPath, path);
        // A descriptor that could not be kept (too many open files) is no answer to remember.
        if (answer.fd < 0 && answer.error != EACCES) {
            setLastError(answer.error, answer.detail);
            return -1;
        }
        // Both a kept descriptor and an EACCES refusal are remembered, so the same path is never
        // put to polkit twice in a run.
        kept = g_answers.emplace(path, std::move(answer)).first;
    }
    const Answer& answer = kept->second;
    if (answer.fd < 0) {
        setLastError(answer.error, answer.detail);
        return -1;
    }
    // Each caller gets its own copy; the kept descriptor stays in g_answers until the device
    // leaves or udisksForgetDevices runs.
    const int fd = duplicate(answer.fd);
    if (fd < 0) {
        setLastError(errno);
    }
    return fd;
}

void udisksForgetDevices() {
    // Closes every kept descriptor before the map is emptied, so the next request for any path
    // asks udisks2 afresh.
    std::lock_guard lock(g_answersMutex);
    for (auto& [path, answer] : g_answers) {
        if (answer.fd >= 0) {
            ::close(answer.fd);
        }
    }
    g_answers.clear();
}

namespace {

// InterfacesAdded (o, a{sa{sv}}): a block device (a disk or a partition) arrived.
int onInterfacesAdded(sd_bus_message* message, void* userdata, sd_bus_error*) {
    // The path is read only to reach the interfaces that follow it; returning 0 lets sd-bus go on
    // to other handlers.
    const char* path = nullptr;
    Interfaces interfaces;
    if (sd_bus_message_read_basic(message, 'o', &path) > 0 && readInterfaces(message, &interfaces) &&
        has(interfaces, kBlock)) {
        static_cast<UdisksWatch::Changes*>(userdata)->added = true;
    }
    return 0;
}

// InterfacesRemoved (o, as): the object lost these interfaces; losing Block means the device left.
int onInterfacesRemoved(sd_bus_message* message, void* userdata, sd_bus_error*) {
    const char* path = nullptr;
    char** names = nullptr;
    if (sd_bus_message_read_basic(message, 'o', &path) <= 0 ||
        sd_bus_message_read_strv(message, &names) < 0) {
        return 0;
    }
    bool block = false;
    // The whole list is walked even after a match so that every string is freed.
    for (char** name = names; name != nullptr && *name != nullptr; ++name) {
        block = block || std::string(*name) == kBlock;
        std::free(*name);
    }
    std::free(names);
    if (block) {
        static_cast<UdisksWatch::Changes*>(userdata)->removed = true;
        // Drops the kept descriptor or refusal for every path that named this object, so a device
        // taking its place is asked for afresh.
        forgetObject(path);
    }
    return 0;
}

}  // namespace

std::unique_ptr<UdisksWatch> UdisksWatch::start() {
    // The watch has its own connection, separate from the short-lived ones used by listing and
    // opening.
    Bus bus = openSystemBus();
    BusError error;
    sd_bus_message* reply = nullptr;
    if (!bus ||
        sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", error.get(), &reply, "s", kService) < 0) {
        return nullptr;
    }
    sd_bus_message_unref(reply);
    // The constructor is private, so make_unique cannot be used here.
    std::unique_ptr<UdisksWatch> watch(new UdisksWatch);
    // Matched on the service's path and interface, from any sender: a stray signal costs one refresh.
    if (sd_bus_match_signal(bus.get(), nullptr, nullptr, kManagerPath, kObjectManager, "InterfacesAdded",
                            onInterfacesAdded, &watch->m_pending) < 0 ||
        sd_bus_match_signal(bus.get(), nullptr, nullptr, kManagerPath, kObjectManager, "InterfacesRemoved",
                            onInterfacesRemoved, &watch->m_pending) < 0) {
        return nullptr;
    }
    // Ownership passes to m_bus only after both matches succeed; on an earlier return the Bus
    // deleter closes the connection and the matches go with it.
    watch->m_bus = bus.release();
    return watch;
}

UdisksWatch::~UdisksWatch() {
    // Closing the connection also drops the two match callbacks that point at m_pending.
    sd_bus_flush_close_unref(m_bus);
}

int UdisksWatch::fd() const {
    // The bus socket; it becomes readable when a message waits, and dispatch must then be called.
    return sd_bus_get_fd(m_bus);
}

UdisksWatch::Changes UdisksWatch::dispatch() {
    // Bounded: a flood of messages is handled on the next round of the event loop.
    for (int i = 0; i < 1024 && sd_bus_process(m_bus, nullptr) > 0; ++i) {
    }
    // Returned and reset together, so each change is reported once; an addition and a removal in
    // the same round give both flags true.
    const Changes changes = m_pending;
    m_pending = {};
    return changes;
}

}  // namespace platform
