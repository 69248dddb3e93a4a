#include "engine/scan/ntfs_population.h"

#include <array>
#include <vector>

#include "engine/content/ntfs_data.h"
#include "engine/model/user_interaction.h"
#include "engine/ntfs/attribute.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/le_reader.h"
#include "platform/text.h"

namespace {

constexpr std::uint32_t kDirectoryFlag = 0x10000000;
constexpr std::uint64_t kReferenceMask = 0x0000FFFFFFFFFFFF;

}  // namespace

void PopulateNtfsRecords(CProgressDlg& progress, FileTable& table, DeviceHandle volume, char driveLetter,
                         std::uint64_t recordCount) {
    std::uint32_t recordSize = 0;
    if (GetMFTRecordSize(volume, &recordSize) != kStatusOk || recordSize == 0) {
        return;
    }
    std::vector<std::uint8_t> record(recordSize);
    for (std::uint64_t r = 0; r < recordCount; ++r) {
        // Progress and pending events once every 256 records: pumping is dearer than reading one.
        if ((r & 0xFF) == 0) {
            progress.SetPos(static_cast<std::uint32_t>(r * 100 / recordCount));
            progress.PumpOne();
            if (progress.Cancelled()) {
                break;
            }
        }
        if (ReadMFTRecord(volume, r, record.data()) != kStatusOk) {
            continue;
        }
        platform::LeReader header(record);
        const std::uint16_t flags = header.u16(0x16);
        const std::uint64_t base = header.u64(0x20) & kReferenceMask;
        const std::uint64_t id = base != 0 ? base : r;
        std::span<const std::uint8_t> name;
        if (!header.ok() || GetFileName(record, &name) != kStatusOk) {
            continue;
        }
        platform::LeReader fileName(name);
        const std::uint64_t parent = fileName.u64(0x00) & kReferenceMask;
        const bool isFolder = (fileName.u32(0x38) & kDirectoryFlag) != 0;
        const std::uint8_t nameLength = fileName.u8(0x40);
        const auto nameBytes = fileName.sub(0x42, std::uint64_t{nameLength} * 2);
        const bool isDeleted = (flags & 0x0001) == 0;
        if (!fileName.ok() || (!isDeleted && !isFolder)) {
            continue;
        }
        FileEntry& entry = table.Lookup(id);
        entry.id = id;
        entry.parentId = id == kRootId ? 0 : parent;
        entry.name = platform::utf16leToUtf8(nameBytes);
        entry.isDeleted = isDeleted;
        entry.isFolder = isFolder;
        entry.device = volume;
        entry.driveLetter = driveLetter;
        entry.source = kSourceNtfs;
        if (isFolder) {
            continue;
        }
        // The data size is in the stream's first extent: mostly in this very record; otherwise found
        // through the base record (the name can sit in an extension record, the data in another).
        const NtfsAttribute data = base == 0 ? FindUnnamedAttribute(record, _AH_TYPE_DA) : NtfsAttribute{};
        platform::LeReader attribute(data);
        const bool nonResident = attribute.u8(0x08) != 0;
        const bool firstExtent = !nonResident || attribute.u64(0x10) == 0;
        if (!data.empty() && firstExtent && attribute.ok()) {
            entry.size = nonResident ? attribute.u64(0x30) : attribute.u32(0x10);
            continue;
        }
        NtfsDataStream stream;
        entry.size = ReadNtfsDataStream(volume, id, stream) == DataStreamStatus::kOk ? stream.dataSize : 0;
    }
}

void LinkNtfsTree(FileTable& table, DeviceHandle volume, char driveLetter) {
    // Collect first: creating ORPHAN inserts into the table being iterated.
    std::vector<std::uint64_t> ids;
    ids.reserve(table.size());
    for (const auto& [id, entry] : table) {
        ids.push_back(id);
    }
    FileEntry* orphan = nullptr;
    for (std::uint64_t id : ids) {
        FileEntry& entry = *table.Find(id);
        if (entry.parentId == 0 || id == kOrphanId) {
            continue;
        }
        FileEntry* parent = table.Find(entry.parentId);
        if (parent != nullptr && parent->isFolder && parent != &entry) {
            parent->children.push_back(id);
            if (entry.isFolder) {
                parent->hasSubfolders = true;
            }
            continue;
        }
        // No folder to hang from: the parent record is gone, or was reused by a file (then the
        // entry would be reachable from nowhere, and a found file the user cannot see is lost).
        // Such entries all go under ORPHAN.
        if (orphan == nullptr) {
            FileEntry folder;
            folder.id = kOrphanId;
            folder.parentId = kRootId;
            folder.name = "ORPHAN";
            folder.isDeleted = true;
            folder.isFolder = true;
            folder.device = volume;
            folder.driveLetter = driveLetter;
            orphan = &table.Insert(std::move(folder));
            FileEntry& root = table.Lookup(kRootId);
            root.children.push_back(kOrphanId);
            root.hasSubfolders = true;
        }
        entry.parentId = kOrphanId;
        orphan->children.push_back(id);
        if (entry.isFolder) {
            orphan->hasSubfolders = true;
        }
    }
}
