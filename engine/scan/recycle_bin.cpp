/*
 * Rebuilds recycled files as deleted entries. RecycleBinScan checks the root for bin folders, gets
 * the drive's live reader and hands each bin to ScanInfo2 or scanRecycleBinFolder. Those read
 * index records for each item's former path, find that folder in the tree and call AddLiveFile,
 * which adds the live item and, for a folder, its contents. All new entries take consecutive ids
 * from one counter shared by the whole scan.
 */
#include "engine/scan/recycle_bin.h"

#include <cstdio>
#include <vector>

#include "engine/content/live_files.h"
#include "engine/model/file_list.h"
#include "engine/scan/scanned_volume.h"
#include "platform/le_reader.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

constexpr std::uint32_t kSmallRecord = 280;  // Windows 95/98/Me: ANSI paths
constexpr std::uint32_t kLargeRecord = 800;  // Windows NT to XP: UTF-16 paths as well
constexpr std::uint64_t kInfo2Start = 20;
// INFO2 indexes larger than 64 MiB are not read.
constexpr std::size_t kMaxIndexBytes = 64 << 20;
// Live paths built from INFO2 records are cut to this many bytes, and small records' former paths
// are read from a field of this size.
constexpr std::size_t kMaxPathBytes = 260;
// Folders recycled whole can nest; a hostile volume can nest them without end.
constexpr unsigned kMaxDepth = 256;

// Reads a small live file whole (index files), refusing one larger than limit.
bool readWhole(LiveVolume& volume, const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes) {
    // The sink refuses the chunk that would pass limit: with a 64 KiB limit, a first 40 KiB chunk
    // is taken and a second is refused at 80 KiB.
    bytes.clear();
    return volume.read(path, [&](std::span<const std::uint8_t> chunk) {
        if (bytes.size() + chunk.size() > limit) {
            return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.end());
        return true;
    });
}

// The text before the first zero of a fixed field.
std::string untilZero(std::span<const std::uint8_t> field) {
    std::size_t length = 0;
    while (length < field.size() && field[length] != 0) {
        ++length;
    }
    return platform::oemToUtf8(field.first(length));
}

std::string untilZero16(std::span<const std::uint8_t> field) {
    std::size_t length = 0;
    // Steps by whole UTF-16 code units and stops at a zero unit; a lone trailing byte is dropped.
    while (length + 1 < field.size() && (field[length] != 0 || field[length + 1] != 0)) {
        length += 2;
    }
    return platform::utf16leToUtf8(field.first(length));
}

// The former name (file name and extension) of a former full path.
std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of("\\/");
    // A path that ends in a separator gives an empty name, which addUnderFormerFolder rejects.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Puts a recycled item back under its former folder; an item whose folder is not in the tree is left.
void addUnderFormerFolder(LiveVolume& volume, const std::string& formerPath, const std::string& livePath,
                          FileTable& table, std::uint64_t& counter) {
    std::uint64_t folder = 0;
    const std::string name = nameOf(formerPath);
    if (!name.empty() && CFileList::FindFolderByPath(formerPath, table, folder)) {
        AddLiveFile(volume, table.Lookup(folder), name, livePath, table, counter);
    }
}

void addLiveItem(LiveVolume& volume, FileEntry& parent, const std::string& name, const std::string& path,
                 FileTable& table, std::uint64_t& counter, unsigned depth) {
    const auto item = volume.stat(path);
    if (!item) {
        return;
    }
    FileEntry entry;
    // Ids are taken from counter in creation order.
    entry.id = counter++;
    entry.parentId = parent.id;
    entry.name = name.empty() ? item->name : name;
    entry.isFolder = item->isFolder;
    entry.isDeleted = true;
    entry.size = item->isFolder ? 0 : item->size;
    // Stored as local DOS time, as FAT stores it, so every DOS time in the tree reads the same way.
    if (const auto dos = item->modified ? platform::unixToDosLocal(*item->modified) : std::nullopt) {
        entry.dosDate = dos->date;
        entry.dosTime = dos->time;
    }
    entry.source = kSourceRecycleBin;
    entry.rating = kChanceExcellent;
    entry.livePath = path;
    // The data is read through livePath, so device and firstUnit stay 0.
    entry.device = 0;
    entry.driveLetter = parent.driveLetter;
    entry.firstUnit = 0;
    // added stays valid while the recursion below inserts more entries, since the table's map
    // keeps its nodes in place.
    FileEntry& added = table.Insert(std::move(entry));
    parent.children.push_back(added.id);
    parent.hasSubfolders = true;
    // Folders at kMaxDepth are listed, but their contents are not.
    if (!added.isFolder || depth >= kMaxDepth) {
        return;
    }
    std::vector<LiveItem> items;
    if (volume.list(path, items)) {
        for (const LiveItem& child : items) {
            // Names that start with a dot, including '.' and '..', are skipped; children keep
            // their own names.
            if (!child.name.empty() && child.name[0] != '.') {
                addLiveItem(volume, added, std::string(), path + "\\" + child.name, table, counter, depth + 1);
            }
        }
    }
}

