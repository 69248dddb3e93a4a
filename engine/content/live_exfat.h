#pragma once
// Live files of an exFAT volume, found by walking its directories from the root (sets in use only).

#include <memory>

#include "engine/content/live_files.h"

[[nodiscard]] std::unique_ptr<LiveVolume> OpenExfatLiveVolume(char driveLetter);
