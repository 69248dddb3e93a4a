#pragma once
// The recovery writer's part for exFAT entries: the file's clusters in order (consecutive, or its
// chain), exactly the data length, with the bytes past the valid data length written as zeros.

#include <string>

#include "engine/recover/recovery_writer.h"

namespace platform {
class OutputFile;
}

// Writes entry's data into file (created by the caller) and closes it; on failure or cancel the file is
// discarded and the failure reported like the other writers do (log or message box).
WriteResult WriteExfatFile(RecoveryRun& run, const FileEntry& entry, platform::OutputFile& file,
                           bool keepStructure);
