/*
 * Implements the engine's user-dialog interface with modal Qt dialogs over the widget given to
 * QtUserDialogs, and builds the program's small dialogs. Each dialog lays out its widgets in its
 * constructor; the settings and logging dialogs read the current state there and write it back
 * only in their accept overrides, so Cancel leaves everything unchanged. The yes / yes-to-all / no
 * dialog records the pressed button in m_answer, which AskYesAllNo reads after exec. The recovery
 * summary deletes itself on close, while the others are stack objects run with exec.
 */
#include "engine/ui/dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/device/trace.h"
#include "engine/ui/controls/static_link.h"
#include "engine/ui/settings_store.h"

namespace {

// Most window titles come from the string table rather than a literal.
QString appTitle() { return QString::fromStdString(LoadString(kStrAppTitle)); }

// OK and Cancel are relabelled and wired to accept and reject, so a dialog's overridden accept
// runs on OK.
QDialogButtonBox* okCancelButtons(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

}  // namespace

// Only information and question keep their own icon; every other value, exclamation included,
// shows the warning icon.
void QtUserDialogs::MessageBox(const std::string& text, MessageIcon icon) {
    const QMessageBox::Icon shown = icon == MessageIcon::kInformation ? QMessageBox::Information
                                    : icon == MessageIcon::kQuestion  ? QMessageBox::Question
                                                                      : QMessageBox::Warning;
    // exec blocks until the box is closed; the box lives on the stack and is gone on return.
    QMessageBox box(shown, appTitle(), QString::fromStdString(text), QMessageBox::Ok, m_parent);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
    box.exec();
}

// True only when Yes is pressed; anything else, closing the box included, yields false.
bool QtUserDialogs::AskYesNo(const std::string& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Zantro"), QString::fromStdString(text),
                    QMessageBox::Yes | QMessageBox::No, m_parent);
    box.button(QMessageBox::Yes)->setText(QStringLiteral("是(&Y)"));
    box.button(QMessageBox::No)->setText(QStringLiteral("否(&N)"));
    return box.exec() == QMessageBox::Yes;
}

YesAllNo QtUserDialogs::AskYesAllNo(const std::string& text) {
    // The answer is read after exec; closing the window without pressing a button leaves the
    // initial kNo.
    CYesNoDlg dialog(QString::fromStdString(text), m_parent);
    dialog.exec();
    return dialog.answer();
}

std::optional<std::string> QtUserDialogs::ChooseFolder(const std::string& title, const std::string& initialFolder) {
    const QString folder = QFileDialog::getExistingDirectory(m_parent, QString::fromStdString(title),
                                                             QString::fromStdString(initialFolder));
    // An empty result means the chooser was cancelled and maps to nullopt.
    if (folder.isEmpty()) {
        return std::nullopt;
    }
    // Separators are turned into the platform's own before returning.
    return QDir::toNativeSeparators(folder).toStdString();
}

void QtUserDialogs::ShowLog(const std::string& text) {
    CLogDlg dialog(QString::fromStdString(text), m_parent);
    dialog.exec();
}

// The qualified call reaches the global SaveSettings, not this member, and stores the current
// application settings.
void QtUserDialogs::SaveSettings() { ::SaveSettings(AppSettings()); }

