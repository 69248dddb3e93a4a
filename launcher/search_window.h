#pragma once
// The file-search tool. Page "文件搜索" lists every file below a folder whose name matches a wildcard:
// the folder is the home folder at first, a drive, or any folder the user chooses; page "大文件搜索"
// finds the 100 largest files of a drive (or of the first four drives), shows the drive's space, and
// opens a listed file's folder or deletes the file. A drive here is a mounted file system; its root
// stands for "C:\". A search stays on the file system it starts on. Searches run on the window's
// thread and keep it responsive by handling pending events as they go, so the buttons that pause or
// stop them work while they run.

#include <sys/types.h>

#include <QElapsedTimer>
#include <QString>
#include <string>
#include <vector>

#include "launcher/file_search.h"
#include "launcher/tool_window.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class TabPage;

// The largest files of the last big-file search; kept for the launcher's whole run.
[[nodiscard]] BigFileList& BigFiles();

class SearchWindow : public ToolWindow {
    Q_OBJECT
public:
    struct Drive {
        QString name;      // as the drive boxes show it
        std::string root;  // the folder a search starts from
    };
    // The mounted local file systems, the root file system first.
    [[nodiscard]] static std::vector<Drive> localDrives();

    // drives for both pages; startFolder is where page one searches first.
    SearchWindow(std::vector<Drive> drives, const QString& startFolder, QWidget* parent = nullptr);

    // The pop-up menu's two commands, on the selected line of the big-file list.
    void openSelectedFolder();
    void deleteSelectedFile();

    void done(int result) override;

private:
    void buildFindPage(TabPage* page);
    void buildBigFilePage(TabPage* page);
    void findClicked();
    // The folder box's last line opens a folder chooser; the folder chosen joins the box, selected.
    void findPlaceChosen(int index);
    // False once the search was stopped.
    bool findInFolder(const std::string& path, dev_t device, const QString& pattern, int depth);
    void bigFileSearch(const std::vector<Drive>& drives);
    void bigFilesInFolder(const std::string& path, dev_t device, int depth);
    void togglePause();
    void stopBigFileSearch();
    void showMenu(const QPoint& position);
    // Handles pending events: at once the first time in a search, then at most every few tens of
    // milliseconds, so a search of millions of files does not spend its time repainting.
    void keepResponsive();
    [[nodiscard]] const Drive* selectedDrive(const QComboBox* box) const;
    [[nodiscard]] const Drive* selectedFindPlace() const;

    std::vector<Drive> m_drives;
    std::vector<Drive> m_findPlaces;  // the folder box's lines but the last
    int m_findPlaceIndex = 0;
    bool m_findIdle = true;
    bool m_stop = false;
    bool m_pause = false;
    QElapsedTimer m_sinceEvents;

    QComboBox* m_findDrive = nullptr;
    QLineEdit* m_pattern = nullptr;
    QPushButton* m_findButton = nullptr;
    QListWidget* m_found = nullptr;
    QLabel* m_findStatus = nullptr;

    QLabel* m_space = nullptr;
    QProgressBar* m_used = nullptr;
    QListWidget* m_bigList = nullptr;
    QLabel* m_bigStatus = nullptr;
    QComboBox* m_bigDrive = nullptr;
    QPushButton* m_searchButton = nullptr;
    QPushButton* m_wholeButton = nullptr;
    QPushButton* m_pauseButton = nullptr;
    QPushButton* m_stopButton = nullptr;
    QPushButton* m_exitButton = nullptr;
};
