// The thumbnail view on a deep scan's folder of 10,000 JPEG photos (bench/make_thumb_image.sh): the
// time from opening the folder to the first screen of thumbnails, scrolling it end to end (the
// longest the event loop was held, measured by how late a 5-ms timer fires, and how long each screen
// takes to fill when the user waits for it), and the memory: resident size after the scan, the peak
// while scrolling, and what the thumbnail cache holds.
//
//   thumbnail_bench IMAGE [WIDTH HEIGHT]
//
// Runs the real main window (offscreen unless a display is chosen) on the real engine.
#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QScrollBar>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/device/platform_mode.h"
#include "engine/device/settings.h"
#include "engine/filters/type_filter_set.h"
#include "engine/ui/file_view.h"
#include "engine/ui/left_view.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/thumbnail_view.h"
#include "engine/ui/ui_resources.h"
#include "platform/drive_catalogue.h"

namespace {

long statusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::strtol(line.c_str() + std::char_traits<char>::length(field), nullptr, 10);
        }
    }
    return 0;
}

// The application, timing every event it hands out: the slowest tells what held the loop.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (m_depth++ > 0) {
            const qint64 cpuBefore = threadCpuUs();
            const int type = event->type();
            const char* name = receiver->metaObject()->className();
            const bool handled = QApplication::notify(receiver, event);
            const qint64 cpu = threadCpuUs() - cpuBefore;
            --m_depth;
            const QString key = QStringLiteral("%1 to %2").arg(type).arg(QString::fromLatin1(name));
            m_inner[key] = std::max(m_inner.value(key), cpu);
            return handled;
        }
        QElapsedTimer clock;
        clock.start();
        const qint64 cpuBefore = threadCpuUs();
        const bool handled = QApplication::notify(receiver, event);
        const qint64 took = clock.nsecsElapsed() / 1000;
        const qint64 cpu = threadCpuUs() - cpuBefore;
        --m_depth;
        if (took > m_slowestUs) {
            m_slowestUs = took;
            m_slowest = QStringLiteral("%1 to %2, of which %3 ms on the CPU")
                            .arg(int(event->type()))
                            .arg(QString::fromLatin1(receiver->metaObject()->className()))
                            .arg(cpu / 1000.0, 0, 'f', 1);
        }
        m_slowestCpuUs = std::max(m_slowestCpuUs, cpu);
        m_cpu.push_back(cpu);
        return handled;
    }
    // The inner events that cost the most CPU time.
    [[nodiscard]] QString costliestInner() const {
        QList<std::pair<qint64, QString>> costs;
        for (auto it = m_inner.begin(); it != m_inner.end(); ++it) {
            costs.append({it.value(), it.key()});
        }
        std::sort(costs.begin(), costs.end(), std::greater<>());
        QStringList top;
        for (int i = 0; i < std::min<qsizetype>(5, costs.size()); ++i) {
            top << QStringLiteral("%1 %2 ms").arg(costs[i].second).arg(costs[i].first / 1000.0, 0, 'f', 1);
        }
        return top.join(QStringLiteral("; "));
    }
    // The CPU time of the events handed out: 99th percentile and longest.
    [[nodiscard]] QString eventCpu() {
        std::sort(m_cpu.begin(), m_cpu.end());
        if (m_cpu.empty()) {
            return {};
        }
        return QStringLiteral("%1 events, CPU time %2 / %3 ms (99th percentile / longest)")
            .arg(m_cpu.size())
            .arg(m_cpu[m_cpu.size() * 99 / 100] / 1000.0, 0, 'f', 1)
            .arg(m_cpu.back() / 1000.0, 0, 'f', 1);
    }
    void reset() {
        m_cpu.clear();
        m_inner.clear();
        m_slowestUs = 0;
        m_slowestCpuUs = 0;
        m_slowest.clear();
    }
    // The slowest event by the clock (what the user waits for, the machine's other work included), and
    // the most CPU time the window's thread spent on one event (what this program's own work costs).
    [[nodiscard]] QString slowest() const {
        return QStringLiteral("%1 ms (event %2); most CPU time of one event %3 ms")
            .arg(m_slowestUs / 1000.0, 0, 'f', 1)
            .arg(m_slowest)
            .arg(m_slowestCpuUs / 1000.0, 0, 'f', 1);
    }

