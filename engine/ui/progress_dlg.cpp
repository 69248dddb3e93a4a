/*
 * Provides the engine's progress interface as a modal dialog, and runs a drive scan with it. Each
 * dialog registers itself in a process-wide list while alive. running() counts that list, and
 * cancelAll sets every listed dialog's cancel flag. The Cancel button, Escape and the close box
 * only set the flag. The engine polls Cancelled() and pumps events through PumpOne or PumpAll, so
 * the dialog stays until its owner destroys it.
 */
#include "engine/ui/progress_dlg.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <vector>

#include "engine/device/string_table.h"
#include "engine/model/file_list.h"

namespace {

// The progress dialogs alive now, innermost last. All of them live on the user-interface thread.
std::vector<ProgressDialog*>& runningDialogs() {
    // A function-local static, so it is built on first use.
    static std::vector<ProgressDialog*> dialogs;
    return dialogs;
}

}  // namespace

ProgressDialog::ProgressDialog(const QString& message, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Zantro"));
    setWindowModality(Qt::ApplicationModal);
    auto* icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
    m_message = new QLabel(message, this);
    m_message->setWordWrap(true);
    m_message->setMinimumWidth(300);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_cancel = new QPushButton(QStringLiteral("取消(&C)"), this);
    // Only the flag is set. The engine stops on its next Cancelled() check.
    connect(m_cancel, &QPushButton::clicked, this, [this] { m_cancelled = true; });

    auto* top = new QHBoxLayout;
    top->addWidget(icon, 0, Qt::AlignTop);
    top->addWidget(m_message, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_bar);
    layout->addLayout(buttons);
    // Registered last, so nested dialogs appear innermost last. The destructor removes the entry.
    runningDialogs().push_back(this);
}

ProgressDialog::~ProgressDialog() {
    std::erase(runningDialogs(), this);
}

int ProgressDialog::running() {
    return static_cast<int>(runningDialogs().size());
}

void ProgressDialog::cancelAll() {
    for (ProgressDialog* dialog : runningDialogs()) {
        dialog->m_cancelled = true;
    }
}

void ProgressDialog::SetRange(std::uint32_t low, std::uint32_t high) {
    // QProgressBar takes int: values above INT_MAX are clamped (the engine keeps its ranges small).
    m_bar->setRange(static_cast<int>(std::min<std::uint32_t>(low, 0x7FFFFFFF)),
                    static_cast<int>(std::min<std::uint32_t>(high, 0x7FFFFFFF)));
}

void ProgressDialog::SetPos(std::uint32_t position) {
    m_bar->setValue(static_cast<int>(std::min<std::uint32_t>(position, 0x7FFFFFFF)));
}

void ProgressDialog::SetStatusText(const std::string& text) {
    m_message->setText(QString::fromStdString(text));
}

void ProgressDialog::Show() {
    show();
    raise();
    // Processes pending events so the dialog is painted before the caller starts blocking work.
    QApplication::processEvents();
}

void ProgressDialog::PumpOne() {
    // Spends at most 1 ms on events, so frequent calls from a work loop cost little.
    QApplication::processEvents(QEventLoop::AllEvents, 1);
}

void ProgressDialog::PumpAll() {
    QApplication::processEvents();
}

QString ProgressDialog::message() const {
    return m_message->text();
}

void ProgressDialog::reject() {
    // Overriding reject keeps QDialog from closing or hiding the dialog.
    m_cancelled = true;
}

bool RunScanWithProgress(CFileList& fileList, const std::string& driveKey, bool deep, std::uint64_t firstUnit,
                         std::uint64_t lastUnit, QWidget* parent) {
    // Lives on the stack, so it leaves the registry when this function returns.
    ProgressDialog progress(QString::fromStdString(LoadString(kStrScanningDrive)), parent);
    progress.Show();
    // The drive's old results are removed before the rebuild, so a failed or cancelled scan leaves
    // none of them.
    fileList.RemoveVolume(driveKey);
    return fileList.BuildFileList(driveKey, progress, deep, firstUnit, lastUnit);
}
