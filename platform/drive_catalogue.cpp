/*
 * Keeps one process-wide catalogue of physical disks and lettered volumes, and answers
 * Windows-style device paths from it. Disks come from image files (attachDisk) or from the host
 * (attachHostDevices, which asks udisks2 first and reads /sys/block only when that yields
 * nothing). Each new disk is then probed by addVolumesOfDisk: a boot sector at offset 0 makes the
 * whole disk one volume; otherwise each partition-table entry is probed. Volumes take letters
 * upward from C to Z. The query functions and openDevicePath resolve "\\.\PhysicalDriveN" and
 * "\\.\X:" through instance(), so they see only what has been attached.
 */
#include "platform/drive_catalogue.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <utility>
#include <vector>

#include "platform/byte_source.h"
#include "platform/device_file.h"
#include "platform/error.h"
#include "platform/exfat_facts.h"
#include "platform/partition_table.h"
#include "platform/udisks.h"

namespace platform {

namespace {

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Z';

// Fake CHS geometry of 255 heads and 63 sectors per track, as BIOSes and Windows report for large
// disks. The engine takes a disk's length from its real byte length, never from this product.
DiskGeometry geometryFor(std::uint64_t byteLength, std::uint32_t sectorSize, std::uint32_t mediaType) {
    DiskGeometry geometry;
    geometry.bytesPerSector = sectorSize;
    geometry.tracksPerCylinder = 255;
    geometry.sectorsPerTrack = 63;
    // Integer division throughout; for example, a 500,107,862,016-byte disk with 512-byte sectors
    // has 976,773,168 sectors, and dividing by 16,065 gives 60,801 cylinders. Any disk under
    // 16,065 sectors gets 0 cylinders.
    geometry.cylinders = byteLength / sectorSize / (255 * 63);
    geometry.mediaType = mediaType;
    return geometry;
}

// When the file is missing, getline leaves the string empty, so callers see "" and not an error.
std::string readSysfsLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) {
        line.pop_back();
    }
    return line;
}

// Decodes the boot sector at offset of a volume that may hold up to length bytes there (0: to the
// device's end); the volume's extent is cut to what the device really holds.
std::optional<BootSectorFacts> probeBootSector(DeviceFile& device, std::uint64_t offset,
                                               std::uint64_t length = 0) {
    std::vector<std::uint8_t> sector(4096);
    std::uint64_t available = device.length() > offset ? device.length() - offset : 0;
    if (length != 0) {
        available = std::min(available, length);
    }
    if (available < 512) {
        return std::nullopt;
    }
    // Reads 4096 bytes when at least that much is available, otherwise only 512. For example,
    // 2,000 available bytes gives a 512-byte read.
    const std::size_t size = available < sector.size() ? 512 : sector.size();
    if (!device.readAt(offset, sector.data(), size)) {
        return std::nullopt;
    }
    // Shrinks the buffer so the decoders never see bytes that were not read.
    sector.resize(size);
    // exFAT is recognised by its whole boot region, or by the backup region when the first is damaged.
    if (!looksLikeExfat(sector)) {
        // available, already clamped to both the caller's length and the device, becomes the
        // extent the decoder may claim.
        if (auto facts = decodeBootSector(sector, available)) {
            return facts;
        }
    }
    // Reached both for exFAT and for a sector no other decoder accepts; probeExfatVolume gets the
    // device, so it can also try the backup region.
    return probeExfatVolume(device, offset);
}

}  // namespace

// Function-local static, so it is built on first use and shared by every caller, including
// physicalDiskOf and openDevicePath.
DriveCatalogue& DriveCatalogue::instance() {
    static DriveCatalogue catalogue;
    return catalogue;
}

// Disk numbers come from m_disks.size(), so disks attached after this start again at 0.
void DriveCatalogue::clear() {
    m_disks.clear();
    m_volumes.clear();
    m_sources.clear();
    m_unreadable.clear();
}

const PhysicalDisk* DriveCatalogue::disk(int number) const {
    for (const auto& d : m_disks) {
        if (d.number == number) {
            return &d;
        }
    }
    return nullptr;
}