private:
    static qint64 threadCpuUs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
    }

    int m_depth = 0;
    qint64 m_slowestUs = 0;
    qint64 m_slowestCpuUs = 0;
    QString m_slowest;
    QHash<QString, qint64> m_inner;
    std::vector<qint64> m_cpu;
};

// How late a 5-ms timer fires: the longest the event loop was held by anything (painting, reading,
// handling results).
class LatenessProbe : public QObject {
public:
    LatenessProbe() {
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 elapsed = m_clock.restart();
            m_late.push_back(std::max<qint64>(0, elapsed - kIntervalMs));
        });
    }
    void start() {
        m_late.clear();
        m_clock.start();
        m_timer.start(kIntervalMs);
    }
    // "median / 99th percentile / longest, N over a 60 Hz frame" of how late the timer fired.
    QString stop() {
        m_timer.stop();
        std::sort(m_late.begin(), m_late.end());
        if (m_late.empty()) {
            return QStringLiteral("no samples");
        }
        const auto over = std::count_if(m_late.begin(), m_late.end(), [](qint64 late) { return late > 16; });
        return QStringLiteral(
                   "late by %1 / %2 / %3 ms (median / 99th percentile / longest), %4 of %5 over 16 ms")
            .arg(m_late[m_late.size() / 2])
            .arg(m_late[m_late.size() * 99 / 100])
            .arg(m_late.back())
            .arg(over)
            .arg(m_late.size());
    }

private:
    static constexpr qint64 kIntervalMs = 5;
    QTimer m_timer;
    QElapsedTimer m_clock;
    std::vector<qint64> m_late;
};

