/*
 * Serves the live-file interface for an NTFS volume opened through the MFT reader. On first use,
 * buildIndex makes one pass over the MFT and files each in-use record's file name under its parent
 * record number; resolve then walks that map from the root record one component at a time. stat
 * and list build items from the index plus a fresh read of each record for its time and size. read
 * hands the record's unnamed data stream to ReadNtfsStream. The index is built once per object and
 * never rebuilt, so later changes to the volume are not seen.
 */
#include "engine/content/live_ntfs.h"

#include <unordered_map>
#include <vector>

#include "engine/content/ntfs_data.h"
#include "engine/content/ntfs_stream_reader.h"
#include "engine/model/file_entry.h"
#include "engine/ntfs/attribute.h"
#include "engine/ntfs/file_name.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/le_reader.h"
#include "platform/text.h"
#include "platform/time.h"

namespace {

// A file reference keeps the record number in its low 48 bits; the high 16 bits are masked off.
constexpr std::uint64_t kReferenceMask = 0x0000FFFFFFFFFFFF;
// Bit of the $FILE_NAME attribute's flags at offset 0x38 that marks a directory.
constexpr std::uint32_t kDirectoryFlag = 0x10000000;

// One name filed under its parent folder; record is the base record, used both to descend further
// and to read the file.
struct IndexEntry {
    std::string name;
    std::uint64_t record = 0;
    bool isFolder = false;
};

class NtfsLiveVolume : public LiveVolume {
public:
    explicit NtfsLiveVolume(DeviceHandle volume) : m_volume(volume) {}
    ~NtfsLiveVolume() override { (void)CloseMFT(m_volume); }

    std::optional<LiveItem> stat(const std::string& path) override {
        const IndexEntry* entry = resolve(SplitVolumePath(path));
        if (entry == nullptr) {
            return std::nullopt;
        }
        return itemOf(*entry);
    }

    bool list(const std::string& folder, std::vector<LiveItem>& items) override {
        const auto components = SplitVolumePath(folder);
        // An empty folder path lists the root's children; any other path must resolve to a folder.
        std::uint64_t record = kRootId;
        if (!components.empty()) {
            const IndexEntry* entry = resolve(components);
            if (entry == nullptr || !entry->isFolder) {
                return false;
            }
            record = entry->record;
        }
        buildIndex();
        const auto found = m_children.find(record);
        // A folder with no filed children gives an empty list and still succeeds.
        if (found != m_children.end()) {
            for (const IndexEntry& child : found->second) {
                items.push_back(itemOf(child));
            }
        }
        return true;
    }

    bool read(const std::string& path, const std::function<bool(std::span<const std::uint8_t>)>& sink) override {
        const IndexEntry* entry = resolve(SplitVolumePath(path));
        NtfsDataStream stream;
        // A folder or an unresolved path fails before any read; otherwise the base record's data
        // stream is located and streamed to the sink.
        return entry != nullptr && !entry->isFolder &&
               ReadNtfsDataStream(m_volume, entry->record, stream) == DataStreamStatus::kOk &&
               ReadNtfsStream(m_volume, stream, sink);
    }

private:
    // One pass over every record in use: each file name filed under its parent folder. A name kept in
    // an extension record is filed for the base record.
    void buildIndex() {
        if (m_built) {
            return;
        }
        // Set before the pass so a failure to read the MFT sizes is not retried; the index then
        // stays empty and every lookup fails.
        m_built = true;
        std::uint64_t dataSize = 0;
        std::uint32_t recordSize = 0;
        if (GetMFTDataSize(m_volume, &dataSize) != kStatusOk || GetMFTRecordSize(m_volume, &recordSize) != kStatusOk ||
            recordSize == 0) {
            return;
        }
        std::vector<std::uint8_t> record(recordSize);
        // A 256 MB MFT with 1024-byte records gives 262144 records to scan; a partial trailing
        // record is not counted.
        const std::uint64_t count = dataSize / recordSize;
        for (std::uint64_t r = 0; r < count; ++r) {
            std::span<const std::uint8_t> name;
            // GetFileName yields one name per record, so each record adds at most one entry.
            if (ReadMFTRecord(m_volume, r, record.data()) != kStatusOk || GetFileName(record, &name) != kStatusOk) {
                continue;
            }
            platform::LeReader header(record);
            platform::LeReader fileName(name);
            // Offset 0x16 holds the record header's flags; bit 0 marks a record in use, so deleted
            // files never enter the index.
            const bool inUse = (header.u16(0x16) & 0x0001) != 0;
            // Offset 0x20 holds the base record reference, nonzero only for an extension record,
            // whose name is then filed under the base.
            const std::uint64_t base = header.u64(0x20) & kReferenceMask;
            const std::uint64_t id = base != 0 ? base : r;
            const std::uint64_t parent = fileName.u64(0x00) & kReferenceMask;
            const bool isFolder = (fileName.u32(0x38) & kDirectoryFlag) != 0;
            // The byte at 0x40 is the name's length in UTF-16 units and the name starts at 0x42,
            // so a 5-character name takes 10 bytes.
            const auto text = fileName.sub(0x42, std::uint64_t{fileName.u8(0x40)} * 2);
            // The reader checks come after all the reads, so one test covers every field; the
            // root's own record is skipped so it never appears as a child.
            if (!inUse || !header.ok() || !fileName.ok() || id == kRootId) {
                continue;
            }
            // Records are filed in MFT order, so when two names in one folder match, resolve takes
            // the one from the lower record.
            m_children[parent].push_back({platform::utf16leToUtf8(text), id, isFolder});
        }
    }

