/*
 * Provides a two-tab tool: wildcard file search and a largest-files search. Both run on the GUI
 * thread, recursing through ListFolder results and calling keepResponsive so that clicks are
 * handled mid-search. Buttons only flip m_findIdle, m_stop and m_pause, which the recursion checks
 * to stop or wait. Big-file results go to the process-wide BigFiles list, whose order matches
 * m_bigList's rows; the context menu relies on this to open or delete. done sets every flag so a
 * closing window ends a running search.
 */
#include "launcher/search_window.h"

#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStorageInfo>
#include <QTabWidget>
#include <QThread>
#include <QUrl>
#include <algorithm>

#include "launcher/tab_page.h"

namespace {

// keepResponsive lets the event loop run at most once every this many milliseconds, so busy
// folders are not slowed by event handling.
constexpr int kEventIntervalMs = 30;
constexpr int kPauseSleepMs = 100;
// "全盘搜索" covers C: to F:, the first four drives.
constexpr std::size_t kWholeSearchDrives = 4;
constexpr double kBytesPerMib = 1048576.0;

QString display(const std::string& systemText) {
    return QString::fromStdString(systemText);
}

// Adds a separator only where one is missing: "/home" becomes "/home/" and "/" stays "/", so
// joined paths never get "//".
std::string withSeparator(const std::string& path) {
    return path.ends_with('/') ? path : path + '/';
}

QString withUnixBreaks(QString text) {
    return text.replace("\r\n", "\n");
}

}  // namespace

// One list for the whole process; each big-file search clears it before filling it.
BigFileList& BigFiles() {
    static BigFileList files;
    return files;
}

std::vector<SearchWindow::Drive> SearchWindow::localDrives() {
    std::vector<Drive> drives;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // Real drives are backed by a device; proc, sysfs, tmpfs and the like are not.
        const bool isRoot = volume.isRoot();
        // The root file system is always kept, whatever its device.
        if (!volume.isValid() || !volume.isReady() || (!isRoot && !volume.device().startsWith("/dev/"))) {
            continue;
        }
        drives.push_back({volume.rootPath(), volume.rootPath().toStdString()});
    }
    // "/" comes first, then the others ordered by root, such as "/", "/boot", "/home". "全盘搜索"
    // takes its first four drives from this order.
    std::stable_sort(drives.begin(), drives.end(), [](const Drive& a, const Drive& b) {
        return (a.root == "/") != (b.root == "/") ? a.root == "/" : a.root < b.root;
    });
    return drives;
}

SearchWindow::SearchWindow(std::vector<Drive> drives, const QString& startFolder, QWidget* parent)
    : ToolWindow(parent), m_drives(std::move(drives)) {
    // Row 0 of the find box is the start folder, followed by the drives. root holds the system's
    // bytes for that name.
    m_findPlaces.push_back({startFolder, QFile::encodeName(startFolder).toStdString()});
    m_findPlaces.insert(m_findPlaces.end(), m_drives.begin(), m_drives.end());
    setWindowTitle("Zantro文件搜索工具");
    resize(857, 606);
    auto* tabs = new QTabWidget(this);
    tabs->setGeometry(8, 6, 840, 560);
    auto* findPage = new TabPage;
    buildFindPage(findPage);
    tabs->addTab(findPage, "文件搜索");
    auto* bigPage = new TabPage;
    buildBigFilePage(bigPage);
    tabs->addTab(bigPage, "大文件搜索");

    // The space report is made once, for the drive the box shows when the window opens.
    if (const Drive* drive = selectedDrive(m_bigDrive)) {
        const QStorageInfo storage(QString::fromStdString(drive->root));
        const SpaceReport report =
            MakeSpaceReport(drive->name, static_cast<std::uint64_t>(storage.bytesTotal()),
                            static_cast<std::uint64_t>(storage.bytesFree()));
        m_space->setText(report.text);
        // The bar's range is 0..100.
        m_used->setValue(std::clamp(report.usedPercent, 0, 100));
    }
}

