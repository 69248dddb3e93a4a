#pragma once
// Live files of an NTFS volume, found through a name index (parent record → named children) built
// once per volume by one pass over the MFT, so that each lookup costs no further pass.

#include <memory>

#include "engine/content/live_files.h"

[[nodiscard]] std::unique_ptr<LiveVolume> OpenNtfsLiveVolume(char driveLetter);
