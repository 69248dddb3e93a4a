/*
 * Implements the search: names are matched by wildcard after decoding both sides to code points,
 * and sizes and dates are checked against the criteria. File contents are searched by a
 * Boyer–Moore searcher fed block by block through BlockSearch, with the reader chosen by the
 * entry's source. SearchTable walks one folder subtree of a drive's table and appends the ids of
 * matching files to the root of a separate results table. RunSearch resolves the drive and folder,
 * runs SearchTable and stores the results table in SearchResults under a fresh node name, even
 * when the search was cancelled.
 */
#include "engine/inspect/search.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

#include "engine/content/exfat_data.h"
#include "engine/content/fat_data.h"
#include "engine/content/live_files.h"
#include "engine/content/ntfs_data.h"
#include "engine/device/raw_device.h"
#include "engine/device/string_table.h"
#include "engine/fat/fat_table.h"
#include "engine/fat/fat_volume.h"
#include "engine/model/entry_text.h"
#include "engine/model/file_list.h"
#include "engine/model/user_interaction.h"
#include "engine/ntfs/ntfs_volume.h"
#include "platform/aligned_buffer.h"

namespace {

// The longest content pattern in bytes, for both text and hex input.
constexpr std::size_t kMaxPatternBytes = 255;
// A FAT file needing more clusters than this is not content-searched, and no more than this many
// clusters are listed.
constexpr std::uint64_t kMaxFatClusters = 100000;
// A non-sparse NTFS run longer than this is skipped without being read.
constexpr std::uint64_t kMaxRunClusters = 1000000;

// Decodes UTF-8 into code points; a byte that starts no valid sequence stands for itself, so any
// name from a damaged disk still matches deterministically.
std::u32string codePoints(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        // The sequence length comes from the lead byte's high bits: 0xxxxxxx is 1, 110xxxxx is 2,
        // 1110xxxx is 3, 11110xxx is 4, and anything else is 0 (invalid).
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        bool valid = length != 0 && i + length <= text.size();
        // Example: C3 A9 has lead 0xC3 (length 2, payload 0x03), then (0x03 << 6) | 0x29 gives
        // U+00E9.
        char32_t value = length == 1   ? lead
                         : length == 2 ? (lead & 0x1F)
                         : length == 3 ? (lead & 0x0F)
                                       : (lead & 0x07);
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            value = (value << 6) | (next & 0x3F);
        }
        // A truncated sequence or a bad continuation byte emits only the lead byte as a code point
        // and resumes at the next byte, so the same input always yields the same output.
        if (!valid) {
            out.push_back(lead);
            ++i;
        } else {
            out.push_back(value);
            i += length;
        }
    }
    return out;
}

// Matches one set starting at pattern[at] == '['. Returns the position after its "]", or npos when
// the "[" opens no set (no closing "]"), in which case it is an ordinary character.
std::size_t matchSet(const std::u32string& pattern, std::size_t at, char32_t c, bool& matched) {
    std::size_t i = at + 1;
    bool invert = false;
    // With "!" the set matches a character that is not a member.
    if (i < pattern.size() && pattern[i] == U'!') {
        invert = true;
        ++i;
    }
    bool member = false;
    bool first = true;
    while (i < pattern.size()) {
        // A "]" right after "[" or "[!" is a member, not the end, so "[]a]" holds "]" and "a".
        if (pattern[i] == U']' && !first) {
            matched = member != invert;
            return i + 1;
        }
        first = false;
        // A range: low '-' high, where high is not the set's closing "]".
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            // A reversed range such as "[z-a]" contains nothing. In "[a-]" the "-" precedes the
            // closing "]", so "a" and "-" are both single members.
            if (pattern[i] <= pattern[i + 2] && pattern[i] <= c && c <= pattern[i + 2]) {
                member = true;
            }
            i += 3;
            continue;
        }
        if (pattern[i] == c) {
            member = true;
        }
        ++i;
    }
    // Reaching the end without a closing "]" makes the caller treat "[" as a literal character.
    return std::u32string::npos;
}

