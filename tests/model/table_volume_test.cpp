// The model reads a disk only through the TableVolume its table holds: an NTFS file's recovery chance
// and time are asked of it on first display, and dropping the table closes it. A recording volume
// stands in for a scanned one, so no reader is involved.

#include "engine/model/table_volume.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/model/entry_text.h"
#include "engine/model/file_table.h"
#include "engine/model/sort_children.h"

namespace {

constexpr DeviceHandle kDevice = 3;

struct VolumeLog {
    int ratings = 0;
    int timeReads = 0;
    bool closed = false;
};

class RecordingVolume : public TableVolume {
public:
    explicit RecordingVolume(VolumeLog& log) : TableVolume(kSourceNtfs, kDevice), m_log(log) {}
    ~RecordingVolume() override { m_log.closed = true; }
    std::uint8_t RateEntry(FileEntry& entry) override {
        ++m_log.ratings;
        entry.rating = kChancePoor;
        return entry.rating;
    }
    std::optional<std::int64_t> ReadModifiedTime(const FileEntry&) override {
        ++m_log.timeReads;
        return 1700000000;  // 14 November 2023, 22:13:20 UTC
    }

private:
    VolumeLog& m_log;
};

FileEntry& addNtfsFile(FileTable& table, std::uint64_t id, DeviceHandle device) {
    FileEntry entry;
    entry.id = id;
    entry.parentId = kRootId;
    entry.name = "gone" + std::to_string(id) + ".txt";
    entry.isDeleted = true;
    entry.source = kSourceNtfs;
    entry.device = device;
    table.Lookup(kRootId).children.push_back(id);
    return table.Insert(std::move(entry));
}

TEST(TableVolume, FirstDisplayReadsThroughTheTablesVolumeAndDroppingTheTableClosesIt) {
    VolumeLog log;
    auto table = std::make_unique<FileTable>();
    table->AdoptVolume(std::make_unique<RecordingVolume>(log));
    FileEntry& first = addNtfsFile(*table, 30, kDevice);
    FileEntry& second = addNtfsFile(*table, 31, kDevice);
    FileEntry& otherVolume = addNtfsFile(*table, 32, kDevice + 1);

    EXPECT_EQ(RatingText(first), "不良");
    EXPECT_EQ(RatingText(first), "不良");
    EXPECT_EQ(log.ratings, 1) << "the rating is stored on first display";
    EXPECT_TRUE(ModifiedTime(first).has_value());
    EXPECT_EQ(log.timeReads, 1);

    // Sorting by recovery chance rates what is not yet rated, through the same volume.
    EXPECT_TRUE(SortChildren(*table, table->Lookup(kRootId), kSortStatus, true, true));
    EXPECT_EQ(second.rating, kChancePoor);
    EXPECT_EQ(log.ratings, 2);

    // An entry of a volume no table holds cannot be read: no time, and unrecoverable.
    EXPECT_EQ(otherVolume.rating, kChanceUnrecoverable);
    EXPECT_FALSE(ModifiedTime(otherVolume).has_value());

    FileEntry kept = first;
    kept.rating = kChanceUnrated;
    table.reset();
    EXPECT_TRUE(log.closed);
    EXPECT_EQ(VolumeOf(kept), nullptr);
    EXPECT_EQ(RatingText(kept), "不可恢复");
    EXPECT_EQ(log.ratings, 2);
}

}  // namespace
