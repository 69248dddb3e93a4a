#pragma once
// What a folder of the found files holds, as the preview pane sums it up: its files and sub-folders,
// how many of each are deleted, and the bytes of its files. Only the folder's own children count.

#include <cstdint>

#include "engine/model/file_table.h"

struct FolderCounts {
    std::uint64_t files = 0;
    std::uint64_t deletedFiles = 0;
    std::uint64_t folders = 0;
    std::uint64_t deletedFolders = 0;
    std::uint64_t fileBytes = 0;  // the sizes of its files added up
};

// The children of folder in table, as the file list shows them: never the volume's own root entry,
// and folders whose isEmpty is set only when countEmptyFolders is on.
[[nodiscard]] FolderCounts CountFolder(const FileTable& table, const FileEntry& folder,
                                       bool countEmptyFolders);