    const IndexEntry* resolve(const std::vector<std::string>& components) {
        if (components.empty()) {
            return nullptr;
        }
        buildIndex();
        // Resolution starts at the root record and follows the first SameName match for each
        // component; a missing component ends it with nullptr.
        std::uint64_t current = kRootId;
        const IndexEntry* entry = nullptr;
        for (const std::string& component : components) {
            const auto found = m_children.find(current);
            entry = nullptr;
            if (found != m_children.end()) {
                for (const IndexEntry& child : found->second) {
                    if (SameName(child.name, component)) {
                        // Points into m_children's vectors, which stay unchanged once buildIndex
                        // has run.
                        entry = &child;
                        break;
                    }
                }
            }
            if (entry == nullptr) {
                return nullptr;
            }
            current = entry->record;
        }
        return entry;
    }

    // Reads the record afresh for each item; when it cannot be read, the item keeps only its name
    // and kind, with no time or size.
    LiveItem itemOf(const IndexEntry& entry) {
        LiveItem item;
        item.name = entry.name;
        item.isFolder = entry.isFolder;
        std::vector<std::uint8_t> record;
        if (!ReadRecordCopy(m_volume, entry.record, record)) {
            return item;
        }
        // The last-write time of $STANDARD_INFORMATION, as the system reports it.
        platform::LeReader info(FindUnnamedAttribute(record, kAttrStandardInformation));
        // The u16 at 0x14 is the resident value's offset inside the attribute, and the last-write
        // time sits 8 bytes into $STANDARD_INFORMATION, after the creation time.
        const std::uint64_t modified = info.u64(std::uint64_t{info.u16(0x14)} + 0x08);
        // A missing or truncated attribute leaves the reader failed, so modified stays empty.
        if (info.ok()) {
            item.modified = platform::fileTimeToUnix(modified);
        }
        NtfsDataStream stream;
        // Folders keep size 0; a file reports its data stream's data size.
        if (!entry.isFolder && ReadNtfsDataStream(m_volume, entry.record, stream) == DataStreamStatus::kOk) {
            item.size = stream.dataSize;
        }
        return item;
    }

    DeviceHandle m_volume;
    bool m_built = false;
    std::unordered_map<std::uint64_t, std::vector<IndexEntry>> m_children;
};

}  // namespace

// The returned object owns the MFT handle opened from the "X:" name and closes it when destroyed.
std::unique_ptr<LiveVolume> OpenNtfsLiveVolume(char driveLetter) {
    const std::string name = std::string(1, driveLetter) + ":";
    const DeviceHandle volume = OpenMFT(name.c_str());
    if (volume == kInvalidHandle) {
        return nullptr;
    }
    return std::make_unique<NtfsLiveVolume>(volume);
}
