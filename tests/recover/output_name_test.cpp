// Output names: whatever a hostile disk holds, one plain name inside the destination.

#include "engine/recover/output_name.h"

#include <gtest/gtest.h>

#include "engine/recover/recovery_writer.h"

TEST(OutputName, NamesFromDiskStayInsideTheDestination) {
    struct Row {
        const char* name;
        std::uint8_t source;
        const char* expected;
    };
    const Row rows[] = {
        {"photo.jpg", kSourceNtfs, "photo.jpg"},
        {"?ONE1.BIN", kSourceFat, "_ONE1.BIN"},
        {"?ONE1.BIN", kSourceNtfs, "_ONE1.BIN"},  // "?" cannot stand in a Windows name either
        {"..\\..\\evil", kSourceFat, ".._.._evil"},
        {"../../evil", kSourceNtfs, ".._.._evil"},
        {"a/b", kSourceNtfs, "a_b"},
        {"..", kSourceNtfs, "__"},
        {"README.", kSourceFat, "README"},
        {"name. . ", kSourceNtfs, "name"},
        {".", kSourceNtfs, "_"},
        {"...", kSourceFat, "___"},  // trailing dots go first: never "." or ".."
        {".. ", kSourceNtfs, "___"},
        {". .", kSourceNtfs, "___"},
        {"  ", kSourceNtfs, "__"},
        {"", kSourceNtfs, "_"},
        {"tab\there\x01", kSourceNtfs, "tab_here_"},
        {"C:file<>|\"*", kSourceNtfs, "C_file_____"},
        {"照片.jpg", kSourceFat, "照片.jpg"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileEntry entry;
        entry.name = row.name;
        entry.source = row.source;
        EXPECT_EQ(OutputName(entry), row.expected);
    }
    // A long name is cut at a character boundary and keeps its extension.
    FileEntry longName;
    std::string chinese;
    for (int i = 0; i < 100; ++i) {
        chinese += "照";
    }
    longName.name = chinese + ".jpeg";
    const std::string cut = OutputName(longName);
    EXPECT_LE(cut.size(), 255u);
    EXPECT_TRUE(cut.ends_with("照.jpeg"));
}

TEST(ProgressShift, FitsTheRangeOfTheBar) {
    EXPECT_EQ(ProgressShift(100000), 2u);
    EXPECT_EQ(ProgressShift(32767), 0u);
    EXPECT_EQ(ProgressShift(32768), 1u);
    EXPECT_EQ(ProgressShift(0), 0u);
    EXPECT_EQ(ProgressShift(UINT64_MAX), 49u);
}
