// The file list model: the empty-folder pass, path lookup, deleted sizes and drive keys, on small
// trees built in the test.

#include <gtest/gtest.h>

#include "engine/model/file_list.h"
#include "engine/model/file_table.h"
#include "engine/model/tree_walk.h"

namespace {

// Adds an entry under parent and returns it.
FileEntry& add(FileTable& table, std::uint64_t id, std::uint64_t parent, const std::string& name, bool folder,
               bool deleted, std::uint64_t size = 0) {
    FileEntry entry;
    entry.id = id;
    entry.parentId = parent;
    entry.name = name;
    entry.isFolder = folder;
    entry.isDeleted = deleted;
    entry.size = size;
    table.Lookup(parent).children.push_back(id);
    return table.Insert(std::move(entry));
}

FileTable sampleTree() {
    FileTable table;
    FileEntry root;
    root.id = kRootId;
    root.isFolder = true;
    table.Insert(root);
    add(table, 7, kRootId, "RECYCLED", true, false);
    add(table, 8, kRootId, "Deep", true, false);
    add(table, 9, 8, "A", true, false);
    add(table, 10, 9, "B", true, true);
    add(table, 11, 10, "lost.jpg", false, true, 1000);
    add(table, 12, 10, "Gone", true, true);
    add(table, 13, 12, "inner.txt", false, true, 24);
    add(table, 14, 10, "alive.txt", false, false, 5000);
    add(table, 15, kRootId, "Existing", true, false);
    add(table, 16, 15, "Sub", true, false);
    add(table, 17, 16, "kept.txt", false, false, 9);
    return table;
}

TEST(FileTable, EmptyFolderPass) {
    FileTable table = sampleTree();
    EXPECT_TRUE(MarkEmpty(table.Lookup(kRootId), table));
    // The only deleted file three levels down makes every folder on its way non-empty.
    for (std::uint64_t id : {kRootId, std::uint64_t{8}, std::uint64_t{9}, std::uint64_t{10}, std::uint64_t{12}}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(table.Lookup(id).isEmpty);
    }
    // Folders holding only existing subfolders and files stay empty.
    EXPECT_TRUE(table.Lookup(7).isEmpty);
    EXPECT_TRUE(table.Lookup(15).isEmpty);
    EXPECT_TRUE(table.Lookup(16).isEmpty);

    // A damaged tree that links a folder into its own subtree still ends.
    table.Lookup(12).children.push_back(8);
    table.Lookup(12).children.push_back(kRootId);
    EXPECT_TRUE(MarkEmpty(table.Lookup(kRootId), table));
}

TEST(FileTable, DeletedSizes) {
    FileTable table = sampleTree();
    EXPECT_EQ(DeletedSize(table.Lookup(10), table), 1024u);  // lost.jpg + Gone/inner.txt, not alive.txt
    EXPECT_EQ(DeletedSize(table.Lookup(11), table), 1000u);
    EXPECT_EQ(DeletedSize(table.Lookup(14), table), 0u);
    EXPECT_EQ(DeletedSize(table.Lookup(8), table), 0u);  // a folder that is not deleted counts nothing
}

TEST(FileTable, FindFolderByPath) {
    FileTable table = sampleTree();
    struct Row {
        const char* path;
        bool found;
        std::uint64_t id;
    };
    const Row rows[] = {
        {"c:\\Recycled\\INFO2", true, 7},  // names compare without regard to case
        {"C:\\deep\\a\\B\\photo.jpg", true, 10},
        {"C:/Deep/A/file", true, 9},
        {"c:\\file.txt", true, kRootId},  // no folder part
        {"file.txt", true, kRootId},
        {"c:\\Deep\\Missing\\x", false, 0},
        {"c:\\Deep\\A\\lost.jpg\\x", false, 0},
        {"", false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        std::uint64_t id = 0;
        EXPECT_EQ(CFileList::FindFolderByPath(row.path, table, id), row.found);
        if (row.found) {
            EXPECT_EQ(id, row.id);
        }
    }
}

TEST(FileTable, TreeWalkAndPaths) {
    FileTable table = sampleTree();
    std::vector<std::string> paths;
    forEachEntry(table, [&](const std::string& path, FileEntry&) { paths.push_back(path); });
    EXPECT_EQ(paths, (std::vector<std::string>{"/RECYCLED", "/Deep", "/Deep/A", "/Deep/A/B", "/Deep/A/B/lost.jpg",
                                               "/Deep/A/B/Gone", "/Deep/A/B/Gone/inner.txt", "/Deep/A/B/alive.txt",
                                               "/Existing", "/Existing/Sub", "/Existing/Sub/kept.txt"}));
    EXPECT_EQ(findEntryByPath(table, "/Deep/A/B/Gone/inner.txt")->id, 13u);
    EXPECT_EQ(findEntryByPath(table, "\\Deep\\A")->id, 9u);
    EXPECT_EQ(findEntryByPath(table, "/")->id, kRootId);
    EXPECT_EQ(findEntryByPath(table, "/Deep/nothing"), nullptr);
}

TEST(FileList, DriveKeysAndTables) {
    EXPECT_EQ(PhysicalDiskKey(0), std::string("\x7B:"));
    EXPECT_EQ(PhysicalDiskKey(1), std::string("\x7C:"));
    EXPECT_EQ(VolumeKey('e'), "E:");
    EXPECT_TRUE(IsPhysicalDiskKey(PhysicalDiskKey(0)));
    EXPECT_FALSE(IsPhysicalDiskKey("Z:"));
}

}  // namespace
