/*
 * Records what the engine would show the user and replays scripted answers. ScriptedProgress
 * counts pumps and reports cancellation once a chosen count is reached. RecordingDialogs logs
 * every message, question, chooser title and log text, and answers from queues consumed front to
 * back. Tests fill the queues before the call and read the vectors afterward.
 */
#pragma once
// Scripted stand-ins for the progress dialog and the user dialogs, so tests can cancel at a chosen
// point, answer questions and read what the user would have been shown.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "engine/model/user_interaction.h"

namespace testing_support {

// Only pumps move toward cancellation; SetPos and status text never do. For example,
// ScriptedProgress(1) reports cancelled right after the first PumpOne or PumpAll.
class ScriptedProgress : public CProgressDlg {
public:
    // Cancels once PumpOne/PumpAll has been called cancelAfterPumps times (0: never).
    explicit ScriptedProgress(unsigned cancelAfterPumps = 0) : m_cancelAfter(cancelAfterPumps) {}
    void SetRange(std::uint32_t low, std::uint32_t high) override {
        rangeLow = low;
        rangeHigh = high;
    }
    void SetPos(std::uint32_t position) override { positions.push_back(position); }
    void SetStatusText(const std::string& text) override { statusText = text; }
    void Show() override { shown = true; }
    void PumpOne() override { pump(); }
    void PumpAll() override { pump(); }
    // A limit of 0 keeps this false however many pumps occur.
    [[nodiscard]] bool Cancelled() const override { return m_cancelAfter != 0 && pumps >= m_cancelAfter; }

    std::uint32_t rangeLow = 0;
    std::uint32_t rangeHigh = 0;
    std::vector<std::uint32_t> positions;
    std::string statusText;
    bool shown = false;
    unsigned pumps = 0;

private:
    void pump() { ++pumps; }
    unsigned m_cancelAfter;
};

// Each call is appended to its vector in order, so tests can check both count and sequence.
class RecordingDialogs : public UserDialogs {
public:
    void MessageBox(const std::string& text, MessageIcon icon) override {
        messages.push_back(text);
        icons.push_back(icon);
    }
    [[nodiscard]] bool AskYesNo(const std::string& text) override {
        questions.push_back(text);
        return yesNoAnswer;
    }
    [[nodiscard]] YesAllNo AskYesAllNo(const std::string& text) override {
        questions.push_back(text);
        // An exhausted queue answers kNo, so unscripted questions decline.
        if (yesAllNoAnswers.empty()) {
            return YesAllNo::kNo;
        }
        const YesAllNo answer = yesAllNoAnswers.front();
        yesAllNoAnswers.pop_front();
        return answer;
    }
    // The second argument is ignored. An empty queue returns nullopt, as a cancelled chooser
    // would, and a queued nullopt does the same for one call.
    [[nodiscard]] std::optional<std::string> ChooseFolder(const std::string& title, const std::string&) override {
        chooserTitles.push_back(title);
        if (folders.empty()) {
            return std::nullopt;
        }
        std::optional<std::string> answer = folders.front();
        folders.pop_front();
        return answer;
    }
    void SaveSettings() override { ++settingsSaved; }
    void ShowLog(const std::string& text) override { logs.push_back(text); }

    std::vector<std::string> messages;
    std::vector<MessageIcon> icons;
    std::vector<std::string> questions;
    std::vector<std::string> logs;
    bool yesNoAnswer = true;
    std::deque<YesAllNo> yesAllNoAnswers;
    std::deque<std::optional<std::string>> folders;  // the folder chooser's answers, in turn
    std::vector<std::string> chooserTitles;
    int settingsSaved = 0;
};

}  // namespace testing_support
