#pragma once
// The "NTFS" trace logger, shared by the reader's sources.

#include "engine/device/trace.h"

inline Logger* ntfsLog() {
    static Logger* logger = GetLogger("NTFS");
    return logger;
}
