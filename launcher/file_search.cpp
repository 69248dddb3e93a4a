/*
 * Holds the file-search tool's logic, with no window involved. ListFolder and DeviceOfRoot walk a
 * drive one folder at a time and stay on one file system. globMatch and MatchesWildcard test names
 * against a wildcard. BigFileList keeps the largest files in two phases: it appends until full,
 * then sorts once and inserts in order. compactNumber and roundTo format the size texts and the
 * space report.
 */
#include "launcher/file_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace {

// A size margin in MiB, so sizes that differ only by floating-point noise count as equal, both
// when ranking files and when choosing the KB, MB or GB unit.
constexpr double kTolerance = 1e-7;

bool sameLetter(QChar a, QChar b) {
    return a == b || a.toCaseFolded() == b.toCaseFolded();
}

// Greedy match with one remembered star: linear in practice, name × pattern at worst.
bool globMatch(QStringView name, QStringView pattern) {
    qsizetype n = 0;
    qsizetype p = 0;
    qsizetype starAt = -1;
    qsizetype starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == u'*') {
            starAt = p++;
            starName = n;
        } else if (p < pattern.size() && (pattern[p] == u'?' || sameLetter(pattern[p], name[n]))) {
            ++p;
            ++n;
        } else if (starAt >= 0) {
            p = starAt + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Once the name is used up, only trailing stars may remain, because each of them can match
    // nothing.
    while (p < pattern.size() && pattern[p] == u'*') {
        ++p;
    }
    return p == pattern.size();
}

double roundTo(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    const double rounded = std::round(value * scale) / scale;
    return rounded == 0 ? 0.0 : rounded;  // no "-0"
}

// A rounded number with as few digits as its value needs: 2, 1.5, 0.29.
QString compactNumber(double value, int decimals) {
    // Trailing zeros are stripped only when there is a decimal point: "1.50" becomes "1.5" and
    // "2.00" becomes "2", while "100" keeps its zeros.
    QString text = QString::number(roundTo(value, decimals), 'f', decimals);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0')) {
            text.chop(1);
        }
        if (text.endsWith(u'.')) {
            text.chop(1);
        }
    }
    return text;
}

}  // namespace

bool MatchesWildcard(const QString& name, const QString& pattern) {
    if (globMatch(name, pattern)) {
        return true;
    }
    // For example, "README" fails "*.*" directly, but it has no dot, so it is tried against "*"
    // and matches.
    return pattern.endsWith(QLatin1String(".*")) && !name.contains(u'.') &&
           globMatch(name, QStringView(pattern).chopped(2));
}

bool DeviceOfRoot(const std::string& root, dev_t* deviceId) {
    struct stat info {};
    // stat follows links, so a root given as a link to a folder is accepted and yields the device
    // of that folder.
    if (::stat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return false;
    }
    *deviceId = info.st_dev;
    return true;
}

bool ListFolder(const std::string& path, dev_t deviceId, FolderEntries* out) {
    out->folders.clear();
    out->files.clear();
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) {
        return false;
    }
    const int fd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // Without following links, a symbolic link is neither a folder nor a regular file, so the
        // tests below drop it. Entries that vanish or cannot be examined are skipped.
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue;
        }
        // Subfolders on another device are mount points, so they are not entered.
        if (S_ISDIR(info.st_mode) && info.st_dev == deviceId) {
            out->folders.push_back(name);
        } else if (S_ISREG(info.st_mode)) {
            out->files.push_back({name, static_cast<std::uint64_t>(info.st_size)});
        }
    }
    ::closedir(dir);
    // The system lists a folder in no particular order; the tool lists it by name.
    std::sort(out->folders.begin(), out->folders.end());
    std::sort(out->files.begin(), out->files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    return true;
}

void BigFileList::offer(const std::string& path, double mib) {
    // Fill phase: the list stays unsorted until it reaches kCapacity.
    if (m_entries.size() < kCapacity) {
        m_entries.push_back({path, mib});
        return;
    }
    if (!m_sorted) {
        sortLargestFirst();
        m_sorted = true;
    }
    // The new file goes before the first entry that is smaller by more than the tolerance. If
    // there is none, the file is dropped. A file of equal size lands after the ones already kept.
    const auto smaller = std::find_if(m_entries.begin(), m_entries.end(),
                                      [mib](const BigFile& kept) { return kept.mib + kTolerance < mib; });
    if (smaller != m_entries.end()) {
        m_entries.insert(smaller, {path, mib});
        // This drops the smallest entry, so the size stays at kCapacity.
        m_entries.pop_back();
    }
}

void BigFileList::finish() {
    // A list that never filled is still in arrival order. The stable sort keeps files of equal
    // size in the order they were seen.
    if (!m_sorted) {
        sortLargestFirst();
    }
}

void BigFileList::clear() {
    m_entries.clear();
    m_sorted = false;
}

// Out-of-range indices are ignored. Erasing keeps the others in order, so list rows that mirror
// the entries stay aligned.
void BigFileList::removeAt(std::size_t index) {
    if (index < m_entries.size()) {
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(index));
    }
}

void BigFileList::sortLargestFirst() {
    std::stable_sort(m_entries.begin(), m_entries.end(),
                     [](const BigFile& a, const BigFile& b) { return a.mib > b.mib; });
}

QString BigFileSizeText(double mib) {
    // For example, 0.5 MiB gives "512KB", 1.5 gives "1.5MB" and 2048 gives "2GB". A value within
    // 1e-7 below a boundary takes the larger unit.
    if (mib + kTolerance < 1) {
        return compactNumber(mib * 1024, 2) + "KB";
    }
    if (mib + kTolerance < 1024) {
        return compactNumber(mib, 2) + "MB";
    }
    return compactNumber(mib / 1024, 2) + "GB";
}

QString BigFileLine(const BigFile& file) {
    return BigFileSizeText(file.mib) + "  " + QString::fromStdString(file.path);
}

SpaceReport MakeSpaceReport(const QString& driveName, std::uint64_t totalBytes, std::uint64_t freeBytes) {
    // The system reports KiB; the figures are GiB: KiB / 1,048,576.
    const double total = static_cast<double>(totalBytes) / 1024.0 / 1048576.0;
    const double free = static_cast<double>(freeBytes) / 1024.0 / 1048576.0;
    // The used figure comes from the two rounded values. For example, total 100.004 and free
    // 25.456 give 100 - 25.46 = 74.54, shown as "74.5", and the percentage is truncated to 74. A
    // total of zero gives 0%.
    const double total2 = roundTo(total, 2);
    const double used2 = total2 - roundTo(free, 2);
    SpaceReport report;
    report.text = driveName + "盘总空间为：" + compactNumber(total2, 1) + "GB   已占用" +
                  compactNumber(used2, 1) + "GB    剩余空间为：" + compactNumber(free, 1) + "GB";
    report.usedPercent = total2 > 0 ? static_cast<int>(100 * used2 / total2) : 0;
    return report;
}
