#include "engine/scan/scanned_volume.h"

#include "engine/content/live_files.h"
#include "engine/content/rating.h"
#include "engine/device/raw_device.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/fat/fat_volume.h"
#include "engine/ntfs/ntfs_volume.h"

namespace {

// FAT entries are rated when the scan finds them, and carry their time in their DOS fields.
class OpenedFat final : public ScannedVolume {
public:
    explicit OpenedFat(DeviceHandle device) : ScannedVolume(kSourceFat, device) {}
    ~OpenedFat() override { (void)FAT_CloseDevice(device()); }
    std::uint8_t RateEntry(FileEntry& entry) override { return entry.rating; }
    std::optional<std::int64_t> ReadModifiedTime(const FileEntry&) override { return std::nullopt; }
};

// NTFS records leave the rating and the time to their first display: both are read from the record.
class OpenedNtfs final : public ScannedVolume {
public:
    explicit OpenedNtfs(DeviceHandle device) : ScannedVolume(kSourceNtfs, device) {}
    ~OpenedNtfs() override { (void)CloseMFT(device()); }
    std::uint8_t RateEntry(FileEntry& entry) override { return RateNtfsEntry(entry); }
    std::optional<std::int64_t> ReadModifiedTime(const FileEntry& entry) override {
        return NtfsModifiedTime(entry);
    }
};

// exFAT entries are rated by the allocation bitmap when the scan finds them (unrated when it is lost).
class OpenedExfat final : public ScannedVolume {
public:
    explicit OpenedExfat(DeviceHandle device) : ScannedVolume(kSourceExfat, device) {}
    ~OpenedExfat() override { (void)EXFAT_CloseDevice(device()); }
    std::uint8_t RateEntry(FileEntry& entry) override { return entry.rating; }
    std::optional<std::int64_t> ReadModifiedTime(const FileEntry&) override { return std::nullopt; }
};

// A physical disk holds only deep-scan results, rated by their filters and timed by the scan.
class OpenedDisk final : public ScannedVolume {
public:
    explicit OpenedDisk(DeviceHandle device) : ScannedVolume(kSourcePhysical, device) {}
    ~OpenedDisk() override { (void)RAW_CloseDevice(device()); }
    std::uint8_t RateEntry(FileEntry& entry) override { return entry.rating; }
    std::optional<std::int64_t> ReadModifiedTime(const FileEntry&) override { return std::nullopt; }
};

}  // namespace

ScannedVolume::ScannedVolume(std::uint8_t source, DeviceHandle device) : TableVolume(source, device) {}

ScannedVolume::~ScannedVolume() {
    dropLiveFiles();
}

LiveVolume* ScannedVolume::LiveFiles(char driveLetter) {
    if (m_liveFiles && m_liveLetter == driveLetter) {
        return m_liveFiles.get();
    }
    dropLiveFiles();
    m_liveFiles = OpenLiveVolume(driveLetter);
    if (m_liveFiles) {
        m_liveLetter = driveLetter;
        RegisterLiveVolume(driveLetter, m_liveFiles.get());
    }
    return m_liveFiles.get();
}

void ScannedVolume::dropLiveFiles() {
    if (m_liveFiles) {
        WithdrawLiveVolume(m_liveLetter, m_liveFiles.get());
        m_liveFiles.reset();
    }
    m_liveLetter = 0;
}

std::unique_ptr<ScannedVolume> OpenedVolume(std::uint8_t source, DeviceHandle device) {
    switch (source) {
        case kSourceFat:
            return std::make_unique<OpenedFat>(device);
        case kSourceNtfs:
            return std::make_unique<OpenedNtfs>(device);
        case kSourceExfat:
            return std::make_unique<OpenedExfat>(device);
        case kSourcePhysical:
            return std::make_unique<OpenedDisk>(device);
        default:
            return nullptr;
    }
}

ScannedVolume* ScannedVolumeOf(FileTable& table) {
    return dynamic_cast<ScannedVolume*>(table.Volume());
}
