#pragma once
// The small dialogs of the recovery program and the Qt side of the engine's user-dialog interface:
// message boxes, yes/no questions, the yes / yes-to-all / no question, the folder chooser, the
// error report after a recovery, the settings dialog, the logging dialog and the About box.

#include <QDialog>

#include "engine/model/user_interaction.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class CStaticLink;

// The engine's questions and messages as real dialogs over parent.
class QtUserDialogs : public UserDialogs {
public:
    explicit QtUserDialogs(QWidget* parent) : m_parent(parent) {}
    void MessageBox(const std::string& text, MessageIcon icon) override;
    [[nodiscard]] bool AskYesNo(const std::string& text) override;
    [[nodiscard]] YesAllNo AskYesAllNo(const std::string& text) override;
    [[nodiscard]] std::optional<std::string> ChooseFolder(const std::string& title,
                                                          const std::string& initialFolder) override;
    void ShowLog(const std::string& text) override;
    void SaveSettings() override;

private:
    QWidget* m_parent;
};

// The overwrite question: 是(&Y) / 全部是(&A) / 否(&N).
class CYesNoDlg : public QDialog {
    Q_OBJECT
public:
    CYesNoDlg(const QString& text, QWidget* parent);
    [[nodiscard]] YesAllNo answer() const { return m_answer; }

private:
    YesAllNo m_answer = YesAllNo::kNo;
};

// The error report after a recovery with failures: the per-file log lines.
class CLogDlg : public QDialog {
    Q_OBJECT
public:
    CLogDlg(const QString& text, QWidget* parent);
    [[nodiscard]] QPlainTextEdit* logEdit() const { return m_log; }

private:
    QPlainTextEdit* m_log;
};

// The end of a recovery: what was written, failed and skipped, and where; buttons that open the
// destination in the desktop's file manager and list the failures. Shown without blocking and
// destroyed when closed.
class CRecoverySummaryDlg : public QDialog {
    Q_OBJECT
public:
    // summary is the engine's sentence for the run.
    CRecoverySummaryDlg(const QString& summary, const QString& destination, const QStringList& failures,
                        QWidget* parent);

    [[nodiscard]] QString summary() const;
    [[nodiscard]] QPushButton* openFolderButton() const { return m_openFolder; }
    [[nodiscard]] QPushButton* failuresButton() const { return m_showFailures; }

private:
    QLabel* m_summary;
    QPushButton* m_openFolder;
    QPushButton* m_showFailures;
};

// "Zantro设置": five check boxes, each (but the same-drive one) stating the opposite of its flag.
class COptionsDlg : public QDialog {
    Q_OBJECT
public:
    explicit COptionsDlg(QWidget* parent);
    void accept() override;

    QCheckBox* m_noAutoSortCheck;       // 1022
    QCheckBox* m_noChancesCheck;        // 1024
    QCheckBox* m_noRecycleBinCheck;     // 1076
    QCheckBox* m_hideEmptyFoldersCheck; // 1023
    QCheckBox* m_sameDriveWarnCheck;    // 1025
};

// The hidden logging dialog (Shift+L): switches the trace file on.
class CLoggingDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLoggingDlg(QWidget* parent);
    void accept() override;

    QRadioButton* m_enableRadio;   // 1033
    QRadioButton* m_disableRadio;  // 1034
    QLineEdit* m_pathEdit;         // 1013

    // The path offered when no trace file was opened in this run: a file in the user's state folder.
    [[nodiscard]] static QString DefaultTracePath();

private:
    void updateEdit();
};

// "关于 Zantro数据恢复工具" with the update link.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDlg(QWidget* parent);
    [[nodiscard]] CStaticLink* link() const { return m_link; }

    // Where "Zantro检查更新" leads unless the settings name another page.
    static constexpr const char* kDefaultUpdatePage = "https://zantro.example.org/update/";

private:
    CStaticLink* m_link;
};
