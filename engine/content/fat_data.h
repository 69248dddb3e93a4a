#pragma once
// The clusters a FAT entry's data is read from, as the recovery writer, the cluster view and the
// picture preview read them. A deleted file found through its directory entry has lost its chain: its
// run is chosen by ChooseDeletedFileRuns (consecutive clusters from its first, or those that skip
// clusters in use). A deep-scan result is consecutive clusters of its size, or a joined carved file's
// runs.

#include <cstdint>

#include "engine/content/deleted_runs.h"
#include "engine/model/file_entry.h"

// The runs of the entry's ceil(size / cluster size) clusters. A file over the longest chain the reader
// follows (100,000 clusters), or on a volume that is closed, gets its consecutive run unasked.
[[nodiscard]] DeletedFileRuns FatFileRuns(const FileEntry& entry);