// "$Recycle.Bin\<user>\$Ixxxxxx.ext": version 1 holds the former path in a 520-byte field at 24,
// version 2 its length in characters at 24 and the path from 28. The data is "$Rxxxxxx.ext".
void scanRecycleBinFolder(LiveVolume& volume, const std::string& folder, FileTable& table, std::uint64_t& counter) {
    std::vector<LiveItem> items;
    if (!volume.list(folder, items)) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    for (const LiveItem& item : items) {
        // Only files named $I… that read whole within 64 KiB are taken as index files.
        if (item.isFolder || item.name.size() < 3 || !SameName(item.name.substr(0, 2), "$I") ||
            !readWhole(volume, folder + "\\" + item.name, 64 * 1024, bytes)) {
            continue;
        }
        platform::LeReader r(bytes);
        const std::uint64_t version = r.u64(0);
        std::string former;
        // Version 1 reads at most 520 bytes after offset 24, fewer when the file is shorter.
        // Version 2 reads the stored character count, capped at 32768, times two bytes. Any other
        // version leaves former empty, and the item is skipped.
        if (version == 1) {
            former = untilZero16(r.sub(24, std::min<std::uint64_t>(520, bytes.size() > 24 ? bytes.size() - 24 : 0)));
        } else if (version == 2) {
            const std::uint64_t characters = r.u32(24);
            former = untilZero16(r.sub(28, std::min<std::uint64_t>(characters, 32768) * 2));
        }
        if (!r.ok() || former.empty()) {
            continue;
        }
        addUnderFormerFolder(volume, former, folder + "\\$R" + item.name.substr(2), table, counter);
    }
}

// True when the tree's root holds a folder of that name: the population lists every folder, so a
// volume without recycle-bin folders costs nothing here.
bool rootHasFolder(FileTable& table, const std::string& name) {
    const FileEntry* root = table.Find(kRootId);
    if (root == nullptr) {
        return false;
    }
    for (std::uint64_t id : root->children) {
        const FileEntry* child = table.Find(id);
        // Only live folders directly under the root count.
        if (child != nullptr && child->isFolder && !child->isDeleted && SameName(child->name, name)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool ScanInfo2(LiveVolume& volume, const std::string& recycleFolder, FileTable& table, std::uint64_t& counter) {
    std::vector<std::uint8_t> index;
    if (!readWhole(volume, recycleFolder + "\\INFO2", kMaxIndexBytes, index)) {
        return false;
    }
    platform::LeReader r(index);
    // The record size is at offset 12 of the header, and records start at offset 20.
    const std::uint32_t recordSize = r.u32(12);
    if (!r.ok() || (recordSize != kSmallRecord && recordSize != kLargeRecord)) {
        return false;
    }
    // A truncated last record is not read.
    for (std::uint64_t offset = kInfo2Start; offset + recordSize <= index.size(); offset += recordSize) {
        // With 280-byte records and an 860-byte index, the records at 20, 300 and 580 are read.
        const auto record = r.sub(offset, recordSize);
        platform::LeReader fields(record);
        // Large records hold the UTF-16 path at 0x118; small ones hold only an 8-bit path at 0.
        const std::string former = recordSize == kLargeRecord ? untilZero16(fields.sub(0x118, 520))
                                                              : untilZero(fields.sub(0, kMaxPathBytes));
        const std::uint32_t number = fields.u32(0x104);
        const std::uint32_t drive = fields.u32(0x108);
        const std::string name = nameOf(former);
        const auto dot = name.rfind('.');
        const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
        char current[512];
        // The live name is D, then the drive letter, the record number and the former extension:
        // drive 2, number 5 and report.txt give Dc5.txt. drive % 26 keeps the letter between a and
        // z.
        std::snprintf(current, sizeof current, "%s\\D%c%u%s", recycleFolder.c_str(),
                      static_cast<char>('a' + (drive % 26)), number, extension.c_str());
        // A field out of the record's range makes fields fail, and the record is skipped.
        if (fields.ok()) {
            addUnderFormerFolder(volume, former, std::string(current).substr(0, kMaxPathBytes), table, counter);
        }
    }
    return true;
}

void AddLiveFile(LiveVolume& volume, FileEntry& parent, const std::string& name, const std::string& path,
                 FileTable& table, std::uint64_t& counter) {
    // Depth starts at 0 for each item added from an index.
    addLiveItem(volume, parent, name, path, table, counter, 0);
}

bool RecycleBinScan(const std::string& driveKey, FileTable& table) {
    // Bins are looked for only as live folders under the root, so a volume without them returns at
    // once.
    const bool info2Bins = rootHasFolder(table, "Recycled") || rootHasFolder(table, "Recycler");
    const bool vistaBin = rootHasFolder(table, "$Recycle.Bin");
    // Every path returns true; a missing bin or reader only means no entries are added.
    if (driveKey.empty() || (!info2Bins && !vistaBin)) {
        return true;
    }
    ScannedVolume* scanned = ScannedVolumeOf(table);
    LiveVolume* volume = scanned != nullptr ? scanned->LiveFiles(driveKey[0]) : nullptr;
    if (volume == nullptr) {
        return true;
    }
    // One counter shared by all bins keeps ids unique across them.
    std::uint64_t counter = kRecycleIdBase;
    // Only the first character of driveKey is used, as the drive letter.
    const std::string drive = driveKey.substr(0, 1) + ":";
    (void)ScanInfo2(*volume, drive + "\\Recycled", table, counter);
    std::vector<LiveItem> users;
    if (volume->list(drive + "\\Recycler", users)) {
        for (const LiveItem& user : users) {
            if (user.isFolder && !user.name.empty() && user.name[0] != '.') {
                (void)ScanInfo2(*volume, drive + "\\Recycler\\" + user.name, table, counter);
            }
        }
    }
    users.clear();
    if (volume->list(drive + "\\$Recycle.Bin", users)) {
        for (const LiveItem& user : users) {
            if (user.isFolder && !user.name.empty() && user.name[0] != '.') {
                scanRecycleBinFolder(*volume, drive + "\\$Recycle.Bin\\" + user.name, table, counter);
            }
        }
    }
    return true;
}
