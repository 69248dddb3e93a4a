#pragma once
// The volume or disk a scan opened, as its table keeps it (the model's TableVolume): one kind per file
// system, closed with the reader that opened it. It also keeps the drive's live files once the
// recycle-bin scan has opened them, so that the recovery writer, the viewer and the search reuse them
// and their name index (ReadLiveFile) until the table goes.

#include <cstdint>
#include <memory>

#include "engine/model/file_table.h"
#include "engine/model/table_volume.h"

class LiveVolume;

class ScannedVolume : public TableVolume {
public:
    ~ScannedVolume() override;

    // The drive's live files, opened on first use and kept open (with whatever index they build)
    // until the table is dropped; ReadLiveFile finds them by drive letter meanwhile. nullptr when the
    // drive's volume cannot be opened.
    [[nodiscard]] LiveVolume* LiveFiles(char driveLetter);

protected:
    ScannedVolume(std::uint8_t source, DeviceHandle device);

private:
    void dropLiveFiles();

    std::unique_ptr<LiveVolume> m_liveFiles;
    char m_liveLetter = 0;
};

// The table volume of a device the scan opened with the reader that source names (kSourceFat,
// kSourceNtfs, kSourceExfat volume or kSourcePhysical disk); destroying it closes the device.
[[nodiscard]] std::unique_ptr<ScannedVolume> OpenedVolume(std::uint8_t source, DeviceHandle device);

// The scanned volume a table filled by a scan holds; nullptr for a table made otherwise.
[[nodiscard]] ScannedVolume* ScannedVolumeOf(FileTable& table);
