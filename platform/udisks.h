#pragma once
// udisks2, the system's disk service, as the platform layer uses it. This is the one place that talks
// to it, over the system D-Bus with sd-bus (plain C, no Qt and no GLib, so the engine, zantro-cli and
// both desktop programs share it). It gives three things:
// - the host's whole disks with what the kernel's files do not tell: vendor, model, connection
//   (USB, SD card), removable or not, and the partitions;
// - a read-only descriptor of a device the user may not open, once polkit has agreed (asking for the
//   password when the program allows it). Each device is asked for once per run: the descriptor, or
//   the refusal, is kept until the device leaves, so listing and scanning do not ask again and again;
// - word of devices coming and going (the ObjectManager's InterfacesAdded and InterfacesRemoved).
// Without udisks2 (servers, containers, no system bus) every call answers "not there" and the callers
// use /sys/block, their own open and the kernel's events instead.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sd_bus;

namespace platform {

struct UdisksPartition {
    std::string device;        // "/dev/sdb1"
    std::uint32_t number = 0;  // the partition table's entry number
    std::uint64_t offset = 0;  // bytes from the start of the disk
    std::uint64_t size = 0;
    std::string fileSystem;  // what udisks2 recognised ("vfat", "ntfs", "exfat"); empty when nothing
    std::string label;
    std::vector<std::string> mountPoints;
};

struct UdisksDisk {
    std::string device;  // "/dev/sdb"
    std::string vendor;  // "SanDisk"; often empty for internal disks
    std::string model;   // "Ultra"
    std::uint64_t size = 0;
    bool removable = false;     // the drive or its medium can be taken out
    std::string connectionBus;  // "usb", "sdio", "ieee1394"; empty for internal buses
    std::string media;          // the medium ("thumb", "flash_sd", "flash_sdhc", ...); empty when unknown
    std::vector<UdisksPartition> partitions;  // by number; extended-partition containers left out
};

// The whole disks udisks2 lists, by device path: no partitions, loop devices or drives without a
// medium. nullopt when udisks2 does not answer on the system bus.
[[nodiscard]] std::optional<std::vector<UdisksDisk>> udisksListDisks();

// Whether asking udisks2 for a descriptor may make polkit ask the user. Without a prompt polkit
// answers at once, from its rules and earlier answers.
enum class AuthorizationPrompt {
    kNone,      // no one to ask (a script, a test, a program without a terminal)
    kDesktop,   // the desktop session's own authentication agent shows its password dialog
    kTerminal,  // polkit's text agent (pkttyagent) asks on this program's terminal
};
void setAuthorizationPrompt(AuthorizationPrompt prompt);

// Asks udisks2 for a read-only descriptor of the device at path, after this program's own open failed
// with deniedError (EACCES or EPERM). Returns a new descriptor (close-on-exec) that the caller owns, or
// -1 with lastError() set: deniedError when udisks2 is not there or does not know the path, EACCES with
// a detail naming the device when udisks2 refused or handed over anything but a read-only descriptor.
[[nodiscard]] int udisksOpenForReading(const std::string& path, int deniedError);

// Forgets the descriptors and refusals kept so far (tests; a device that leaves is forgotten by the
// watch below).
void udisksForgetDevices();

// Tells when udisks2 adds or removes a block device. The caller watches fd() for reading on its event
// loop and calls dispatch() when it is readable.
class UdisksWatch {
public:
    // nullptr when udisks2 is not on the system bus.
    [[nodiscard]] static std::unique_ptr<UdisksWatch> start();
    ~UdisksWatch();
    UdisksWatch(const UdisksWatch&) = delete;
    UdisksWatch& operator=(const UdisksWatch&) = delete;

    [[nodiscard]] int fd() const;

    struct Changes {
        bool added = false;
        bool removed = false;
    };
    // Handles every message that has arrived and says what happened to block devices. A device that
    // left is forgotten (its kept descriptor or refusal), so the one that takes its place is asked
    // for afresh.
    [[nodiscard]] Changes dispatch();

private:
    UdisksWatch() = default;

    sd_bus* m_bus = nullptr;
    Changes m_pending;
};

}  // namespace platform
