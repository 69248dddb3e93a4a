#pragma once
// Live files of a FAT volume, found by walking its directories from the root (existing entries only).

#include <memory>

#include "engine/content/live_files.h"

[[nodiscard]] std::unique_ptr<LiveVolume> OpenFatLiveVolume(char driveLetter);