// Matches one pattern element at p against c; next receives the pattern position after it.
bool matchOne(const std::u32string& pattern, std::size_t p, char32_t c, std::size_t& next) {
    if (pattern[p] == U'?') {
        next = p + 1;
        return true;
    }
    // An unclosed "[" falls through to the literal compare below.
    if (pattern[p] == U'[') {
        bool matched = false;
        const std::size_t after = matchSet(pattern, p, c, matched);
        if (after != std::u32string::npos) {
            next = after;
            return matched;
        }
    }
    next = p + 1;
    return pattern[p] == c;
}

// Searches a file's data block by block; each block is searched joined to the last bytes of the data
// before it, so a pattern crossing a cluster (or run) boundary is found.
class BlockSearch {
public:
    explicit BlockSearch(const BoyerMoore& searcher) : m_searcher(searcher) {}
    // False once the pattern is found (so readers can stop).
    bool feed(std::span<const std::uint8_t> block) {
        // The window holds the kept tail of earlier blocks followed by this block.
        m_window.insert(m_window.end(), block.begin(), block.end());
        if (m_searcher.find(m_window)) {
            m_found = true;
            return false;
        }
        // Keeping the last length()-1 bytes is enough for any match that starts in earlier data
        // and ends in a later block. For a 4-byte pattern, 3 bytes are kept. length() is never 0
        // here because ContentMatches returns first for an empty pattern.
        const std::size_t keep = std::min(m_window.size(), m_searcher.length() - 1);
        m_window.erase(m_window.begin(), m_window.end() - static_cast<std::ptrdiff_t>(keep));
        return true;
    }
    void breakJoin() { m_window.clear(); }
    [[nodiscard]] bool found() const { return m_found; }

private:
    const BoyerMoore& m_searcher;
    std::vector<std::uint8_t> m_window;
    bool m_found = false;
};

// Consecutive units from firstUnit (or a joined carved file's runs), or the listed units when a list
// is given (a deleted FAT file's chosen clusters), the last cut to the size.
void searchConsecutive(const FileEntry& entry, std::uint32_t unitBytes, BlockSearch& search,
                       const std::function<bool(std::uint64_t, std::uint8_t*)>& readUnit,
                       const std::vector<std::uint64_t>* listed = nullptr) {
    // Unit count rounded up: a 10000-byte file in 4096-byte units needs 3 units.
    const std::uint64_t units = entry.size / unitBytes + (entry.size % unitBytes != 0 ? 1 : 0);
    platform::AlignedBuffer buffer(unitBytes);
    if (buffer.empty()) {
        return;
    }
    const FileUnits fileUnits(entry);
    for (std::uint64_t i = 0; i < units; ++i) {
        std::uint64_t unit = 0;
        if (listed != nullptr) {
            // A list shorter than the unit count ends the search early, as does a failed unit
            // lookup or read.
            if (i >= listed->size()) {
                return;
            }
            unit = (*listed)[i];
        } else if (!fileUnits.At(i, unit)) {
            return;
        }
        if (!readUnit(unit, buffer.data())) {
            return;
        }
        // Only the file's bytes in the last unit are searched: with the 10000-byte example, the
        // third feed is 1808 bytes.
        const std::uint64_t tail = entry.size % unitBytes;
        const std::size_t bytes = (i + 1 == units && tail != 0) ? static_cast<std::size_t>(tail) : unitBytes;
        if (!search.feed({buffer.data(), bytes})) {
            return;
        }
    }
}

void searchNtfsRecord(const FileEntry& entry, BlockSearch& search) {
    NtfsDataStream stream;
    if (ReadEntryDataStream(entry, stream) != DataStreamStatus::kOk || stream.compressed) {
        return;
    }
    // Resident data lives inside the record and is searched in a single feed.
    if (stream.resident) {
        (void)search.feed(stream.residentValue);
        return;
    }
    std::uint32_t clusterSize = 0;
    if (GetNTFSClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0) {
        return;
    }
    platform::AlignedBuffer cluster(clusterSize);
    std::uint64_t position = 0;  // the file offset of the next cluster (sparse runs advance it too)
    for (const NtfsRun& run : stream.runs) {
        // Sparse, empty and oversized runs are not read. A sparse run still advances position by
        // its length, so later clusters keep their file offsets.
        if (run.lcn == kSparseLcn || run.length == 0 || run.length > kMaxRunClusters) {
            position += run.length <= kMaxRunClusters ? run.length * clusterSize : 0;
            continue;
        }
        for (std::uint64_t j = 0; j < run.length; ++j, position += clusterSize) {
            // Clusters beyond the stream's data size hold no file bytes, so the walk stops there.
            if (position >= stream.dataSize) {
                return;
            }
            if (ReadNTFSClusters(entry.device, static_cast<std::uint64_t>(run.lcn) + j, 1, cluster.data()) !=
                kStatusOk) {
                return;
            }
            // With dataSize 5000 and 4096-byte clusters, the feeds are 4096 and then 904 bytes.
            const std::uint64_t bytes = std::min<std::uint64_t>(clusterSize, stream.dataSize - position);
            if (!search.feed({cluster.data(), static_cast<std::size_t>(bytes)})) {
                return;
            }
        }
    }
}

}  // namespace

