#pragma once
// The two small interfaces through which scans and recovery talk to the user. The engine never
// opens a window: the Qt programs implement these with real dialogs, the CLI with a terminal
// progress bar, flags and prompts, and tests with scripted fakes.

#include <cstdint>
#include <optional>
#include <string>

// A modeless progress dialog with a cancel flag.
class CProgressDlg {
public:
    virtual ~CProgressDlg() = default;
    virtual void SetRange(std::uint32_t low, std::uint32_t high) = 0;
    virtual void SetPos(std::uint32_t position) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void Show() = 0;
    // Handle at most one pending event of the dialog (the scan's "pump once").
    virtual void PumpOne() = 0;
    // Handle every pending event.
    virtual void PumpAll() = 0;
    [[nodiscard]] virtual bool Cancelled() const = 0;
};

enum class MessageIcon { kExclamation, kInformation, kQuestion };
enum class YesAllNo { kYes, kYesToAll, kNo };

// Questions and messages.
class UserDialogs {
public:
    virtual ~UserDialogs() = default;
    virtual void MessageBox(const std::string& text, MessageIcon icon) = 0;
    [[nodiscard]] virtual bool AskYesNo(const std::string& text) = 0;
    [[nodiscard]] virtual YesAllNo AskYesAllNo(const std::string& text) = 0;
    // nullopt when the user cancels.
    [[nodiscard]] virtual std::optional<std::string> ChooseFolder(const std::string& title,
                                                                  const std::string& initialFolder) = 0;
    virtual void ShowLog(const std::string& text) = 0;
    // The settings record changed (the last destination folder): the front end stores it.
    virtual void SaveSettings() {}
};