void SearchWindow::buildFindPage(TabPage* page) {
    m_findDrive = page->place(new QComboBox, {9, 37, 170, 20});
    m_pattern = page->place(new QLineEdit("*.exe"), {190, 37, 200, 20});
    m_findButton = page->place(new QPushButton("查找"), {404, 37, 78, 23});
    page->place(new QLabel(withUnixBreaks("查找全部某一格式文件 如 *.exe  *.zip\r\n")), {501, 37, 227, 24});
    auto* recover = page->place(new QPushButton("数据恢复"), {736, 37, 78, 23});
    m_found = page->place(new QListWidget, {8, 67, 816, 447});
    m_findStatus = page->place(new QLabel, {9, 521, 815, 24});
    for (const Drive& place : m_findPlaces) {
        m_findDrive->addItem(place.name);
        m_findDrive->setItemData(m_findDrive->count() - 1, place.name, Qt::ToolTipRole);
    }
    // The chooser is the last row, at index m_findPlaces.size(); findPlaceChosen tells it apart by
    // that index.
    m_findDrive->addItem("选择文件夹...");
    m_findDrive->setObjectName("findFolderBox");
    m_findButton->setObjectName("findButton");
    m_found->setObjectName("foundList");
    recover->setObjectName("recoverButton");
    connect(m_findButton, &QPushButton::clicked, this, &SearchWindow::findClicked);
    connect(m_findDrive, &QComboBox::activated, this, &SearchWindow::findPlaceChosen);
    connect(recover, &QPushButton::clicked, this, &SearchWindow::handOff);
}

void SearchWindow::buildBigFilePage(TabPage* page) {
    m_space = page->place(new QLabel("容量"), {27, 37, 347, 24});
    m_used = page->place(new QProgressBar, {392, 38, 432, 24});
    m_used->setRange(0, 100);
    m_used->setValue(0);
    m_bigList = page->place(new QListWidget, {13, 67, 811, 391});
    m_bigStatus = page->place(new QLabel("未搜索"), {11, 515, 821, 31});
    m_bigDrive = page->place(new QComboBox, {88, 474, 127, 20});
    m_searchButton = page->place(new QPushButton("搜索"), {266, 473, 63, 24});
    m_wholeButton = page->place(new QPushButton("全盘搜索"), {435, 473, 63, 24});
    m_pauseButton = page->place(new QPushButton("暂停"), {544, 473, 63, 24});
    m_stopButton = page->place(new QPushButton("停止"), {642, 473, 63, 24});
    m_exitButton = page->place(new QPushButton("退出"), {733, 473, 63, 24});
    for (const Drive& drive : m_drives) {
        m_bigDrive->addItem(drive.name);
    }
    m_bigList->setContextMenuPolicy(Qt::CustomContextMenu);
    m_searchButton->setObjectName("bigSearchButton");
    m_wholeButton->setObjectName("wholeSearchButton");
    m_pauseButton->setObjectName("pauseButton");
    m_stopButton->setObjectName("stopButton");
    m_exitButton->setObjectName("exitButton");
    m_bigList->setObjectName("bigFileList");
    m_bigStatus->setObjectName("bigFileStatus");
    m_space->setObjectName("spaceReport");

    // With no drive selected, the vector is empty, so the search visits nothing and ends with
    // "搜索已完成！" and an empty list.
    connect(m_searchButton, &QPushButton::clicked, this, [this] {
        std::vector<Drive> drives;
        if (const Drive* drive = selectedDrive(m_bigDrive)) {
            drives.push_back(*drive);
        }
        bigFileSearch(drives);
    });
    connect(m_wholeButton, &QPushButton::clicked, this, [this] {
        const std::size_t count = std::min(kWholeSearchDrives, m_drives.size());
        bigFileSearch(
            std::vector<Drive>(m_drives.begin(), m_drives.begin() + static_cast<std::ptrdiff_t>(count)));
    });
    connect(m_pauseButton, &QPushButton::clicked, this, &SearchWindow::togglePause);
    connect(m_stopButton, &QPushButton::clicked, this, &SearchWindow::stopBigFileSearch);
    connect(m_exitButton, &QPushButton::clicked, this, &QDialog::close);
    connect(m_bigList, &QListWidget::customContextMenuRequested, this, &SearchWindow::showMenu);
}

const SearchWindow::Drive* SearchWindow::selectedDrive(const QComboBox* box) const {
    const int index = box->currentIndex();
    return index >= 0 && static_cast<std::size_t>(index) < m_drives.size()
               ? &m_drives[static_cast<std::size_t>(index)]
               : nullptr;
}

const SearchWindow::Drive* SearchWindow::selectedFindPlace() const {
    const int index = m_findDrive->currentIndex();
    return index >= 0 && static_cast<std::size_t>(index) < m_findPlaces.size()
               ? &m_findPlaces[static_cast<std::size_t>(index)]
               : nullptr;
}