bool WildcardMatch(std::string_view patternText, std::string_view nameText) {
    const std::u32string pattern = codePoints(patternText);
    const std::u32string name = codePoints(nameText);
    // Greedy match with one backtrack point: the last "*" seen and the name position it was tried at.
    // Each step advances the name or the backtrack point, so the work is bounded by |pattern| × |name|.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starPattern = std::u32string::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        // A run of stars collapses to one, which records where to resume after a mismatch.
        if (p < pattern.size() && pattern[p] == U'*') {
            while (p < pattern.size() && pattern[p] == U'*') {
                ++p;
            }
            starPattern = p;
            starName = n;
            continue;
        }
        std::size_t next = 0;
        if (p < pattern.size() && matchOne(pattern, p, name[n], next)) {
            p = next;
            ++n;
            continue;
        }
        // A mismatch with no earlier "*" means no match.
        if (starPattern == std::u32string::npos) {
            return false;
        }
        // Backtrack: the last "*" absorbs one more name character, and matching restarts right
        // after that star. For "*.txt" against "a.txt", "." fails against "a", so the star takes
        // "a" and ".txt" then matches.
        p = starPattern;
        n = ++starName;
    }
    // Trailing stars match the empty rest of the name. Any other pattern left over means the name
    // ended too soon.
    while (p < pattern.size() && pattern[p] == U'*') {
        ++p;
    }
    return p == pattern.size();
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::vector<std::uint8_t> ContentPattern(const std::string& text, bool isHex) {
    std::vector<std::uint8_t> bytes;
    // Text is taken byte for byte, cut to 255 bytes.
    if (!isHex) {
        bytes.assign(text.begin(),
                     text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), kMaxPatternBytes)));
        return bytes;
    }
    int pending = -1;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        }
        if (digit < 0) {
            continue;
        }
        // Once 255 bytes are full, any remaining digits are ignored.
        if (bytes.size() == kMaxPatternBytes) {
            break;
        }
        if (pending < 0) {
            pending = digit;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(pending * 16 + digit));
            pending = -1;
        }
    }
    // An odd last digit becomes a byte by itself: "ABC" gives AB 0C.
    if (pending >= 0 && bytes.size() < kMaxPatternBytes) {
        bytes.push_back(static_cast<std::uint8_t>(pending));
    }
    return bytes;
}

BoyerMoore::BoyerMoore(std::span<const std::uint8_t> pattern, bool ignoreCase)
    : m_pattern(pattern.begin(), pattern.end()), m_ignoreCase(ignoreCase) {
    // The pattern is folded once here; find folds each text byte as it compares.
    for (auto& b : m_pattern) {
        b = fold(b);
    }
    const std::size_t m = m_pattern.size();
    // A byte that occurs several times keeps its rightmost position, because later indexes
    // overwrite earlier ones.
    m_badChar.assign(256, m);  // m: the byte does not occur
    for (std::size_t i = 0; i < m; ++i) {
        m_badChar[m_pattern[i]] = i;
    }
    // Good-suffix shifts (the strong rule), from the border table of the reversed pattern.
    m_goodSuffix.assign(m + 1, 0);
    std::vector<std::size_t> border(m + 1, 0);
    std::size_t i = m;
    std::size_t j = m + 1;
    border[i] = j;
    // border[i] is where the widest border of the suffix starting at i begins. When a suffix
    // cannot be extended, this pass sets the shift that aligns the next inner occurrence of the
    // matched suffix.
    while (i > 0) {
        while (j <= m && m_pattern[i - 1] != m_pattern[j - 1]) {
            if (m_goodSuffix[j] == 0) {
                m_goodSuffix[j] = j - i;
            }
            j = border[j];
        }
        --i;
        --j;
        border[i] = j;
    }
    // Entries still 0 take shifts that align a pattern prefix with the end of the matched suffix.
    // The border position is stepped down once i passes it.
    j = border[0];
    for (i = 0; i <= m; ++i) {
        if (m_goodSuffix[i] == 0) {
            m_goodSuffix[i] = j;
        }
        if (i == j) {
            j = border[j];
        }
    }
}

