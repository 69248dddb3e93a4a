#pragma once
// Live files on a scanned volume: the recycle bin's index files and the files it holds are ordinary,
// existing files, read here through the engine's own readers (the volume is usually an unmounted
// image with no operating-system path).

#include <cstdint>
#include <functional>
#include <span>
#include <string>

// Reads the live file at path ("c:\Recycled\Dc1.txt"; the drive letter is ignored in favour of
// driveLetter) and hands its bytes to sink in order. False when the file cannot be found or read, or
// the sink refuses (returns false).
bool ReadLiveFile(char driveLetter, const std::string& path,
                  const std::function<bool(std::span<const std::uint8_t>)>& sink);