void SearchWindow::findPlaceChosen(int index) {
    // Rows below m_findPlaces.size() are places; the last row opens the folder chooser.
    if (static_cast<std::size_t>(index) < m_findPlaces.size()) {
        m_findPlaceIndex = index;
        return;
    }
    const QString start = QFile::decodeName(
        QByteArray::fromStdString(m_findPlaces[static_cast<std::size_t>(m_findPlaceIndex)].root));
    const QString folder = QFileDialog::getExistingDirectory(this, "选择查找的文件夹", start);
    if (folder.isEmpty()) {
        // Cancelling puts the previous place back instead of leaving the chooser row selected.
        m_findDrive->setCurrentIndex(m_findPlaceIndex);
        return;
    }
    const auto known = std::find_if(m_findPlaces.begin(), m_findPlaces.end(),
                                    [&](const Drive& place) { return place.name == folder; });
    // A new folder gets index old size and is inserted just before the chooser row. This keeps box
    // rows and m_findPlaces indices equal.
    m_findPlaceIndex = static_cast<int>(known - m_findPlaces.begin());
    if (known == m_findPlaces.end()) {
        m_findPlaces.push_back({folder, QFile::encodeName(folder).toStdString()});
        m_findDrive->insertItem(m_findPlaceIndex, folder);
        m_findDrive->setItemData(m_findPlaceIndex, folder, Qt::ToolTipRole);
    }
    m_findDrive->setCurrentIndex(m_findPlaceIndex);
}

void SearchWindow::keepResponsive() {
    // An invalidated timer makes the first call after a search starts process events at once.
    if (!m_sinceEvents.isValid() || m_sinceEvents.elapsed() >= kEventIntervalMs) {
        // Button clicks run inside this call, in the middle of the recursion, so the stop, pause
        // and close flags can change across it.
        QCoreApplication::processEvents();
        m_sinceEvents.start();
    }
}

void SearchWindow::findClicked() {
    // The same button stops a running search; the search notices at its next folder or file.
    if (!m_findIdle) {
        // This only sets the flag. The running search unwinds, and the outer call of this method
        // then restores the button and status.
        m_findIdle = true;
        m_findButton->setText("查找");
        return;
    }
    m_findIdle = false;
    m_findButton->setText("停止查找");
    m_found->clear();
    m_sinceEvents.invalidate();
    // The folder box rests while the search runs: its chooser could add places under the search.
    m_findDrive->setEnabled(false);
    const Drive* place = selectedFindPlace();
    const std::string root = place != nullptr ? place->root : std::string();
    dev_t device = 0;
    // A root that cannot be reached searches nothing, and the status reports 0 files.
    if (!root.empty() && DeviceOfRoot(root, &device)) {
        findInFolder(root, device, m_pattern->text(), 0);
    }
    m_findDrive->setEnabled(true);
    m_findStatus->setText(QString("查找结束 找到 %1 个文件").arg(m_found->count()));
    m_findIdle = true;
    m_findButton->setText("查找");
}

bool SearchWindow::findInFolder(const std::string& path, dev_t device, const QString& pattern, int depth) {
    FolderEntries entries;
    // Returning true passes over this folder while its siblings are still searched.
    if (depth > kMaxSearchDepth || !ListFolder(path, device, &entries)) {
        return true;  // folders that cannot be read are passed over
    }
    const std::string base = withSeparator(path);
    for (const std::string& folder : entries.folders) {
        // False returned here propagates through every level, ending the whole search.
        if (m_findIdle) {
            return false;
        }
        m_findStatus->setText(display(base + folder));
        if (!findInFolder(base + folder, device, pattern, depth + 1)) {
            return false;
        }
        keepResponsive();
    }
    for (const FolderEntries::File& file : entries.files) {
        if (m_findIdle) {
            return false;
        }
        if (MatchesWildcard(display(file.name), pattern)) {
            m_found->addItem(display(base + file.name));
        }
        keepResponsive();
    }
    return true;
}

void SearchWindow::bigFileSearch(const std::vector<Drive>& drives) {
    // Search and exit stay disabled for the whole run, so processed clicks cannot start a second
    // search inside this one. Pause and stop stay enabled.
    m_stop = false;
    m_exitButton->setEnabled(false);
    m_searchButton->setEnabled(false);
    m_wholeButton->setEnabled(false);
    m_bigList->clear();
    // The list is shown only after every drive is done, from the finished BigFiles order.
    BigFiles().clear();
    m_sinceEvents.invalidate();
    for (const Drive& drive : drives) {
        dev_t device = 0;
        if (DeviceOfRoot(drive.root, &device)) {
            bigFilesInFolder(drive.root, device, 0);
        }
    }
    m_bigStatus->setText(m_stop ? "停止！" : "搜索已完成！");
    // finish sorts lists that never filled; a full list is already in order.
    BigFiles().finish();
    for (const BigFile& file : BigFiles().entries()) {
        m_bigList->addItem(BigFileLine(file));
    }
    m_exitButton->setEnabled(true);
    m_wholeButton->setEnabled(true);
    m_searchButton->setEnabled(true);
}