std::uint8_t BoyerMoore::fold(std::uint8_t byte) const {
    return (m_ignoreCase && byte >= 'A' && byte <= 'Z') ? static_cast<std::uint8_t>(byte - 'A' + 'a') : byte;
}

std::optional<std::size_t> BoyerMoore::find(std::span<const std::uint8_t> text) const {
    const std::size_t m = m_pattern.size();
    if (m == 0 || text.size() < m) {
        return std::nullopt;
    }
    std::size_t s = 0;
    while (s <= text.size() - m) {
        std::size_t j = m;
        // Compares right to left, so j ends as one past the mismatching pattern index, or 0 on a
        // full match.
        while (j > 0 && m_pattern[j - 1] == fold(text[s + j - 1])) {
            --j;
        }
        if (j == 0) {
            return s;
        }
        // Example: pattern "abcd" mismatching at index 3 on text byte "b" (position 1) shifts by
        // 3-1-1 = 1. A byte not in the pattern shifts by j, past the byte. A last occurrence at or
        // right of the mismatch shifts by 1.
        const std::size_t bad = m_badChar[fold(text[s + j - 1])];
        // Bad-character shift: align the byte's last occurrence in the pattern, at least 1.
        const std::size_t badShift = (bad == m || bad >= j - 1) ? (bad == m ? j : 1) : j - 1 - bad;
        // The larger of the two rules is taken, and it is never below 1, so the loop always
        // advances.
        s += std::max<std::size_t>({badShift, m_goodSuffix[j], 1});
    }
    return std::nullopt;
}

bool ContentMatches(const FileEntry& entry, const BoyerMoore& searcher) {
    // An empty pattern, such as hex text with no hex digits, matches nothing.
    if (searcher.length() == 0) {
        return false;
    }
    BlockSearch search(searcher);
    if (entry.source == kSourceRecycleBin) {
        // The live file the entry was found as, not an MFT record named by the entry's id.
        (void)ReadLiveFile(entry.driveLetter, entry.livePath,
                           [&](std::span<const std::uint8_t> bytes) { return search.feed(bytes); });
        return search.found();
    }
    // A zero size skips every source except NTFS record entries (firstUnit 0), whose length comes
    // from the record's data stream.
    if (entry.size == 0 && !(entry.source == kSourceNtfs && entry.firstUnit == 0)) {
        return false;
    }
    if (entry.source == kSourceFat) {
        std::uint32_t clusterSize = 0;
        // The cluster-count cap is checked before the cluster list is built.
        if (FAT_GetClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0 ||
            entry.size / clusterSize + (entry.size % clusterSize != 0 ? 1 : 0) > kMaxFatClusters) {
            return false;
        }
        // A deleted file's clusters as the recovery writes them: consecutive, or those that skip
        // clusters now in use.
        const std::vector<std::uint64_t> clusters = ClustersOf(FatFileRuns(entry).runs, kMaxFatClusters);
        searchConsecutive(
            entry, clusterSize, search,
            [&](std::uint64_t cluster, std::uint8_t* out) {
                return FAT_ReadClusters(entry.device, cluster, 1, out) == kStatusOk;
            },
            &clusters);
    } else if (entry.source == kSourceNtfs && entry.firstUnit == 0) {
        // Entries read from an MFT record are searched through their data stream; compressed
        // streams are not searched.
        searchNtfsRecord(entry, search);
    } else if (entry.source == kSourceNtfs) {
        // A deep-scan result of an NTFS volume: its own consecutive clusters.
        std::uint32_t clusterSize = 0;
        if (GetNTFSClusterSize(entry.device, &clusterSize) != kStatusOk || clusterSize == 0) {
            return false;
        }
        searchConsecutive(entry, clusterSize, search, [&](std::uint64_t cluster, std::uint8_t* out) {
            return ReadNTFSClusters(entry.device, cluster, 1, out) == kStatusOk;
        });
    } else if (entry.source == kSourcePhysical) {
        std::uint32_t sectorSize = 0;
        if (RAW_GetSectorSize(entry.device, &sectorSize) != kStatusOk || sectorSize == 0) {
            return false;
        }
        searchConsecutive(entry, sectorSize, search, [&](std::uint64_t sector, std::uint8_t* out) {
            return RAW_ReadSectors(entry.device, sector, 1, out) == kStatusOk;
        });
    } else if (entry.source == kSourceExfat) {
        (void)ReadExfatFile(entry, [&](std::span<const std::uint8_t> bytes) { return search.feed(bytes); });
    }
    return search.found();
}

