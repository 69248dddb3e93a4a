#pragma once
// The file-search tool's work without its window: walking a drive's folders, matching names against a
// wildcard, keeping the 100 largest files, and the texts of sizes and of the space report.

#include <sys/types.h>

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A name against a wildcard the way the system's file enumeration matches it: '*' any run of
// characters, '?' one character, letters in either case; a pattern ending in ".*" also matches names
// without an extension, so "*.*" matches every file.
[[nodiscard]] bool MatchesWildcard(const QString& name, const QString& pattern);

// One folder's entries: its subfolders on the same file system (a drive is one file system; other
// mounts, symbolic links and special files are left out) and its regular files with their sizes.
struct FolderEntries {
    std::vector<std::string> folders;
    struct File {
        std::string name;
        std::uint64_t size = 0;
    };
    std::vector<File> files;
};
// False when the folder cannot be read; deviceId is the drive's file system.
[[nodiscard]] bool ListFolder(const std::string& path, dev_t deviceId, FolderEntries* out);
// The file system a drive root lies on; false when the root cannot be reached.
[[nodiscard]] bool DeviceOfRoot(const std::string& root, dev_t* deviceId);

// The deepest folder level a search enters: a hostile tree can nest folders without end.
constexpr int kMaxSearchDepth = 512;

struct BigFile {
    std::string path;  // the system's own bytes, for deleting
    double mib = 0;    // size in MiB (bytes / 1,048,576)
};

// The 100 largest files seen, largest first once full. Files are appended as they come until there
// are 100; then the list is sorted once and each new file is inserted before the first entry it
// exceeds by more than 1e-7 MiB, the last entry dropping out.
class BigFileList {
public:
    static constexpr std::size_t kCapacity = 100;

    void offer(const std::string& path, double mib);
    // Sorts largest first unless the list was sorted when it filled up.
    void finish();
    void clear();
    void removeAt(std::size_t index);
    [[nodiscard]] const std::vector<BigFile>& entries() const { return m_entries; }

private:
    void sortLargestFirst();

    std::vector<BigFile> m_entries;
    bool m_sorted = false;
};

// "512KB", "1.5MB", "2GB": KB below 1 MiB, MB below 1,024 MiB, GB from there, two decimals at most.
[[nodiscard]] QString BigFileSizeText(double mib);
// A big-file list line: size text, two spaces, the full path.
[[nodiscard]] QString BigFileLine(const BigFile& file);

struct SpaceReport {
    QString text;
    int usedPercent = 0;
};
// The drive's space line ("C盘总空间为：...") and its used share in percent.
[[nodiscard]] SpaceReport MakeSpaceReport(const QString& driveName, std::uint64_t totalBytes,
                                          std::uint64_t freeBytes);
