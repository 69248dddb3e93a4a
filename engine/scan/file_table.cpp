/*
 * Holds the entries of one scanned drive, along with the device handle they were read through and
 * a cached live-file reader for that drive. OwnedDevice closes its handle with the close call that
 * matches its source. On a move, FileTable passes on its entries, runs, device and reader and
 * leaves the source without them. MarkEmpty and DeletedSize walk children lists iteratively and
 * enter each folder at most once, so trees with shared or looping folders still end.
 */
#include "engine/scan/file_table.h"

#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/device/raw_device.h"
#include "engine/exfat/exfat_volume.h"
#include "engine/fat/fat_volume.h"
#include "engine/ntfs/ntfs_volume.h"
#include "engine/scan/live_files.h"

OwnedDevice::OwnedDevice(OwnedDevice&& other) noexcept
    : m_source(other.m_source), m_handle(std::exchange(other.m_handle, kInvalidHandle)) {}

OwnedDevice& OwnedDevice::operator=(OwnedDevice&& other) noexcept {
    if (this != &other) {
        // The handle held so far is closed before it is overwritten; the self-check keeps a
        // self-move from closing the handle it would keep.
        reset();
        m_source = other.m_source;
        m_handle = std::exchange(other.m_handle, kInvalidHandle);
    }
    return *this;
}

void OwnedDevice::reset() {
    if (m_handle == kInvalidHandle) {
        return;
    }
    // An unknown source kind is not closed. Close results are ignored and the handle becomes
    // invalid in every case, so a second reset does nothing.
    switch (m_source) {
        case kSourceFat:
            (void)FAT_CloseDevice(m_handle);
            break;
        case kSourceNtfs:
            (void)CloseMFT(m_handle);
            break;
        case kSourcePhysical:
            (void)RAW_CloseDevice(m_handle);
            break;
        case kSourceExfat:
            (void)EXFAT_CloseDevice(m_handle);
            break;
        default:
            break;
    }
    m_handle = kInvalidHandle;
}

FileTable::FileTable() = default;

FileTable::~FileTable() {
    dropLiveFiles();
}

FileTable::FileTable(FileTable&& other) noexcept
    : m_entries(std::move(other.m_entries)),
      m_runs(std::move(other.m_runs)),
      m_device(std::move(other.m_device)),
      m_liveFiles(std::move(other.m_liveFiles)),
      m_liveLetter(std::exchange(other.m_liveLetter, 0)) {}

FileTable& FileTable::operator=(FileTable&& other) noexcept {
    if (this != &other) {
        // Withdrawn first, pairing the RegisterLiveVolume call made when the target's reader was
        // opened.
        dropLiveFiles();
        m_entries = std::move(other.m_entries);
        m_runs = std::move(other.m_runs);
        m_device = std::move(other.m_device);
        m_liveFiles = std::move(other.m_liveFiles);
        m_liveLetter = std::exchange(other.m_liveLetter, 0);
    }
    return *this;
}

LiveVolume* FileTable::LiveFiles(char driveLetter) {
    // One reader is cached per table. The same letter gets it back; another letter drops it and
    // opens a new one. If opening fails, the result is nullptr and the letter stays 0, so the next
    // call tries again.
    if (m_liveFiles && m_liveLetter == driveLetter) {
        return m_liveFiles.get();
    }
    dropLiveFiles();
    m_liveFiles = OpenLiveVolume(driveLetter);
    if (m_liveFiles) {
        m_liveLetter = driveLetter;
        RegisterLiveVolume(driveLetter, m_liveFiles.get());
    }
    return m_liveFiles.get();
}

void FileTable::dropLiveFiles() {
    if (m_liveFiles) {
        WithdrawLiveVolume(m_liveLetter, m_liveFiles.get());
        m_liveFiles.reset();
    }
    m_liveLetter = 0;
}

FileEntry& FileTable::Lookup(std::uint64_t id) {
    // try_emplace default-constructs only when the id is absent; an existing entry comes back
    // unchanged.
    auto [it, inserted] = m_entries.try_emplace(id);
    return it->second;
}

