#pragma once
// The CLI's side of the engine's two user-interaction interfaces: a progress bar on standard error
// (when it is a terminal) with Ctrl+C as the Cancel button, and questions asked on the terminal or
// answered by options when there is none.

#include <chrono>
#include <optional>
#include <string>

#include "engine/model/user_interaction.h"

namespace cli {

// Installs the SIGINT handler: the first Ctrl+C sets the cancel flag, a second ends the program.
void installInterruptHandler();
[[nodiscard]] bool interruptRequested();

class TerminalProgress : public CProgressDlg {
public:
    TerminalProgress();
    ~TerminalProgress() override;
    void SetRange(std::uint32_t low, std::uint32_t high) override;
    void SetPos(std::uint32_t position) override;
    void SetStatusText(const std::string& text) override;
    void Show() override {}
    void PumpOne() override { draw(false); }
    void PumpAll() override { draw(false); }
    [[nodiscard]] bool Cancelled() const override;
    // Clears the bar's line (before results are printed).
    void finish();

private:
    void draw(bool force);

    bool m_enabled;
    std::uint32_t m_low = 0;
    std::uint32_t m_high = 100;
    std::uint32_t m_position = 0;
    std::string m_status;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
    bool m_drawn = false;
};

// How questions are answered without a terminal (or before asking one).
struct DialogAnswers {
    std::optional<bool> yesNo;           // --yes
    std::optional<YesAllNo> overwrite;   // --overwrite all|none
};

class TerminalDialogs : public UserDialogs {
public:
    explicit TerminalDialogs(DialogAnswers answers) : m_answers(answers) {}
    void MessageBox(const std::string& text, MessageIcon icon) override;
    [[nodiscard]] bool AskYesNo(const std::string& text) override;
    [[nodiscard]] YesAllNo AskYesAllNo(const std::string& text) override;
    [[nodiscard]] std::optional<std::string> ChooseFolder(const std::string& title,
                                                          const std::string& initialFolder) override;
    void ShowLog(const std::string& text) override;

    // The destination the recover command was given (--to); ChooseFolder answers it.
    void setDestination(const std::string& folder) { m_destination = folder; }
    [[nodiscard]] bool messageShown() const { return m_messageShown; }

private:
    DialogAnswers m_answers;
    std::string m_destination;
    bool m_destinationOffered = false;
    bool m_messageShown = false;
};

}  // namespace cli
