/*
 * Sums only the folder's direct children, reading each child's flags and size from the table.
 */
#include "engine/inspect/folder_counts.h"

FolderCounts CountFolder(const FileTable& table, const FileEntry& folder, bool countEmptyFolders) {
    FolderCounts counts;
    for (const std::uint64_t id : folder.children) {
        const FileEntry* child = table.Find(id);
        // Ids the table cannot resolve are skipped, and so is the root entry if it is listed as a
        // child.
        if (child == nullptr || id == kRootId) {
            continue;
        }
        if (child->isFolder) {
            if (child->isEmpty && !countEmptyFolders) {
                continue;
            }
            ++counts.folders;
            counts.deletedFolders += child->isDeleted ? 1 : 0;
        } else {
            ++counts.files;
            counts.deletedFiles += child->isDeleted ? 1 : 0;
            counts.fileBytes += child->size;
        }
    }
    return counts;
}
