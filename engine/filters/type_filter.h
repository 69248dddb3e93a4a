#pragma once
// The content-filter interface of the deep scan.
//
// A deep scan hands every unit (a cluster of a volume or a sector of a disk) of the scanned range to
// each filter, in increasing unit order. A filter watches the start of each unit for its file type's
// signature, follows the file's structure across later units, and records each file it carves as a
// FoundFile. The filter owns its records until the next Reset().
//
// Three filters are shared parsers (TIFF, OLE2 compound documents, plain text): they parse for
// themselves and for "client" filters of the same container format, which register in the parser's
// client list, do no work of their own and hand out one of the parser's result lists.

#include <bitset>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/filters/fragment_kind.h"

struct FoundFile {
    std::uint64_t start = 0;  // unit in which the file starts (at that unit's first byte)
    std::uint64_t size = 0;   // bytes
    std::uint8_t rating = 0;  // 0 not rated, 2 end not found cleanly, 3 end found from the structure
    // The file's own extension when its content names a kind the filter's extension does not (a ZIP
    // that is a .docx, an ISO media file that is a .mov); null: the filter's extension.
    const char* extension = nullptr;

    friend bool operator==(const FoundFile& a, const FoundFile& b) {
        const bool sameExtension = a.extension == nullptr || b.extension == nullptr
                                       ? a.extension == b.extension
                                       : std::strcmp(a.extension, b.extension) == 0;
        return a.start == b.start && a.size == b.size && a.rating == b.rating && sameExtension;
    }
};

using FoundFileList = std::vector<FoundFile>;

// Ratings a filter gives its records.
constexpr std::uint8_t kRatingNone = 0;
constexpr std::uint8_t kRatingPoor = 2;
constexpr std::uint8_t kRatingGood = 3;

// An open candidate that grows past this without an end is recorded at this size (25 MiB).
constexpr std::uint64_t kMaxCarvedSize = 26214400;

// An open candidate of a format whose structure gives its end may grow to this (4 GiB): videos,
// archives and databases are often far larger than other carved files.
constexpr std::uint64_t kMaxStructuredSize = 4294967296ULL;

// The four groups of the scan wizard's type tree.
inline constexpr const char* kCategoryImages = "图像和数码相机";
inline constexpr const char* kCategoryMedia = "音乐和视频";
inline constexpr const char* kCategoryDocuments = "文档";
inline constexpr const char* kCategoryArchives = "压缩包";

class CTypeFilter {
public:
    CTypeFilter() = default;
    CTypeFilter(const CTypeFilter&) = delete;
    CTypeFilter& operator=(const CTypeFilter&) = delete;

    // The operations keep the slot order of the filter interface.
    virtual ~CTypeFilter() = default;
    // Forgets every found file and all parsing state.
    virtual void Reset() = 0;
    // Examines one unit. data is null when the unit was not read. The feeder keeps the following
    // unit readable after data + unitBytes (zeros where nothing was read), so a filter may look up
    // to unitBytes bytes past the unit, and the text parser up to its minimum text size from data.
    virtual void Feed(std::uint64_t unit, const std::uint8_t* data, std::uint32_t unitBytes) = 0;
    // The scan (or its range) ended after the last unit fed. A candidate whose end the filter knows
    // lies in what was fed is recorded; one with no known end is not.
    virtual void EndOfScan() {}
    [[nodiscard]] virtual const FoundFileList& GetResults() const = 0;
    [[nodiscard]] virtual const char* GetExtension() const = 0;
    [[nodiscard]] virtual const char* GetDescription() const = 0;
    [[nodiscard]] virtual const char* GetCategory() const = 0;
    // The name of the settings flag that switches the type off for every scan (the types added after
    // the original 22 have one); null when there is none.
    [[nodiscard]] virtual const char* GetSettingName() const { return nullptr; }

    // The user's choice for this type; every filter starts enabled.
    [[nodiscard]] bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // How the set avoids calls that would do nothing. A filter that declares nothing is fed every
    // unit. One that declares how its files begin (declarePrefix, declareFirstBytes) keeps busy()
    // true while it has a file open; while idle it is fed only the read units that may begin a file:
    // mayBeginWith() their first byte and mayStartAt() holds. Units shorter than
    // kMinStartCheckBytes are fed to every filter.
    static constexpr std::uint32_t kMinStartCheckBytes = 16;
    [[nodiscard]] bool declaresStart() const { return m_declaresStart; }
    [[nodiscard]] bool busy() const { return m_busy; }
    [[nodiscard]] bool mayBeginWith(std::uint8_t firstByte) const { return m_firstBytes[firstByte]; }
    // The prefix test on a read unit of at least kMinStartCheckBytes bytes (true without a prefix).
    [[nodiscard]] bool mayStartAt(const std::uint8_t* data) const {
        std::uint32_t word;
        std::memcpy(&word, data + m_prefixOffset, sizeof word);
        return (word & m_prefixMask) == m_prefix;
    }

    // The structure the deep scan's gap carver follows for this type's files (fragment_join.h); kNone
    // for types it does not join.
    [[nodiscard]] virtual filters::FragmentKind fragmentKind() const { return filters::FragmentKind::kNone; }

    // Whether the unit just fed lies inside an open archive that may hold its members as they are
    // (stored, not compressed): text there is the archive's, not a text file of its own.
    [[nodiscard]] virtual bool holdsStoredMembers() const { return false; }

    // Filters that ride on this one's parsing (empty except for the shared parsers). Not owned.
    [[nodiscard]] const std::vector<CTypeFilter*>& clients() const { return m_clients; }
    void registerClient(CTypeFilter* client) { m_clients.push_back(client); }

protected:
    // What a disabled filter shows: an always-empty list.
    [[nodiscard]] static const FoundFileList& emptyResults();
    // Declares the 1 to 4 bytes every file of the type has at offset (0 to 12) from its start, letters
    // in either case when ignoreCase is set.
    void declarePrefix(std::string_view prefix, std::size_t offset = 0, bool ignoreCase = false);
    // Declares the bytes a file of the type may begin with, when no fixed prefix tells.
    void declareFirstBytes(const std::bitset<256>& firstBytes);
    void setBusy(bool busy) { m_busy = busy; }

private:
    bool m_enabled = true;
    bool m_busy = false;
    bool m_declaresStart = false;
    std::bitset<256> m_firstBytes;
    std::uint32_t m_prefix = 0;
    std::uint32_t m_prefixMask = 0;  // 0: no prefix, every unit with an allowed first byte is fed
    std::size_t m_prefixOffset = 0;
    std::vector<CTypeFilter*> m_clients;
};
