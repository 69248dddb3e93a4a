/*
 * Connects the command line to the engine's progress and dialog interfaces. A SIGINT handler
 * counts Ctrl+C presses in a counter shared with interruptRequested, and
 * TerminalProgress::Cancelled reads that counter, so the first press reaches the engine as a
 * cancel. The progress bar is drawn on standard error at most every 100 ms and is erased by
 * finish, which the destructor also calls. Each dialog question uses a preset DialogAnswers value
 * first, then asks on the terminal when standard input is one, and otherwise falls back to the
 * negative choice.
 */
#include "cli/terminal_ui.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace cli {

namespace {

// Written only by the handler and read by interruptRequested; being volatile sig_atomic_t lets the
// handler's store be seen outside it. It is never reset, so cancellation stays requested.
volatile std::sig_atomic_t g_interrupts = 0;

// The first signal only raises the count to 1. The second calls _exit, which skips destructors and
// stdio flushing, so a half-drawn bar is left as it is.
void onInterrupt(int) {
    g_interrupts = g_interrupts + 1;
    if (g_interrupts >= 2) {
        // The second Ctrl+C ends the program at once, as the user asked.
        _exit(130);
    }
}

// With piped or redirected input, the dialogs never read answers from the stream and use their
// defaults instead.
bool stdinIsTerminal() { return isatty(STDIN_FILENO) != 0; }

// Asks on the terminal; returns the answer's first character in lower case, or 0 at end of input.
char ask(const std::string& question, const char* choices) {
    // The prompt goes to standard error, leaving standard output for the command's results.
    std::fprintf(stderr, "%s %s ", question.c_str(), choices);
    std::fflush(stderr);
    std::string line;
    // End of input and an empty line both yield 0, which every caller treats as its default
    // answer.
    if (!std::getline(std::cin, line) || line.empty()) {
        return 0;
    }
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(line[0])));
}

}  // namespace

// The zero-initialized action has no flags. The empty mask blocks no extra signals while the
// handler runs.
void installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

bool interruptRequested() { return g_interrupts > 0; }

// Drawing is enabled only when standard error is a terminal. Because m_lastDraw starts at m_start,
// the first unforced draw waits 100 ms.
TerminalProgress::TerminalProgress()
    : m_enabled(isatty(STDERR_FILENO) != 0), m_start(std::chrono::steady_clock::now()), m_lastDraw(m_start) {}

TerminalProgress::~TerminalProgress() { finish(); }

// A high that is not above low becomes low + 1, so the divisor in draw is at least 1; SetRange(5,
// 5) gives the range 5..6.
void TerminalProgress::SetRange(std::uint32_t low, std::uint32_t high) {
    m_low = low;
    m_high = high > low ? high : low + 1;
}

// The position is only stored here; it appears at the next PumpOne or PumpAll.
void TerminalProgress::SetPos(std::uint32_t position) { m_position = position; }

void TerminalProgress::SetStatusText(const std::string& text) { m_status = text; }

bool TerminalProgress::Cancelled() const { return interruptRequested(); }

void TerminalProgress::draw(bool force) {
    if (!m_enabled) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - m_lastDraw < std::chrono::milliseconds(100)) {
        return;
    }
    m_lastDraw = now;
    // A position at or below low shows 0, and one past high is clamped to 1; with range 0..200 and
    // position 50, the fraction is 0.25.
    const double fraction =
        m_position <= m_low ? 0.0 : std::min(1.0, double(m_position - m_low) / double(m_high - m_low));
    const double elapsed = std::chrono::duration<double>(now - m_start).count();
    const int width = 30;
    // Truncates, so 0.25 × 30 gives 7 '#' followed by 23 '-'.
    const int filled = static_cast<int>(fraction * width);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    char timeLeft[32] = "--:--";
    // After 10 s at 0.25, the remaining time is 10 / 0.25 − 10 = 30 s, printed as "00:30". Minutes
    // are not capped at 59.
    if (fraction > 0.001 && elapsed > 0.5) {
        const long seconds = static_cast<long>(elapsed / fraction - elapsed);
        std::snprintf(timeLeft, sizeof timeLeft, "%02ld:%02ld", seconds / 60, seconds % 60);
    }
    const double rate = elapsed > 0 ? fraction * 100.0 / elapsed : 0.0;
    // \r returns to the start of the line and ESC[K erases what is left of it, so a shorter line
    // leaves no old characters behind.
    std::fprintf(stderr, "\r[%s] %3.0f%%  %.1f%%/s  %s left %s\033[K", bar.c_str(), fraction * 100.0, rate, timeLeft,
                 m_status.c_str());
    std::fflush(stderr);
    m_drawn = true;
}

// Clears only a line that was actually drawn, and resets m_drawn so the destructor's second call
// prints nothing.
void TerminalProgress::finish() {
    if (m_enabled && m_drawn) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
        m_drawn = false;
    }
}

void TerminalDialogs::MessageBox(const std::string& text, MessageIcon icon) {
    (void)icon;
    // Lets the command learn afterwards, through messageShown, that the engine reported something.
    // The icon is ignored.
    m_messageShown = true;
    std::fprintf(stderr, "%s\n", text.c_str());
}

// A --yes value wins even on a terminal. Without a terminal the answer is no, and on a terminal
// any answer other than 'y' is no.
bool TerminalDialogs::AskYesNo(const std::string& text) {
    if (m_answers.yesNo) {
        return *m_answers.yesNo;
    }
    if (!stdinIsTerminal()) {
        return false;
    }
    return ask(text, "[y/N]") == 'y';
}

// 'a' is stored as the preset answer, so later calls return kYesToAll without asking; 'y' covers
// this one question only.
YesAllNo TerminalDialogs::AskYesAllNo(const std::string& text) {
    if (m_answers.overwrite) {
        return *m_answers.overwrite;
    }
    if (!stdinIsTerminal()) {
        return YesAllNo::kNo;
    }
    switch (ask(text, "[y]es / [a]ll / [N]o")) {
        case 'y':
            return YesAllNo::kYes;
        case 'a':
            m_answers.overwrite = YesAllNo::kYesToAll;
            return YesAllNo::kYesToAll;
        default:
            return YesAllNo::kNo;
    }
}

// The --to destination is returned only on the first call. Later calls ask on the terminal, and no
// terminal or an empty line yields nullopt. The typed line is used untrimmed.
std::optional<std::string> TerminalDialogs::ChooseFolder(const std::string& title, const std::string& initialFolder) {
    (void)initialFolder;
    // The first choice is --to; asked again (another folder, please), only a terminal can answer.
    if (!m_destinationOffered && !m_destination.empty()) {
        m_destinationOffered = true;
        return m_destination;
    }
    if (!stdinIsTerminal()) {
        return std::nullopt;
    }
    std::fprintf(stderr, "%s: ", title.c_str());
    std::fflush(stderr);
    std::string line;
    if (!std::getline(std::cin, line) || line.empty()) {
        return std::nullopt;
    }
    return line;
}

// The text is written as given, with no newline added.
void TerminalDialogs::ShowLog(const std::string& text) { std::fprintf(stderr, "%s", text.c_str()); }

}  // namespace cli