CYesNoDlg::CYesNoDlg(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(appTitle());
    auto* label = new QLabel(text, this);
    label->setWordWrap(true);
    auto* yes = new QPushButton(QStringLiteral("是(&Y)"), this);
    auto* all = new QPushButton(QStringLiteral("全部是(&A)"), this);
    auto* no = new QPushButton(QStringLiteral("否(&N)"), this);
    // No is the default button, so Enter declines.
    no->setDefault(true);
    // Yes and yes-to-all accept and no rejects, but each sets m_answer first, so the caller reads
    // the result from answer() rather than exec's return.
    connect(yes, &QPushButton::clicked, this, [this] {
        m_answer = YesAllNo::kYes;
        accept();
    });
    connect(all, &QPushButton::clicked, this, [this] {
        m_answer = YesAllNo::kYesToAll;
        accept();
    });
    connect(no, &QPushButton::clicked, this, [this] {
        m_answer = YesAllNo::kNo;
        reject();
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(yes);
    buttons->addWidget(all);
    buttons->addWidget(no);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addLayout(buttons);
}

CLogDlg::CLogDlg(const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Zantro提示"));
    auto* sentence = new QLabel(QStringLiteral("操作期间遇到一个或多个错误。"), this);
    m_log = new QPlainTextEdit(this);
    m_log->setReadOnly(true);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The log's lines end in CR LF; the edit shows them as lines.
    QString shown = text;
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_log->setPlainText(shown);
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sentence);
    layout->addWidget(m_log);
    layout->addLayout(buttons);
    resize(420, 260);
}

// failures decides the icon, whether the failures button is enabled, and the text of the log it
// opens.
CRecoverySummaryDlg::CRecoverySummaryDlg(const QString& summary, const QString& destination,
                                         const QStringList& failures, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("恢复完成"));
    // The dialog deletes itself when closed, so it can be left open without anything holding it.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()
                        ->standardIcon(failures.isEmpty() ? QStyle::SP_MessageBoxInformation
                                                          : QStyle::SP_MessageBoxWarning)
                        .pixmap(32, 32));
    m_summary = new QLabel(summary, this);
    m_summary->setWordWrap(true);
    m_summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_summary->setMinimumWidth(360);
    m_openFolder = new QPushButton(QStringLiteral("打开目标文件夹(&O)"), this);
    m_showFailures = new QPushButton(QStringLiteral("查看失败的文件(&F)"), this);
    m_showFailures->setEnabled(!failures.isEmpty());
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setDefault(true);
    // destination is captured by value, so the button still works after the caller's string is
    // gone; if no program opens the folder URL, the path is shown in a warning so the user can
    // still find the files.
    connect(m_openFolder, &QPushButton::clicked, this, [this, destination] {
        if (!OpenUrl(QUrl::fromLocalFile(destination).toString())) {
            QMessageBox box(QMessageBox::Warning, appTitle(),
                            QStringLiteral("没有可以打开文件夹的程序。恢复的文件在：\n%1").arg(destination),
                            QMessageBox::Ok, this);
            box.button(QMessageBox::Ok)->setText(QStringLiteral("确定"));
            box.exec();
        }
    });
    // The failures are copied into the lambda and shown one per line in a log dialog, modal over
    // this one.
    connect(m_showFailures, &QPushButton::clicked, this, [this, failures] {
        CLogDlg log(failures.join(QLatin1Char('\n')), this);
        log.exec();
    });
    connect(close, &QPushButton::clicked, this, &QDialog::accept);

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_summary, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_openFolder);
    buttons->addWidget(m_showFailures);
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
}

QString CRecoverySummaryDlg::summary() const { return m_summary->text(); }

// With useAutoSort true the first box starts unchecked; accept writes the negation back, so an
// untouched dialog stores the same values it read.
COptionsDlg::COptionsDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Zantro设置"));
    const Settings& settings = AppSettings();
    auto* group = new QGroupBox(QStringLiteral("性能"), this);
    m_noAutoSortCheck = new QCheckBox(QStringLiteral("不自动排序文件"), group);
    m_noChancesCheck = new QCheckBox(QStringLiteral("不计算文件状况"), group);
    m_noRecycleBinCheck = new QCheckBox(QStringLiteral("不扫描“回收站”中已删除的文件"), group);
    m_hideEmptyFoldersCheck = new QCheckBox(QStringLiteral("隐藏空文件夹"), group);
    m_sameDriveWarnCheck = new QCheckBox(QStringLiteral("尝试将文件恢复到相同的驱动器时警告"), group);
    m_noAutoSortCheck->setChecked(!settings.useAutoSort);
    m_noChancesCheck->setChecked(!settings.showRecoveryChanses);
    m_noRecycleBinCheck->setChecked(!settings.scanRecycleBin);
    m_hideEmptyFoldersCheck->setChecked(!settings.showEmptyFolders);
    m_sameDriveWarnCheck->setChecked(settings.sameDriveWarn);
    auto* boxes = new QVBoxLayout(group);
    for (QCheckBox* box : {m_noAutoSortCheck, m_noChancesCheck, m_noRecycleBinCheck, m_hideEmptyFoldersCheck,
                           m_sameDriveWarnCheck}) {
        boxes->addWidget(box);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(okCancelButtons(this));
}