void SearchWindow::bigFilesInFolder(const std::string& path, dev_t device, int depth) {
    if (m_stop) {
        return;
    }
    // Waits in 100 ms sleeps, handling events between them. Both continuing and stopping clear
    // m_pause, so a stop also ends the wait and is caught just below.
    if (m_pause) {
        m_bigStatus->setText("暂停!");
        while (m_pause) {
            QThread::msleep(kPauseSleepMs);
            QCoreApplication::processEvents();
        }
        if (m_stop) {
            return;
        }
    }
    FolderEntries entries;
    if (depth > kMaxSearchDepth || !ListFolder(path, device, &entries)) {
        return;
    }
    const std::string base = withSeparator(path);
    for (const std::string& folder : entries.folders) {
        bigFilesInFolder(base + folder, device, depth + 1);
        // The status names a subfolder after it has been searched.
        m_bigStatus->setText(display(base + folder));
        keepResponsive();
    }
    for (const FolderEntries::File& file : entries.files) {
        // Files are offered after all subfolders. Sizes are converted from bytes to MiB.
        BigFiles().offer(base + file.name, static_cast<double>(file.size) / kBytesPerMib);
    }
}

void SearchWindow::togglePause() {
    m_pause = !m_pause;
    m_pauseButton->setText(m_pause ? "继续" : "暂停");
}

void SearchWindow::stopBigFileSearch() {
    m_stop = true;
    // Clearing pause lets a paused search leave its wait loop and see m_stop.
    m_pause = false;
    m_pauseButton->setText("暂停");
}

void SearchWindow::done(int result) {
    // A closed window must not leave a search running on its widgets.
    m_findIdle = true;
    m_stop = true;
    m_pause = false;
    ToolWindow::done(result);
}

void SearchWindow::showMenu(const QPoint& position) {
    // Without a selected row, no menu is shown.
    if (m_bigList->selectedItems().isEmpty()) {
        return;
    }
    QMenu menu("菜单", this);
    menu.addAction("打开文件夹", this, &SearchWindow::openSelectedFolder);
    menu.addAction("删除该文件", this, &SearchWindow::deleteSelectedFile);
    menu.exec(m_bigList->viewport()->mapToGlobal(position));
}

void SearchWindow::openSelectedFolder() {
    const int row = m_bigList->currentRow();
    // Rows match BigFiles indices because the list was filled from entries() in order, and
    // deletion removes the same index from both.
    if (row < 0 || static_cast<std::size_t>(row) >= BigFiles().entries().size()) {
        return;
    }
    const std::string& path = BigFiles().entries()[static_cast<std::size_t>(row)].path;
    // This opens the file's folder, trailing separator included: "/home/a/b.iso" gives "/home/a/".
    QDesktopServices::openUrl(QUrl::fromLocalFile(display(path.substr(0, path.rfind('/') + 1))));
}

void SearchWindow::deleteSelectedFile() {
    const int row = m_bigList->currentRow();
    if (row < 0 || static_cast<std::size_t>(row) >= BigFiles().entries().size()) {
        return;
    }
    // Copied, because removeAt below erases the entry this would refer to.
    const std::string path = BigFiles().entries()[static_cast<std::size_t>(row)].path;
    for (;;) {
        QMessageBox question(QMessageBox::Information, "询问", "确定删除？",
                             QMessageBox::Yes | QMessageBox::No, this);
        if (question.exec() != QMessageBox::Yes) {
            return;
        }
        // On success, the BigFiles entry and the list row are removed together, keeping indices
        // aligned.
        if (::unlink(path.c_str()) == 0) {
            BigFiles().removeAt(static_cast<std::size_t>(row));
            delete m_bigList->takeItem(row);
            return;
        }
        QMessageBox failed(QMessageBox::Critical, "错误", "删除失败！",
                           QMessageBox::Retry | QMessageBox::Cancel, this);
        // Retry goes back to the confirmation question; anything else leaves the file and the list
        // as they are.
        if (failed.exec() != QMessageBox::Retry) {
            return;
        }
    }
}