// The machine's own jitter, for comparison: the same half millisecond of arithmetic 3000 times. On a
// shared virtual machine a thread's CPU clock also runs while the host has taken its processor away.
QString machineJitter() {
    std::vector<qint64> cpu;
    volatile double x = 1;
    for (int run = 0; run < 3000; ++run) {
        timespec before{};
        timespec after{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
        for (int i = 0; i < 150000; ++i) {
            x = x * 1.0000001 + 0.5;
        }
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
        cpu.push_back((after.tv_sec - before.tv_sec) * 1000000 + (after.tv_nsec - before.tv_nsec) / 1000);
    }
    std::sort(cpu.begin(), cpu.end());
    return QStringLiteral(
               "the same work 3000 times took %1 / %2 / %3 ms of CPU (median / 99th percentile / longest)")
        .arg(cpu[1500] / 1000.0, 0, 'f', 2)
        .arg(cpu[2970] / 1000.0, 0, 'f', 2)
        .arg(cpu.back() / 1000.0, 0, 'f', 2);
}

bool screenDone(CThumbnailView* grid) {
    const auto [first, last] = grid->visibleRows();
    for (int row = first; row >= 0 && row <= last; ++row) {
        if (grid->thumbnailOf(row) == nullptr) {
            return false;
        }
    }
    return first >= 0;
}

// Runs the event loop until done() or the timeout; the milliseconds it took, or -1.
template <typename Done>
qint64 runUntil(Done done, qint64 timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return -1;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return clock.elapsed();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: thumbnail_bench IMAGE [WIDTH HEIGHT]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    TimedApplication app(argc, argv);
    InitPlatformMode();
    UiResources::Load();
    AppSettings() = Settings{};
    AppSettings().showWizardOnStartUp = false;
    if (!platform::DriveCatalogue::instance().attachVolume(argv[1])) {
        std::fprintf(stderr, "cannot attach %s\n", argv[1]);
        return 1;
    }
    const int width = argc > 3 ? std::atoi(argv[2]) : 1280;
    const int height = argc > 3 ? std::atoi(argv[3]) : 800;

    CMainFrame frame;
    frame.resize(width, height);
    frame.show();
    QApplication::processEvents();
    QTreeWidgetItem* drive = frame.tree()->volumesRoot()->child(0);

    QElapsedTimer clock;
    clock.start();
    TheTypeFilterSet().SetAllEnabled(true);
    frame.ScanDrive(drive, true, 0, 0, true);
    const double scanSeconds = clock.elapsed() / 1000.0;
    QTreeWidgetItem* jpegs = nullptr;
    for (int i = 0; i < drive->childCount(); ++i) {
        if (drive->child(i)->text(0) == QStringLiteral("Jpeg 图像")) {
            jpegs = drive->child(i);
        }
    }
    if (jpegs == nullptr) {
        std::fprintf(stderr, "the deep scan found no Jpeg 图像 folder\n");
        return 1;
    }
    frame.RunCommand(32992);  // 查看 → 缩略图
    QApplication::processEvents();
    const long afterScanKiB = statusKiB("VmRSS:");

    CThumbnailView* grid = frame.thumbnailView();
    LatenessProbe probe;
    // The same probe on the idle window first: what this machine's other work does to it alone.
    probe.start();
    (void)runUntil([] { return false; }, 10000);
    std::printf("idle window for 10 s: a 5-ms timer was %s\n", qPrintable(probe.stop()));
    probe.start();
    app.reset();
    clock.restart();
    frame.tree()->SelectNode(jpegs);
    const qint64 opened = clock.elapsed();
    const qint64 firstScreen = runUntil([grid] { return screenDone(grid); }, 60000);
    const QString openLate = probe.stop();
    const QString openEvents = app.eventCpu();
    const int rows = grid->model()->rowCount();
    const auto [first, last] = grid->visibleRows();
    std::printf("deep scan of the volume: %.1f s, %d photos in Jpeg 图像\n", scanSeconds, rows);
    std::printf("window %d × %d, %d thumbnails a screen (rows %d to %d)\n", width, height, last - first + 1,
                first, last);
    std::printf("first screen of thumbnails: %lld ms after opening the folder (the opening itself %lld ms)\n",
                static_cast<long long>(firstScreen), static_cast<long long>(opened));
    std::printf("  meanwhile a 5-ms timer was %s; %s\n", qPrintable(openLate), qPrintable(openEvents));

    // A user dragging the scroll bar end to end at 60 frames a second, a cell's height a frame.
    QScrollBar* bar = grid->verticalScrollBar();
    const int step = grid->gridSize().height();
    probe.start();
    app.reset();
    clock.restart();
    int frames = 0;
    QTimer scroller;
    QObject::connect(&scroller, &QTimer::timeout, [&] {
        bar->setValue(bar->value() + step);
        ++frames;
    });
    scroller.start(16);
    (void)runUntil([bar] { return bar->value() >= bar->maximum(); }, 600000);
    scroller.stop();
    const qint64 scrollMs = clock.elapsed();
    std::printf("scrolling end to end, a cell's height every 16 ms: %d frames in %lld ms\n", frames,
                static_cast<long long>(scrollMs));
    std::printf("  a 5-ms timer was %s\n", qPrintable(probe.stop()));
    std::printf("  %s; slowest %s\n", qPrintable(app.eventCpu()), qPrintable(app.slowest()));
    std::printf("  the costliest events inside them: %s\n", qPrintable(app.costliestInner()));
    std::printf("  the last screen was filled %lld ms after the end\n",
                static_cast<long long>(runUntil([grid] { return screenDone(grid); }, 60000)));

    // Page by page back to the top, waiting for each screen as a user looking at every picture does.
    probe.start();
    app.reset();
    std::vector<qint64> screens;
    while (bar->value() > 0) {
        bar->setValue(bar->value() - bar->pageStep());
        screens.push_back(runUntil([grid] { return screenDone(grid); }, 60000));
    }
    std::sort(screens.begin(), screens.end());
    if (!screens.empty()) {
        std::printf(
            "paging back to the top, each screen filled before the next: %zu screens, %lld / %lld / %lld ms "
            "a "
            "screen (median / 99th percentile / longest)\n",
            screens.size(), static_cast<long long>(screens[screens.size() / 2]),
            static_cast<long long>(screens[screens.size() * 99 / 100]),
            static_cast<long long>(screens.back()));
    }
    std::printf("  a 5-ms timer was %s; %s\n", qPrintable(probe.stop()), qPrintable(app.eventCpu()));
    std::printf("longest turn of reading pictures: %lld ms\n",
                static_cast<long long>(grid->jobs()->longestTurnMs()));
    std::printf(
        "memory: %ld MiB resident after the scan, %ld MiB at the end, peak %ld MiB; thumbnail cache %lld "
        "MiB (bound %lld MiB)\n",
        afterScanKiB / 1024, statusKiB("VmRSS:") / 1024, statusKiB("VmHWM:") / 1024,
        static_cast<long long>(grid->cacheBytes() >> 20),
        static_cast<long long>(CThumbnailView::kCacheBytes >> 20));
    std::printf("this machine: %s\n", qPrintable(machineJitter()));
    return 0;
}
