#include "engine/scan/live_files.h"

// Finding files by path on FAT and NTFS volumes arrives with the recycle-bin scan; until then no live
// file can be read.
bool ReadLiveFile(char driveLetter, const std::string& path,
                  const std::function<bool(std::span<const std::uint8_t>)>& sink) {
    (void)driveLetter;
    (void)path;
    (void)sink;
    return false;
}
