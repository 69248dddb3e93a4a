#pragma once
// The search sheet "查找已删除的文件" (pages 名称, 大小和日期, 内容), its hex edit, the folder browse
// over a scanned drive's tree, and the search command that runs the engine's search with the
// progress dialog and adds the "Search(N)" node.

#include <QDateTime>
#include <QDialog>
#include <QLineEdit>
#include <functional>

#include "engine/inspect/search.h"

class CFileList;
class CLeftView;
class FileTable;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QDialogButtonBox;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class SearchResults;

// An edit box that takes only the hex digits 0-9, a-f and A-F (typed or pasted) and editing keys.
class CHexEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CHexEdit(QWidget* parent = nullptr);
};

// 名称: the pattern and the folder to search, with the browse button.
class CSearchNamePage : public QWidget {
    Q_OBJECT
public:
    CSearchNamePage(CFileList& fileList, const QString& folder, QWidget* parent = nullptr);
    void Apply(SearchCriteria& criteria) const;

    QLineEdit* m_patternEdit;  // 1013
    QLineEdit* m_folderEdit;   // 1014
    QPushButton* m_browseButton;

private:
    void browse();
    CFileList& m_fileList;
};

// 大小和日期: the size and date criteria.
class CSearchSizeDatePage : public QWidget {
    Q_OBJECT
public:
    explicit CSearchSizeDatePage(QWidget* parent = nullptr);
    // Sets "最后两天期间" to its bounds (now and two days before) first, then reads the controls.
    void Apply(SearchCriteria& criteria);
    // Reading the clock is a seam for the tests.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    QCheckBox* m_sizeCheck;       // 1022
    QComboBox* m_sizeMode;        // 1050: 最少, 最多
    QLineEdit* m_sizeEdit;        // 1036, KB
    QCheckBox* m_dateCheck;       // 1023
    QRadioButton* m_lastTwoDays;  // 1038
    QRadioButton* m_between;      // 1039
    QDateTimeEdit* m_fromEdit;    // 1046
    QDateTimeEdit* m_toEdit;      // 1048

private:
    void updateEnabled();
    std::function<QDateTime()> m_now;
};

// 内容: a text or a hex string to look for.
class CSearchContentPage : public QWidget {
    Q_OBJECT
public:
    explicit CSearchContentPage(QWidget* parent = nullptr);
    void Apply(SearchCriteria& criteria) const;

    QRadioButton* m_textRadio;  // 1052
    QRadioButton* m_hexRadio;   // 1053
    QLineEdit* m_textEdit;      // 1051
    QCheckBox* m_matchCase;     // 1023
    CHexEdit* m_hexEdit;        // 1054

protected:
    void showEvent(QShowEvent* event) override;

private:
    void choose(bool hex);
};

// The sheet without an Apply button; OK reads "立即查找".
class CSearchSheet : public QDialog {
    Q_OBJECT
public:
    CSearchSheet(CFileList& fileList, const QString& folder, QWidget* parent = nullptr);
    // The criteria the pages hold (valid after the sheet was accepted).
    [[nodiscard]] const SearchCriteria& criteria() const { return m_criteria; }
    void accept() override;

    QTabWidget* m_tabs;
    CSearchNamePage* m_namePage;
    CSearchSizeDatePage* m_sizeDatePage;
    CSearchContentPage* m_contentPage;
    QPushButton* m_searchButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    SearchCriteria m_criteria;
};

// The folder picker of the name page: the folders a scan found on one drive, with an edit box that
// shows (and may be typed into for) the chosen path.
class CFolderBrowseDlg : public QDialog {
    Q_OBJECT
public:
    CFolderBrowseDlg(FileTable& table, char letter, QWidget* parent = nullptr);
    [[nodiscard]] QString path() const;

    QTreeWidget* m_tree;
    QLineEdit* m_pathEdit;

private:
    void populate(QTreeWidgetItem* node);
    [[nodiscard]] QString pathOf(const QTreeWidgetItem* node) const;

    FileTable& m_table;
    char m_letter;
};

// The folder path of a drive or folder node: "E:\" followed by each folder's text and "\"; empty for
// a node without data.
[[nodiscard]] QString NodeFolderPath(const QTreeWidgetItem* node);

// Command 141: the sheet from the selected node, then the search with the progress dialog "正在执行
// 搜索"; a search that ran (also one cancelled) gets its "Search(N)" node, which is selected and
// returned. nullptr when the sheet was cancelled or the drive or folder was invalid.
QTreeWidgetItem* RunSearchCommand(CLeftView& tree, CFileList& fileList, SearchResults& searches,
                                  QWidget* parent);