FileEntry* FileTable::Find(std::uint64_t id) {
    auto it = m_entries.find(id);
    return it != m_entries.end() ? &it->second : nullptr;
}

const FileEntry* FileTable::Find(std::uint64_t id) const {
    auto it = m_entries.find(id);
    return it != m_entries.end() ? &it->second : nullptr;
}

void FileTable::SetRuns(FileEntry& entry, std::vector<UnitRun> runs) {
    // The runs live in the table under the entry's id and entry.runs points at them; a second call
    // for the same id refills the same element.
    std::vector<UnitRun>& kept = m_runs[entry.id];
    kept = std::move(runs);
    entry.runs = &kept;
}

FileEntry& FileTable::Insert(FileEntry entry) {
    const std::uint64_t id = entry.id;
    // An entry already under this id is replaced whole, its children list included.
    FileEntry& slot = m_entries[id];
    slot = std::move(entry);
    return slot;
}

// Depth-first with an explicit stack: trees from hostile disks can be very deep or, through damaged
// links, contain cycles; each folder is entered at most once.
bool MarkEmpty(FileEntry& root, FileTable& table) {
    struct Frame {
        FileEntry* entry;
        std::size_t next;
    };
    std::unordered_set<std::uint64_t> visited;
    std::vector<Frame> stack;
    // True when the entry is a deleted file; a folder is pushed and answers when it is popped.
    auto enter = [&](FileEntry& entry) -> bool {
        if (entry.isDeleted && !entry.isFolder) {
            entry.isEmpty = false;
            return true;
        }
        // A folder reached a second time answers with its current flag instead of being walked
        // again.
        if (!visited.insert(entry.id).second) {
            return !entry.isEmpty;
        }
        entry.isEmpty = true;
        stack.push_back({&entry, 0});
        return false;
    };
    bool rootHolds = enter(root);
    if (rootHolds) {
        return true;
    }
    while (!stack.empty()) {
        Frame& frame = stack.back();
        FileEntry& entry = *frame.entry;
        // All children are done: a folder that holds something clears the flag of the frame below
        // it, its parent on the walk.
        if (frame.next >= entry.children.size()) {
            const bool holds = !entry.isEmpty;
            stack.pop_back();
            if (!stack.empty() && holds) {
                stack.back().entry->isEmpty = false;
            }
            continue;
        }
        const std::uint64_t childId = entry.children[frame.next++];
        FileEntry* child = table.Find(childId);
        // The root is never re-entered through a child link, and ids absent from the table are
        // skipped.
        if (childId == kRootId || child == nullptr) {
            continue;
        }
        // enter may push and so move the stack's frames; only entry, not frame, is touched after
        // it.
        if (enter(*child)) {
            entry.isEmpty = false;
        }
    }
    // For example, folder A holds folder B, which holds a deleted file: entering the file clears
    // B's flag, popping B clears A's, and the call returns true.
    return !root.isEmpty;
}

std::uint64_t DeletedSize(const FileEntry& entry, const FileTable& table) {
    if (!entry.isDeleted) {
        return 0;
    }
    if (!entry.isFolder) {
        return entry.size;
    }
    // The walk counts only deleted children and descends only into deleted folders, so a live
    // folder adds nothing. visited starts with the entry, so a folder reached twice is summed
    // once. A deleted folder with files of 100 and 50 bytes and a subfolder holding 25 gives 175.
    std::uint64_t total = 0;
    std::unordered_set<std::uint64_t> visited{entry.id};
    std::vector<const FileEntry*> pending{&entry};
    while (!pending.empty()) {
        const FileEntry* folder = pending.back();
        pending.pop_back();
        for (std::uint64_t childId : folder->children) {
            const FileEntry* child = table.Find(childId);
            if (childId == kRootId || child == nullptr || !child->isDeleted ||
                !visited.insert(childId).second) {
                continue;
            }
            if (child->isFolder) {
                pending.push_back(child);
            } else {
                total += child->size;
            }
        }
    }
    return total;
}