// The lookup ignores case, so 'c' finds volume C.
const Volume* DriveCatalogue::volume(char letter) const {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
    for (const auto& v : m_volumes) {
        if (v.letter == upper) {
            return &v;
        }
    }
    return nullptr;
}

// Takes one past the highest letter in use, not the first gap. With C and E taken it returns F,
// not D. Past Z it returns 0, which callers treat as "no letter left".
char DriveCatalogue::nextLetter() const {
    char letter = kFirstLetter;
    for (const auto& v : m_volumes) {
        if (v.letter >= letter) {
            letter = static_cast<char>(v.letter + 1);
        }
    }
    return letter <= kLastLetter ? letter : 0;
}

bool DriveCatalogue::attachDisk(const std::string& path) {
    auto device = DeviceFile::open(path);
    if (!device) {
        return false;
    }
    PhysicalDisk disk;
    // The number equals the disk's index, which disk() searches by.
    disk.number = static_cast<int>(m_disks.size());
    disk.sourcePath = path;
    disk.byteLength = device->length();
    // Image files are always treated as 512-byte-sector disks.
    disk.sectorSize = 512;
    disk.model = std::filesystem::path(path).filename().string();
    if (device->sourceKind() != SourceKind::kRaw) {
        disk.model += std::string(" (") + sourceKindName(device->sourceKind()) + ")";
    }
    disk.geometry = geometryFor(disk.byteLength, disk.sectorSize, kMediaFixed);
    m_disks.push_back(disk);
    // Keeping the shared source here keeps a container open after device is destroyed on return.
    m_sources.push_back(device->source());
    // Returns true even when no volume is found; an image with no recognisable file system is
    // still a disk.
    addVolumesOfDisk(m_disks.back(), false);
    return true;
}

bool DriveCatalogue::attachVolume(const std::string& path) {
    auto device = DeviceFile::open(path);
    if (!device) {
        return false;
    }
    // The whole file is read as one volume, starting at offset 0 with no partition table.
    const auto facts = probeBootSector(*device, 0);
    if (!facts) {
        setLastError(EINVAL);
        return false;
    }
    // The letter is taken only after the probe succeeds, so a rejected file uses none.
    const char letter = nextLetter();
    if (letter == 0) {
        setLastError(ENOSPC);
        return false;
    }
    Volume volume;
    volume.letter = letter;
    volume.sourcePath = path;
    volume.length = device->length();
    volume.partitionType = matchingPartitionType(facts->kind);
    volume.facts = *facts;
    m_volumes.push_back(volume);
    m_sources.push_back(device->source());
    return true;
}

// Opens the source again by path. It returns false only when that open fails, leaving lastError()
// from DeviceFile::open for addHostDisk to inspect. Partitions that do not probe are skipped
// silently.
bool DriveCatalogue::addVolumesOfDisk(const PhysicalDisk& disk, bool removable) {
    auto device = DeviceFile::open(disk.sourcePath);
    if (!device) {
        return false;
    }
    auto addVolume = [&](std::uint64_t offset, std::uint64_t length, std::uint8_t type) {
        const auto facts = probeBootSector(*device, offset, length);
        const char letter = nextLetter();
        // A partition without a recognised boot sector, or arriving after Z is used, is skipped;
        // the loop still goes on to later partitions.
        if (!facts || letter == 0) {
            return;
        }
        Volume volume;
        volume.letter = letter;
        volume.sourcePath = disk.sourcePath;
        volume.offset = offset;
        volume.length = length;
        volume.diskNumber = disk.number;
        // A nonzero type from the partition table is kept as is; zero falls back to the type that
        // matches the detected file system.
        volume.partitionType = type != 0 ? type : matchingPartitionType(facts->kind);
        volume.removable = removable;
        volume.facts = *facts;
        m_volumes.push_back(volume);
    };

    // A disk whose first sector is itself a boot sector has no partition table (USB sticks, cards).
    if (probeBootSector(*device, 0)) {
        // Records the catalogue's byte length for the disk; the probe itself was clamped to what
        // the device really holds.
        addVolume(0, disk.byteLength, 0);
        return true;
    }
    const PartitionTable table = readPartitionTable(*device, disk.sectorSize);
    for (const auto& partition : table.partitions) {
        addVolume(partition.firstByte, partition.byteLength, partition.mbrType);
    }
    return true;
}

