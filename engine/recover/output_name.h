#pragma once
// The name a recovered entry is written under. Names come from a hostile disk: whatever they hold,
// the result is one plain file name inside the destination folder.

#include <string>

#include "engine/model/file_entry.h"

// Replaces path separators, control characters and the characters Windows forbids in names with
// "_"; the lost first character of a deleted FAT 8.3 name ("?") becomes "_"; "", "." and ".." become
// "_" forms; trailing dots and blanks go, as on Windows; over-long names are cut (at a character
// boundary, keeping the extension).
[[nodiscard]] std::string OutputName(const FileEntry& entry);
