// The file list on a folder of a million entries (as a deep scan leaves every JPEG of a disk in one
// folder): time to open the folder, to scroll it end to end, to sort it by name, size and type, and
// the memory the view adds. Runs offscreen: file_list_bench [ENTRIES]
#include <QApplication>
#include <QScrollBar>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "engine/device/settings.h"
#include "engine/model/file_table.h"
#include "engine/model/sort_children.h"
#include "engine/ui/entry_list_support.h"
#include "engine/ui/file_view.h"
#include "engine/ui/ui_resources.h"

namespace {

// Uses the steady clock, so a change to the system time cannot skew a measurement.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the Linux VmRSS line. strtol skips the spaces after the six-character prefix and stops at
// " kB". It returns 0 where the file or the line is missing, and then every memory delta prints as
// 0.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    UiResources::Load();
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;

    FileTable table;
    FileEntry& root = table.Lookup(kRootId);
    root.id = kRootId;
    root.isFolder = true;
    root.isEmpty = false;
    // The fixed seed makes every run build the same names, sizes and dates, so timings from
    // different runs compare.
    std::mt19937_64 random(42);
    root.children.reserve(count);
    // Lower- and upper-case forms of one extension give the type sort names that differ only in
    // case.
    const char* const extensions[] = {".jpg", ".JPG", ".jpeg", ".png", ".doc", ".zip"};
    for (std::uint64_t i = 0; i < count; ++i) {
        FileEntry entry;
        entry.id = kFirstCounterId + i;
        entry.parentId = kRootId;
        // Numbers are drawn below 100,000,000, so among a million names some repeat and the name
        // sort meets ties.
        entry.name = "file" + std::to_string(random() % 100000000) + extensions[random() % 6];
        entry.size = random() % 20000000;
        entry.firstUnit = 1000 + i;
        entry.source = kSourcePhysical;
        entry.isDeleted = true;
        // In the DOS date layout this puts a year offset of 0 to 39 in bits 9 and up and 1 in both
        // the month and day fields.
        entry.dosDate = static_cast<std::uint16_t>(((random() % 40) << 9) | (1 << 5) | 1);
        // The id is read before the entry is moved into the table.
        root.children.push_back(entry.id);
        (void)table.Insert(std::move(entry));
    }

    CFileView view;
    view.resize(800, 600);
    view.show();
    app.processEvents();
    // The baseline is taken after the empty view is shown and laid out, so the delta counts only
    // what setFolder adds.
    const long before = residentKiB();

    auto start = std::chrono::steady_clock::now();
    view.model()->setFolder(&table, table.Find(kRootId));
    view.viewport()->repaint();
    app.processEvents();
    std::printf("open %llu rows: %.3f s, view memory %+ld KiB\n", static_cast<unsigned long long>(count),
                secondsSince(start), residentKiB() - before);

    start = std::chrono::steady_clock::now();
    QScrollBar* bar = view.verticalScrollBar();
    constexpr int kSteps = 200;
    for (int step = 0; step <= kSteps; ++step) {
        // The product is formed in long long because maximum × 200 can pass INT_MAX on a tall list
        // (20,000,000 × 200 = 4e9). Steps 0 to 200 give 201 positions, from the top to the
        // maximum.
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * step / kSteps));
        view.viewport()->repaint();
    }
    std::printf("scroll end to end in %d painted steps: %.3f s (%.2f ms a step)\n", kSteps, secondsSince(start),
                secondsSince(start) * 1000.0 / kSteps);

    for (const auto& [column, name] : {std::pair{kSortName, "name"}, {kSortSize, "size"}, {kSortType, "type"},
                                       {kSortDate, "date"}}) {
        start = std::chrono::steady_clock::now();
        (void)SortChildren(table, *table.Find(kRootId), column, false, false);
        const double engine = secondsSince(start);
        start = std::chrono::steady_clock::now();
        view.SortByColumn(column);  // ascending: a sort of its own, then the rows rebuilt and painted
        view.viewport()->repaint();
        std::printf("sort by %s: %.3f s in the view (the engine's sort alone: %.3f s)\n", name, secondsSince(start),
                    engine);
    }
    // The rows are selected before the clock starts, so the time covers only gathering the
    // entries.
    view.selectAll();
    start = std::chrono::steady_clock::now();
    std::vector<FileEntry*> selected;
    view.GetSelectedEntries(selected);
    std::printf("selected entries of all %zu rows (a command's list): %.3f s\n", selected.size(), secondsSince(start));
    start = std::chrono::steady_clock::now();
    const SelectionSummary summary = view.selectionSummary();
    std::printf("selection summary of %d rows (the enable rules, four times a second): %.6f s\n", summary.rows,
                secondsSince(start));
    return 0;
}
