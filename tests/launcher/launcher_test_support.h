#pragma once
// Helpers of the launcher tests: answering message boxes, waiting for a condition while events run,
// and finding the processes this test started.

#include <sys/types.h>

#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>
#include <ostream>
#include <vector>

// Lets GoogleTest print Qt texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

// Answers the message boxes that open while it lives, in order. Each step presses one button, after
// running its action (if any); boxes beyond the last step are left alone.
class MessageBoxScript {
public:
    struct Step {
        QMessageBox::StandardButton button;
        std::function<void()> before;
    };
    MessageBoxScript(std::initializer_list<Step> steps);

    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
    };
    [[nodiscard]] const std::vector<Seen>& seen() const { return m_seen; }

private:
    void poll();

    std::vector<Step> m_steps;
    std::vector<Seen> m_seen;
    QTimer m_timer;
};

// Runs events until condition holds or timeoutMs pass; returns the condition.
bool waitFor(const std::function<bool()>& condition, int timeoutMs = 10000);

// The processes whose parent is this test.
[[nodiscard]] std::vector<pid_t> childProcesses();
// The program a process runs (its /proc/PID/exe link).
[[nodiscard]] QString processProgram(pid_t pid);
// Ends a child and collects it.
void endChild(pid_t pid);
