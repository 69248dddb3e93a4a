#pragma once
// The drive catalogue: which physical disks and volumes this run can see, and where their bytes are.
//
// The engine names volumes by drive letter ("E:") and whole disks by number, as on Windows. Attached
// disk images and block devices become physical disks 0, 1, ...; each FAT, NTFS or exFAT partition on them
// (MBR primary and logical, GPT), or the disk itself when its first sector is a boot sector
// ("superfloppy"), gets the next free letter from C: on; bare volume images get a letter of their
// own. With nothing attached the host's block devices are listed instead. One process-wide instance,
// filled by the front end before any scan and read by the platform queries below it.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/boot_sector.h"

namespace platform {

class ByteSource;
class DeviceFile;

// Media types as the Windows geometry query reports them.
constexpr std::uint32_t kMediaRemovable = 11;
constexpr std::uint32_t kMediaFixed = 12;

struct DiskGeometry {
    std::uint64_t cylinders = 0;
    std::uint32_t mediaType = 0;
    std::uint32_t tracksPerCylinder = 0;
    std::uint32_t sectorsPerTrack = 0;
    std::uint32_t bytesPerSector = 0;
};

// A partition as the system's disk service lists it, shown to the user beside the disk; the volumes
// themselves come from the disk's own partition table.
struct HostPartition {
    std::string device;  // "/dev/sdb1"
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string fileSystem;  // "vfat", "ntfs", "exfat"; empty when unknown
    std::string label;
    std::vector<std::string> mountPoints;
};

struct PhysicalDisk {
    int number = 0;
    std::string sourcePath;  // image file or block device
    // Vendor and model ("SanDisk Ultra") from udisks2, else /sys/block/*/device/model, or the image's
    // file name (and its container kind).
    std::string model;
    std::uint64_t byteLength = 0;
    std::uint32_t sectorSize = 512;
    DiskGeometry geometry;
    // What udisks2 adds about a host disk (empty otherwise): vendor, how it is connected (its bus:
    // "usb", "sdio", ...; its medium: "flash_sd", "thumb", ...) and its partitions.
    std::string vendor;
    std::string connectionBus;
    std::string media;
    std::vector<HostPartition> partitions;
    // A host disk that could not be read for want of permission: listed without volumes, and tried
    // again when devices change (the password may be given when the card is put back).
    bool unreadable = false;
};

struct Volume {
    char letter = 0;  // upper case
    std::string sourcePath;
    std::uint64_t offset = 0;  // byte offset of the volume in its source
    std::uint64_t length = 0;  // byte length of the volume
    int diskNumber = -1;       // the physical disk it lies on; -1 for a bare volume image
    std::uint8_t partitionType = 0;
    bool removable = false;
    BootSectorFacts facts;  // decoded from the volume's first sector when it was attached
};

class DriveCatalogue {
public:
    [[nodiscard]] static DriveCatalogue& instance();

    // Adds a disk image (raw, or inside an E01, VHD, VHDX, VMDK or qcow2 container) or a block device as
    // the next physical disk. False, with lastError() set, when the source cannot be opened or is empty.
    [[nodiscard]] bool attachDisk(const std::string& path);
    // Adds a bare volume image as the next free letter. False when it holds no FAT, NTFS or exFAT volume
    // (lastError() EINVAL) or cannot be opened.
    [[nodiscard]] bool attachVolume(const std::string& path);
    // Adds the host's block devices as physical disks, with their volumes: from udisks2 when it runs,
    // else from /sys/block. Devices listed already keep their number and letters, so a second call
    // adds only new arrivals. A device the user may not read (and udisks2 did not open) stays listed
    // without volumes, is named once by takeUnreadableDevices(), and is tried again by the next call.
    void attachHostDevices();
    // The host devices found unreadable for want of permission since the last call, so the front end
    // can tell the user once.
    [[nodiscard]] std::vector<std::string> takeUnreadableDevices();
    // Forgets everything (tests).
    void clear();

    [[nodiscard]] const std::vector<PhysicalDisk>& disks() const { return m_disks; }
    [[nodiscard]] const std::vector<Volume>& volumes() const { return m_volumes; }
    // Lookups; nullptr when absent. Letters match in either case.
    [[nodiscard]] const PhysicalDisk* disk(int number) const;
    [[nodiscard]] const Volume* volume(char letter) const;

private:
    DriveCatalogue() = default;
    // False, with lastError() set, when the disk cannot be read.
    bool addVolumesOfDisk(const PhysicalDisk& disk, bool removable);
    // Adds a host disk with its volumes, or tries again one listed already that could not be read.
    void addHostDisk(PhysicalDisk disk, bool removable);
    [[nodiscard]] char nextLetter() const;

    std::vector<PhysicalDisk> m_disks;
    std::vector<Volume> m_volumes;
    // The attached images' sources, held so that a container stays parsed while it is attached and
    // every later window onto it (volumes, scans, viewers) shares the one opened container.
    std::vector<std::shared_ptr<ByteSource>> m_sources;
    std::vector<std::string> m_unreadable;
};

// Opens a device by the name the engine uses on Windows: "\\.\PhysicalDrive3" for a whole disk or
// "\\.\E:" for a volume. The result reads only that disk or volume. nullptr with lastError() ENOENT
// when the catalogue has no such device (as Windows answers a missing device file).
[[nodiscard]] std::unique_ptr<DeviceFile> openDevicePath(const std::string& devicePath);

// The device-control queries of a whole disk, by its device path ("\\.\PhysicalDrive0"): geometry,
// model text (the storage descriptor's product id) and real byte length. False with lastError()
// ENOENT for an unknown disk.
[[nodiscard]] bool queryDiskGeometry(const std::string& devicePath, DiskGeometry* out);
[[nodiscard]] bool queryDiskModel(const std::string& devicePath, std::string* out);
[[nodiscard]] bool queryDiskLength(const std::string& devicePath, std::uint64_t* bytes);

// Parses a drive name ("E:", "e:", "E:\") into its upper-case letter; 0 when it is not one.
[[nodiscard]] char driveLetterOf(const std::string& name);

}  // namespace platform
