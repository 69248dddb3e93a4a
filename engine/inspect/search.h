#pragma once
// Search among found files: the criteria the search sheet collects, the wildcard matcher, the
// Boyer–Moore content check over a file's units, and the walk that fills a results table.
//
// A search never copies entries: its results table holds only a root folder (id 5) whose children
// are the ids of the matching entries, in the order found; the entries stay in the drive's own table.
// SearchResults owns those tables under their node names ("Search(1)", …) until the node is closed.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/model/file_table.h"
#include "engine/model/sort_children.h"
#include "platform/time.h"

class CFileList;
class CProgressDlg;

struct SearchCriteria {
    std::string folder;  // a full path such as "C:\Documents\" (the trailing "\" may be missing)
    std::string pattern = "*";
    bool sizeEnabled = false;
    bool sizeAtLeast = true;      // "最少": strictly greater than sizeLimit; "最多": at most
    std::uint64_t sizeLimit = 0;  // bytes (the KB typed × 1024)
    bool dateEnabled = false;
    // Local wall-clock times as the user picked them; compared as they stand with the entry's DOS
    // fields read as local time (no shift by the zone's offset).
    platform::CivilTime dateFrom{};
    platform::CivilTime dateTo{};
    std::string contentText;  // empty: no content criterion
    bool contentIsHex = false;
    bool matchCase = false;
};

// Whole-name wildcard match: "*" any run, "?" one character, "[...]" a set with ranges, a leading
// "!" inverting it, and "]" a member right after "[" or "[!". Characters are UTF-8 code points and
// compare exactly: callers lower-case both sides first.
[[nodiscard]] bool WildcardMatch(std::string_view pattern, std::string_view name);

// ASCII lower case (the bytes of multi-byte UTF-8 characters are left alone).
[[nodiscard]] std::string LowerAscii(std::string_view text);

// The byte pattern of the content criterion: the text (at most 255 bytes) or its hex digits two at a
// time, an odd last digit alone as the final byte (at most 510 digits). Non-digits are skipped, as
// the hex edit never lets them in.
[[nodiscard]] std::vector<std::uint8_t> ContentPattern(const std::string& text, bool isHex);

// Boyer–Moore search with bad-character and good-suffix tables; ignoreCase folds ASCII letters.
class BoyerMoore {
public:
    BoyerMoore(std::span<const std::uint8_t> pattern, bool ignoreCase);
    // The offset of the first occurrence in text, or nullopt.
    [[nodiscard]] std::optional<std::size_t> find(std::span<const std::uint8_t> text) const;
    [[nodiscard]] std::size_t length() const { return m_pattern.size(); }

private:
    [[nodiscard]] std::uint8_t fold(std::uint8_t byte) const;
    std::vector<std::uint8_t> m_pattern;  // folded when ignoring case
    bool m_ignoreCase;
    std::vector<std::size_t> m_badChar;     // 256 entries: last position of each byte in the pattern
    std::vector<std::size_t> m_goodSuffix;  // shift per mismatch position
};

// The content check of one entry: reads its data by source and reports whether the pattern occurs.
// A file whose data cannot be read does not match.
[[nodiscard]] bool ContentMatches(const FileEntry& entry, const BoyerMoore& searcher);

// Whether a file entry meets every enabled criterion except the content.
[[nodiscard]] bool MatchesNameSizeDate(const FileEntry& entry, const SearchCriteria& criteria,
                                       const std::string& loweredPattern);

// The date a search result shows: as DateText, but a time read from an MFT record also needs the
// record to hold a data stream (otherwise empty).
[[nodiscard]] std::string SearchDateText(const FileEntry& entry);

// The search results' "于文件夹" column, after the file list's columns (SortColumn): the folder path
// text (FolderPathText), without regard to case.
constexpr int kSortFolder = kSortStatus + 1;

// Sorts a search's results (ids of entries of the drive's table) by a file list column or by folder;
// ids without an entry are dropped.
void SortSearchResults(FileTable& drive, std::vector<std::uint64_t>& ids, int column, bool ascending,
                       bool computeRatings);

// One search's results: the drive it ran on and its table.
struct SearchResult {
    std::string driveKey;
    std::unique_ptr<FileTable> table;
};

// Owns the results of every open search node, by node name.
class SearchResults {
public:
    // "Search(N)" with the smallest N >= 1 not in use.
    [[nodiscard]] std::string NextName() const;
    SearchResult& Store(const std::string& name, const std::string& driveKey,
                        std::unique_ptr<FileTable> table);
    [[nodiscard]] SearchResult* Find(const std::string& name);
    // Closing a node drops its results.
    void Drop(const std::string& name);
    [[nodiscard]] const std::map<std::string, SearchResult>& all() const { return m_results; }

private:
    std::map<std::string, SearchResult> m_results;
};

enum class SearchStatus { kDone, kCancelled, kInvalidDrive, kInvalidPath };

// Walks table from startFolder (children in order, recursively, each entry once) and appends every
// matching file's id to results' root. Progress spans the table's entry count; a cancel stops the
// walk and keeps what was found.
SearchStatus SearchTable(FileTable& table, std::uint64_t startFolder, const SearchCriteria& criteria,
                         CProgressDlg& progress, FileTable& results);

// The whole command: resolves the criteria's folder in fileList ("驱动器无效", "路径无效" through the
// file list's dialogs), searches, and stores the results under the next free "Search(N)" name,
// returned in nodeName (also after a cancel).
SearchStatus RunSearch(CFileList& fileList, SearchResults& searches, const SearchCriteria& criteria,
                       CProgressDlg& progress, std::string& nodeName);
