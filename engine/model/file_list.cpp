/*
 * Maps drive keys to the scan tables CFileList owns. It resolves a Windows path's folder part in a
 * table by walking children from the root, matching each component without regard to case.
 */
#include "engine/model/file_list.h"

#include <cctype>

std::string VolumeKey(char letter) {
    return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))) + ":";
}

std::string PhysicalDiskKey(unsigned diskNumber) { return std::string(1, static_cast<char>(0x7B + diskNumber)) + ":"; }

bool IsPhysicalDiskKey(const std::string& driveKey) {
    // VolumeKey upper-cases its letter, so volume keys start below 0x7B and only physical disk
    // keys pass this test.
    return !driveKey.empty() && static_cast<unsigned char>(driveKey[0]) >= 0x7B;
}

FileTable* CFileList::GetFileTable(const std::string& driveKey) {
    auto found = m_tables.find(driveKey);
    return found != m_tables.end() ? found->second.get() : nullptr;
}

void CFileList::RemoveVolume(const std::string& driveKey) { m_tables.erase(driveKey); }

void CFileList::ClearAll() { m_tables.clear(); }

void CFileList::SetFileTable(const std::string& driveKey, std::unique_ptr<FileTable> table) {
    // Assigning over an existing key destroys the older table, which closes its volume.
    m_tables[driveKey] = std::move(table);
}

bool CFileList::FindFolderByPath(const std::string& windowsPath, FileTable& table, std::uint64_t& id) {
    if (windowsPath.empty()) {
        return false;
    }
    // The folder part: without a drive ("c:") and without the last component (the file name).
    std::string path = windowsPath;
    if (path.size() >= 2 && path[1] == ':') {
        path = path.substr(2);
    }
    const auto lastSeparator = path.find_last_of("/\\");
    // Only the folder part is walked: "\Recycled\x.txt" becomes "\Recycled"; a path without a
    // separator leaves nothing, so the result is the root.
    path = lastSeparator == std::string::npos ? std::string() : path.substr(0, lastSeparator);

    std::uint64_t current = kRootId;
    std::size_t start = 0;
    // Empty components from leading, doubled or trailing separators are skipped; after the last
    // component start goes past the end, which stops the loop.
    while (start <= path.size()) {
        const auto end = path.find_first_of("/\\", start);
        const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? path.size() + 1 : end + 1;
        if (component.empty()) {
            continue;
        }
        const FileEntry* folder = table.Find(current);
        if (folder == nullptr) {
            return false;
        }
        bool found = false;
        for (std::uint64_t childId : folder->children) {
            const FileEntry* child = table.Find(childId);
            // The first child in the children list with that name wins, whatever its kind.
            if (child != nullptr && SameName(child->name, component)) {
                current = childId;
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    id = current;
    return true;
}