void DriveCatalogue::addHostDisk(PhysicalDisk disk, bool removable) {
    // Disks are identified by source path, so reporting the same device twice adds nothing.
    const auto known = std::find_if(m_disks.begin(), m_disks.end(), [&](const PhysicalDisk& listed) {
        return listed.sourcePath == disk.sourcePath;
    });
    if (known != m_disks.end()) {
        // Told of once; read now if permission came since (udisks2 is asked again for a device that
        // left and came back).
        if (known->unreadable && addVolumesOfDisk(*known, removable)) {
            known->unreadable = false;
        }
        return;
    }
    disk.number = static_cast<int>(m_disks.size());
    disk.geometry = geometryFor(disk.byteLength, disk.sectorSize, removable ? kMediaRemovable : kMediaFixed);
    m_disks.push_back(std::move(disk));
    // Only a missing permission is worth telling the user (run as administrator); a drive that fails
    // for other reasons is simply left without volumes, as before.
    if (!addVolumesOfDisk(m_disks.back(), removable) && lastError() == EACCES) {
        m_disks.back().unreadable = true;
        m_unreadable.push_back(m_disks.back().sourcePath);
    }
}

std::vector<std::string> DriveCatalogue::takeUnreadableDevices() {
    // Hands out the list and empties it, so each failure is reported once.
    return std::exchange(m_unreadable, {});
}

namespace {

// The kernel's logical sector size of a block device; 512 when it is not one (or not told).
std::uint32_t logicalSectorSize(const std::string& kernelName) {
    // An empty or non-numeric sysfs value parses to 0 and falls back to 512. So does anything
    // outside 512 to 65536.
    const unsigned long logical = std::strtoul(
        readSysfsLine(std::filesystem::path("/sys/block") / kernelName / "queue/logical_block_size").c_str(),
        nullptr, 10);
    return logical >= 512 && logical <= 65536 ? static_cast<std::uint32_t>(logical) : 512;
}

// "SanDisk Ultra": the vendor in front of the model, unless the model names it already.
std::string modelText(const std::string& vendor, const std::string& model) {
    // For example, vendor "SanDisk" with model "Ultra" gives "SanDisk Ultra", model "SanDisk
    // Ultra" stays unchanged, and an empty model gives "SanDisk".
    if (vendor.empty() || model.starts_with(vendor)) {
        return model;
    }
    return model.empty() ? vendor : vendor + " " + model;
}

}  // namespace

void DriveCatalogue::attachHostDevices() {
    if (const auto disks = udisksListDisks()) {
        for (const UdisksDisk& found : *disks) {
            const std::string name = std::filesystem::path(found.device).filename().string();
            // Only ram and zram are skipped on this path; loop devices reported by udisks2 are
            // kept.
            if (name.starts_with("ram") || name.starts_with("zram")) {
                continue;
            }
            PhysicalDisk disk;
            disk.sourcePath = found.device;
            disk.byteLength = found.size;
            disk.sectorSize = logicalSectorSize(name);
            disk.model = modelText(found.vendor, found.model);
            if (disk.model.empty()) {
                disk.model = name;
            }
            disk.vendor = found.vendor;
            disk.connectionBus = found.connectionBus;
            disk.media = found.media;
            for (const UdisksPartition& partition : found.partitions) {
                disk.partitions.push_back({partition.device, partition.offset, partition.size,
                                           partition.fileSystem, partition.label, partition.mountPoints});
            }
            addHostDisk(std::move(disk), found.removable);
        }
        // The /sys/block scan below runs only when udisksListDisks yields no value.
        return;
    }
    namespace fs = std::filesystem;
    // The error_code overload means a missing /sys/block gives an empty list instead of throwing.
    std::error_code error;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator("/sys/block", error)) {
        entries.push_back(entry.path());
    }
    // Sorting makes disk numbers follow device-name order, so sda gets a lower number than sdb.
    std::sort(entries.begin(), entries.end());
    for (const auto& sys : entries) {
        const std::string name = sys.filename().string();
        if (name.starts_with("ram") || name.starts_with("zram") || name.starts_with("loop")) {
            continue;
        }
        const std::string devicePath = "/dev/" + name;
        // The sysfs size counts 512-byte units whatever the logical sector size is. For example,
        // 1,000,000 units is 512,000,000 bytes even on a 4096-byte-sector disk.
        const std::uint64_t sectors512 = std::strtoull(readSysfsLine(sys / "size").c_str(), nullptr, 10);
        if (sectors512 == 0) {
            continue;
        }
        PhysicalDisk disk;
        disk.sourcePath = devicePath;
        disk.byteLength = sectors512 * 512;
        disk.sectorSize = logicalSectorSize(name);
        disk.model = readSysfsLine(sys / "device/model");
        if (disk.model.empty()) {
            disk.model = name;
        }
        addHostDisk(std::move(disk), readSysfsLine(sys / "removable") == "1");
    }
}

