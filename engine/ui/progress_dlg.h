#pragma once
// The progress dialog of scans, searches and recovery: a message, a bar and a Cancel button that
// sets the cancel flag without closing. It is shown without blocking and keeps the rest of the
// program from taking input while the engine works; the engine pumps events through it.

#include <QDialog>

#include "engine/model/user_interaction.h"

class QLabel;
class QProgressBar;
class QPushButton;

class ProgressDialog : public QDialog, public CProgressDlg {
    Q_OBJECT
public:
    ProgressDialog(const QString& message, QWidget* parent);
    ~ProgressDialog() override;

    // How many progress dialogs exist: work is running in a nested event loop while any does.
    [[nodiscard]] static int running();
    // Sets the cancel flag of every progress dialog, as their Cancel buttons would.
    static void cancelAll();

    void SetRange(std::uint32_t low, std::uint32_t high) override;
    void SetPos(std::uint32_t position) override;
    void SetStatusText(const std::string& text) override;
    void Show() override;
    void PumpOne() override;
    void PumpAll() override;
    [[nodiscard]] bool Cancelled() const override { return m_cancelled; }

    [[nodiscard]] QPushButton* cancelButton() const { return m_cancel; }
    [[nodiscard]] QString message() const;

protected:
    // Escape and the close box cancel like the button; the dialog stays until the work ends.
    void reject() override;

private:
    QLabel* m_message;
    QProgressBar* m_bar;
    QPushButton* m_cancel;
    bool m_cancelled = false;
};

class CFileList;

// A scan command's work: drops the drive's old results and scans it again with the progress dialog
// showing "正在查找已删除的文件。请耐心等候。". True when a table was entered.
bool RunScanWithProgress(CFileList& fileList, const std::string& driveKey, bool deep, std::uint64_t firstUnit,
                         std::uint64_t lastUnit, QWidget* parent);
