#pragma once
// Live files on a scanned volume: the recycle bin's index files and the files it holds are ordinary,
// existing files. The volume is usually an unmounted image with no operating-system path, so the
// engine reads them through its own FAT, NTFS and exFAT readers, read-only.
//
// Paths are Windows paths of the volume ("c:\Recycled\INFO2"; the drive part is ignored, "/" also
// separates); names compare without regard to ASCII case, as Windows compares them.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/model/file_entry.h"

struct LiveItem {
    std::string name;
    bool isFolder = false;
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // last write, seconds since the epoch (UTC)
};

// One volume's live files. Owns an open handle of the volume's reader for its lifetime.
class LiveVolume {
public:
    virtual ~LiveVolume() = default;
    [[nodiscard]] virtual std::optional<LiveItem> stat(const std::string& path) = 0;
    // The items of a folder ("." and ".." are never listed); false when it is not a folder.
    [[nodiscard]] virtual bool list(const std::string& folder, std::vector<LiveItem>& items) = 0;
    // Hands the file's bytes to sink in order; false when it cannot be found or read, or the sink
    // refuses.
    [[nodiscard]] virtual bool read(const std::string& path,
                                    const std::function<bool(std::span<const std::uint8_t>)>& sink) = 0;
};

// The live files of drive letter's volume (FAT, NTFS or exFAT), or nullptr when it cannot be opened.
[[nodiscard]] std::unique_ptr<LiveVolume> OpenLiveVolume(char driveLetter);

// The live volume a scanned drive's table keeps open (ScannedVolume::LiveFiles) is registered under its
// drive letter while the table lives, so the readers below reuse it and its name index instead of
// opening the volume again for every file. Withdraw only removes the registration it names.
void RegisterLiveVolume(char driveLetter, LiveVolume* volume);
void WithdrawLiveVolume(char driveLetter, LiveVolume* volume);

// Reads one live file of a drive: the recovery writer's copy of a recycle-bin entry, the viewer's
// block, the content search. Uses the drive table's live volume when one is registered, else opens
// the volume for this one call.
bool ReadLiveFile(char driveLetter, const std::string& path,
                  const std::function<bool(std::span<const std::uint8_t>)>& sink);

// A Windows path's components without the drive: "c:\A\b.txt" → {"A", "b.txt"}.
[[nodiscard]] std::vector<std::string> SplitVolumePath(const std::string& path);