// Accepts "C:", "c:", "C:\" and "C:/", and returns the letter in upper case; anything else gives
// 0.
char driveLetterOf(const std::string& name) {
    if (name.size() < 2 || name.size() > 3 || name[1] != ':' ||
        !std::isalpha(static_cast<unsigned char>(name[0]))) {
        return 0;
    }
    if (name.size() == 3 && name[2] != '\\' && name[2] != '/') {
        return 0;
    }
    return static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
}

namespace {
const std::string kDevicePrefix = "\\\\.\\";

// The catalogue's disk behind "\\.\PhysicalDriveN"; nullptr (lastError() ENOENT) when there is none.
const PhysicalDisk* physicalDiskOf(const std::string& devicePath) {
    static const std::string kPhysical = kDevicePrefix + "PhysicalDrive";
    if (devicePath.starts_with(kPhysical)) {
        const std::string digits = devicePath.substr(kPhysical.size());
        // One to three decimal digits only. "PhysicalDrive007" finds disk 7, while "PhysicalDrive"
        // or "PhysicalDrive1a" ends in ENOENT.
        const bool numeric = !digits.empty() && digits.size() <= 3 &&
                             digits.find_first_not_of("0123456789") == std::string::npos;
        if (const PhysicalDisk* disk =
                numeric ? DriveCatalogue::instance().disk(std::atoi(digits.c_str())) : nullptr) {
            return disk;
        }
    }
    setLastError(ENOENT);
    return nullptr;
}
}  // namespace

// out is written only when the disk exists; on failure it is left untouched and lastError() is
// ENOENT.
bool queryDiskGeometry(const std::string& devicePath, DiskGeometry* out) {
    const PhysicalDisk* disk = physicalDiskOf(devicePath);
    if (disk != nullptr) {
        *out = disk->geometry;
    }
    return disk != nullptr;
}

bool queryDiskModel(const std::string& devicePath, std::string* out) {
    const PhysicalDisk* disk = physicalDiskOf(devicePath);
    if (disk != nullptr) {
        *out = disk->model;
    }
    return disk != nullptr;
}

bool queryDiskLength(const std::string& devicePath, std::uint64_t* bytes) {
    const PhysicalDisk* disk = physicalDiskOf(devicePath);
    if (disk != nullptr) {
        *bytes = disk->byteLength;
    }
    return disk != nullptr;
}

std::unique_ptr<DeviceFile> openDevicePath(const std::string& devicePath) {
    if (devicePath.starts_with(kDevicePrefix)) {
        const std::string name = devicePath.substr(kDevicePrefix.size());
        if (name.starts_with("PhysicalDrive")) {
            if (const PhysicalDisk* disk = physicalDiskOf(devicePath)) {
                // The window is capped at the catalogue's byte length; DeviceFile::open trims it
                // further to what the source holds.
                return DeviceFile::open(disk->sourcePath, 0, disk->byteLength);
            }
            return nullptr;
        }
        // Only the bare two-character form "X:" is tried here, so "\\.\C:\" falls through to
        // ENOENT.
        if (name.size() == 2) {
            const DriveCatalogue& catalogue = DriveCatalogue::instance();
            if (const Volume* volume = catalogue.volume(driveLetterOf(name))) {
                return DeviceFile::open(volume->sourcePath, volume->offset, volume->length);
            }
        }
    }
    // Also reached for an unknown letter. driveLetterOf's 0 matches no volume, because assigned
    // letters are never 0.
    setLastError(ENOENT);
    return nullptr;
}

}  // namespace platform
