#pragma once
// The times a recovered file or folder is given: the modification and access times its entry shows,
// read from where the file system kept them (a FAT directory entry's DOS date and time, an NTFS file's
// standard information, an exFAT entry set's timestamps). Deep-scan results and the folders of their
// types have no such times: they keep the time they are written.

#include "engine/model/file_entry.h"
#include "platform/output_file.h"

[[nodiscard]] platform::FileTimes RecoveredTimes(const FileEntry& entry);