std::string SearchDateText(const FileEntry& entry) {
    // A date must come from the MFT record only for an NTFS record entry without DOS fields.
    const bool fromRecord = entry.source == kSourceNtfs && entry.firstUnit == 0 && entry.dosDate == 0;
    if (fromRecord) {
        NtfsDataStream stream;
        const DataStreamStatus status = ReadEntryDataStream(entry, stream);
        // A record with no data stream, or one that cannot be read, shows no date.
        if (status == DataStreamStatus::kNoData || status == DataStreamStatus::kRecordUnreadable) {
            return {};
        }
    }
    return DateText(entry);
}

void SortSearchResults(FileTable& drive, std::vector<std::uint64_t>& ids, int column, bool ascending,
                       bool computeRatings) {
    // The folder column has no file-list counterpart, so it sorts by the text of each entry's
    // folder path.
    if (column == kSortFolder) {
        SortEntryIdsByText(drive, ids, ascending,
                           [&drive](const FileEntry& entry) { return FolderPathText(drive, entry); });
    } else {
        SortEntryIds(drive, ids, column, ascending, computeRatings);
    }
}

bool MatchesNameSizeDate(const FileEntry& entry, const SearchCriteria& criteria,
                         const std::string& loweredPattern) {
    if (!WildcardMatch(loweredPattern, LowerAscii(entry.name))) {
        return false;
    }
    if (criteria.sizeEnabled) {
        // "At least" is strict: with sizeLimit 1024, a 1024-byte file fails "at least" but passes
        // "at most".
        const bool inside =
            criteria.sizeAtLeast ? entry.size > criteria.sizeLimit : entry.size <= criteria.sizeLimit;
        if (!inside) {
            return false;
        }
    }
    if (criteria.dateEnabled) {
        // Each entry by the time the list shows for it: NTFS records have no DOS fields, and an entry
        // without a time lies in no range.
        std::optional<std::int64_t> when;
        // DOS fields win when present; otherwise the modified time is used if there is one.
        if (HasDosTime(entry)) {
            when = DosLocalSeconds(entry.dosDate, entry.dosTime);
        } else if (const auto time = ModifiedTime(entry)) {
            when = CivilSeconds(*time);
        }
        // Both range ends are inclusive.
        if (!when || *when < CivilSeconds(criteria.dateFrom) || *when > CivilSeconds(criteria.dateTo)) {
            return false;
        }
    }
    return true;
}

std::string SearchResults::NextName() const {
    // The loop always ends because the map is finite. With "Search(1)" and "Search(3)" taken, it
    // returns "Search(2)".
    for (std::size_t n = 1;; ++n) {
        std::string name = "Search(" + std::to_string(n) + ")";
        if (!m_results.contains(name)) {
            return name;
        }
    }
}

SearchResult& SearchResults::Store(const std::string& name, const std::string& driveKey,
                                   std::unique_ptr<FileTable> table) {
    // An existing name is reused, and its previous table is released when the new one is moved in.
    SearchResult& slot = m_results[name];
    slot.driveKey = driveKey;
    slot.table = std::move(table);
    return slot;
}

SearchResult* SearchResults::Find(const std::string& name) {
    const auto found = m_results.find(name);
    return found != m_results.end() ? &found->second : nullptr;
}

void SearchResults::Drop(const std::string& name) {
    m_results.erase(name);
}

