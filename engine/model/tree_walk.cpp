/*
 * Walks a table's tree depth-first with an explicit stack, and resolves a slash-separated path to
 * an entry by matching one component at a time against a folder's children. Both skip child ids
 * equal to kRootId and ids the table cannot find. The walk also keeps a set of visited ids, so an
 * entry linked under two folders, or a folder cycle, yields each entry only once.
 */
#include "engine/model/tree_walk.h"

#include <unordered_set>
#include <vector>

void forEachEntry(FileTable& table, const std::function<void(const std::string& path, FileEntry& entry)>& visit) {
    struct Frame {
        std::uint64_t id;
        std::string path;
    };
    // Marking the root as visited and skipping kRootId in children keeps a folder that lists the
    // root from restarting the walk.
    std::unordered_set<std::uint64_t> visited{kRootId};
    std::vector<Frame> stack;
    auto pushChildren = [&](const FileEntry& folder, const std::string& path) {
        // Reverse order on the stack gives children order on output.
        for (auto it = folder.children.rbegin(); it != folder.children.rend(); ++it) {
            if (*it != kRootId && table.Find(*it) != nullptr) {
                stack.push_back({*it, path});
            }
        }
    };
    if (FileEntry* root = table.Find(kRootId)) {
        pushChildren(*root, "");
    }
    while (!stack.empty()) {
        Frame frame = std::move(stack.back());
        stack.pop_back();
        // Duplicates are dropped when popped, not when pushed, so an entry linked twice is visited
        // at whichever link the stack pops first.
        if (!visited.insert(frame.id).second) {
            continue;
        }
        FileEntry& entry = *table.Find(frame.id);
        // The root's children get an empty parent path, so paths begin with "/": "/Docs", then
        // "/Docs/a.txt".
        const std::string path = frame.path + "/" + entry.name;
        visit(path, entry);
        if (entry.isFolder) {
            pushChildren(entry, path);
        }
    }
}

FileEntry* findEntryByPath(FileTable& table, const std::string& path) {
    FileEntry* current = table.Find(kRootId);
    std::size_t start = 0;
    while (current != nullptr && start < path.size()) {
        const auto end = path.find_first_of("/\\", start);
        const std::string component = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? path.size() : end + 1;
        // Empty components from leading, doubled or trailing separators are skipped, so "" and "/"
        // give the root and "//Docs\a.txt" finds the same entry as "/Docs/a.txt".
        if (component.empty()) {
            continue;
        }
        FileEntry* next = nullptr;
        for (std::uint64_t childId : current->children) {
            FileEntry* child = childId != kRootId ? table.Find(childId) : nullptr;
            // Names match exactly, with case. When two children share a name, the first in
            // children order wins.
            if (child != nullptr && child->name == component) {
                next = child;
                break;
            }
        }
        // No match sets current to null, which ends the loop and returns nullptr.
        current = next;
    }
    return current;
}