// Settings are changed and saved only on OK; Cancel goes through reject and leaves them as they
// were.
void COptionsDlg::accept() {
    Settings& settings = AppSettings();
    settings.useAutoSort = !m_noAutoSortCheck->isChecked();
    settings.showRecoveryChanses = !m_noChancesCheck->isChecked();
    settings.scanRecycleBin = !m_noRecycleBinCheck->isChecked();
    settings.showEmptyFolders = !m_hideEmptyFoldersCheck->isChecked();
    settings.sameDriveWarn = m_sameDriveWarnCheck->isChecked();
    ::SaveSettings(settings);
    QDialog::accept();
}

CLoggingDlg::CLoggingDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Zantro数据恢复"));
    m_enableRadio = new QRadioButton(QStringLiteral("启用记录(&E)"), this);
    m_disableRadio = new QRadioButton(QStringLiteral("禁用记录(&D)"), this);
    auto* label = new QLabel(QStringLiteral("日志文件"), this);
    m_pathEdit = new QLineEdit(this);
    // The edit takes at most 260 characters, and accept cuts the text to the same length.
    m_pathEdit->setMaxLength(260);
    // An open trace file shows its own path, otherwise the default path is offered; which radio is
    // checked depends on a separate validity test.
    m_pathEdit->setText(TraceFileOpened() ? QString::fromUtf8(TraceFilePath()) : DefaultTracePath());
    (TraceFileValid() ? m_enableRadio : m_disableRadio)->setChecked(true);
    // Only the enable radio is watched: toggled fires both when it is checked and unchecked, so a
    // click on the auto-exclusive disable radio also updates the edit.
    connect(m_enableRadio, &QRadioButton::toggled, this, [this] { updateEdit(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_enableRadio);
    layout->addWidget(m_disableRadio);
    layout->addWidget(label);
    layout->addWidget(m_pathEdit);
    layout->addWidget(okCancelButtons(this));
    // Called once here because setChecked above ran before the connection existed and did not
    // update the edit.
    updateEdit();
}

QString CLoggingDlg::DefaultTracePath() {
    // The user's state folder ($XDG_STATE_HOME, by default ~/.local/state).
    QString folder = qEnvironmentVariable("XDG_STATE_HOME");
    // An unset or empty variable falls back to the state folder under the home directory.
    if (folder.isEmpty()) {
        folder = QDir::homePath() + QStringLiteral("/.local/state");
    }
    // The trace file sits in a program subfolder of that state folder.
    return QDir(folder).filePath(QStringLiteral("zantro/quellmend.log"));
}

void CLoggingDlg::updateEdit() {
    const bool enabled = m_enableRadio->isChecked();
    m_pathEdit->setEnabled(enabled);
    // Focus moves to the path only when it becomes editable.
    if (enabled) {
        m_pathEdit->setFocus();
    }
}

void CLoggingDlg::accept() {
    // The path's folder is created first so the trace file can be opened inside it; an empty path
    // skips that step and is still passed on.
    if (m_enableRadio->isChecked()) {
        const QString path = m_pathEdit->text().left(260);
        if (!path.isEmpty()) {
            QDir().mkpath(QFileInfo(path).absolutePath());
        }
        (void)OpenTraceFile(path.toUtf8().constData());
    }
    QDialog::accept();
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("关于 Zantro数据恢复工具"));
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QStringLiteral(":/icons/app.png")));
    auto* name = new QLabel(QStringLiteral("Zantro数据恢复工具 %1\n版权所有 © 2026 Velbrook")
                                .arg(QStringLiteral(ZANTRO_VERSION)),
                            this);
    m_link = new CStaticLink(QStringLiteral("Zantro检查更新"), this);
    // The update page comes from stored settings when present, otherwise from the built-in
    // default.
    const QString page = QSettings(QStringLiteral("Velbrook"), QStringLiteral("Zantro"))
                             .value(QStringLiteral("UpdatePage"), QString::fromLatin1(kDefaultUpdatePage))
                             .toString();
    m_link->SetTarget(page);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    auto* text = new QVBoxLayout;
    text->addWidget(name);
    text->addWidget(m_link);
    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    // The OK button sits at the top right beside the text rather than in a row below.
    top->addWidget(ok, 0, Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
}