SearchStatus SearchTable(FileTable& table, std::uint64_t startFolder, const SearchCriteria& criteria,
                         CProgressDlg& progress, FileTable& results) {
    // The results root is a folder that is its own parent; matches become its children.
    FileEntry& root = results.Lookup(kRootId);
    root.id = kRootId;
    root.parentId = kRootId;
    root.isFolder = true;

    const std::string loweredPattern = LowerAscii(criteria.pattern);
    const std::vector<std::uint8_t> pattern = ContentPattern(criteria.contentText, criteria.contentIsHex);
    // Case folding applies only to text patterns without match-case; hex patterns always compare
    // exactly.
    const BoyerMoore searcher(pattern, !criteria.contentIsHex && !criteria.matchCase);
    // Content is checked only when text was entered, and only after the cheaper name, size and
    // date checks pass.
    const bool checkContent = !criteria.contentText.empty();

    // The progress range is capped at UINT32_MAX, and the position advances once per entry
    // visited, folders included.
    progress.SetRange(0, static_cast<std::uint32_t>(std::min<std::size_t>(table.size(), UINT32_MAX)));
    progress.SetStatusText(LoadString(kStrSearching));
    std::uint32_t position = 0;

    // Depth-first in children order with an explicit stack (a damaged tree may be deep), each entry
    // once (a damaged tree may link an entry twice or in a cycle).
    std::unordered_set<std::uint64_t> visited{kRootId, startFolder};
    std::vector<std::pair<std::uint64_t, std::size_t>> stack{{startFolder, 0}};
    while (!stack.empty()) {
        // This reference into the stack is used only before emplace_back, which may reallocate the
        // stack; the child id is copied first.
        auto& [folderId, index] = stack.back();
        const FileEntry* folder = table.Find(folderId);
        if (folder == nullptr || index >= folder->children.size()) {
            stack.pop_back();
            continue;
        }
        const std::uint64_t childId = folder->children[index++];
        // The root and any entry already visited are skipped, so a cycle or a doubly linked entry
        // is walked once. startFolder is pre-marked, so it is never re-entered.
        if (childId == kRootId || !visited.insert(childId).second) {
            continue;
        }
        FileEntry* entry = table.Find(childId);
        if (entry == nullptr) {
            continue;
        }
        // Progress and cancel are checked once per entry, before any content is read.
        progress.SetPos(++position);
        progress.PumpOne();
        if (progress.Cancelled()) {
            return SearchStatus::kCancelled;
        }
        // Folders are descended into but never matched themselves.
        if (entry->isFolder) {
            stack.emplace_back(childId, 0);
            continue;
        }
        if (MatchesNameSizeDate(*entry, criteria, loweredPattern) &&
            (!checkContent || ContentMatches(*entry, searcher))) {
            // The matching file's id is appended in walk order; the entry is not copied.
            results.Lookup(kRootId).children.push_back(childId);
        }
    }
    return SearchStatus::kDone;
}

SearchStatus RunSearch(CFileList& fileList, SearchResults& searches, const SearchCriteria& criteria,
                       CProgressDlg& progress, std::string& nodeName) {
    nodeName.clear();
    const char letter = criteria.folder.empty() ? '\0' : criteria.folder[0];
    FileTable* table = nullptr;
    // Only an ASCII letter names a drive. Clearing bit 0x20 upper-cases it, so "c" and "C" give
    // the same volume key.
    if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) {
        table = fileList.GetFileTable(VolumeKey(static_cast<char>(letter & ~0x20)));
    }
    if (table == nullptr) {
        fileList.dialogs().MessageBox(LoadString(kStrInvalidDrive), MessageIcon::kExclamation);
        return SearchStatus::kInvalidDrive;
    }
    std::string folder = criteria.folder;
    // The folder is non-empty here, because an empty folder has no letter and returns above.
    if (folder.back() != '\\') {
        folder += '\\';
    }
    std::uint64_t startFolder = 0;
    if (!CFileList::FindFolderByPath(folder, *table, startFolder)) {
        fileList.dialogs().MessageBox(LoadString(kStrInvalidPath), MessageIcon::kExclamation);
        return SearchStatus::kInvalidPath;
    }
    // The node name is taken only once the drive and path are valid, so failures leave nodeName
    // empty.
    nodeName = searches.NextName();
    auto results = std::make_unique<FileTable>();
    progress.Show();
    const SearchStatus status = SearchTable(*table, startFolder, criteria, progress, *results);
    // Results are stored under the node name even when the search was cancelled.
    searches.Store(nodeName, VolumeKey(static_cast<char>(letter & ~0x20)), std::move(results));
    return status;
}
