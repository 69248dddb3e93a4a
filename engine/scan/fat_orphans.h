#pragma once
// Directory blocks of deleted FAT folders that no folder's walk reaches: a folder that grew after
// other files were written has its later clusters elsewhere, and once it is deleted nothing links
// them. The deep scan reads every free cluster anyway; those that hold directory entries are listed
// here, entry by entry, under the "ORPHAN" folder, rated and recovered like any FAT entry.

#include <cstdint>
#include <vector>

#include "engine/model/file_table.h"

class CProgressDlg;

// Lists the entries of every candidate cluster (free clusters whose bytes passed
// FAT_IsDirectoryBlock, in increasing order) that the volume's directory walk does not read, under
// the ORPHAN folder of root. Nothing is read when there are no candidates.
void ListOrphanDirectoryBlocks(CProgressDlg& progress, FileTable& table, FileEntry& root, std::uint64_t& nextId,
                               const std::vector<std::uint64_t>& candidates);
