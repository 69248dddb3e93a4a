/*
 * Support code for the launcher tests. MessageBoxScript polls every 10 ms for a visible modal
 * QMessageBox and answers it with its next step. waitFor keeps events running until a condition
 * holds or time runs out. The process helpers read /proc to find this test's children, name their
 * programs and end them. Polling is needed because modal boxes block in their own event loop,
 * which only timers can still reach.
 */
#include "tests/launcher/launcher_test_support.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

MessageBoxScript::MessageBoxScript(std::initializer_list<Step> steps) : m_steps(steps) {
    QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
    // The timer starts in the constructor, so any box that opens while the script lives is
    // answered.
    m_timer.start(10);
}

void MessageBoxScript::poll() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    // The count of boxes seen is the index of the next step. Once every step is used, later boxes
    // are left open.
    if (box == nullptr || !box->isVisible() || m_seen.size() >= m_steps.size()) {
        return;
    }
    const Step& step = m_steps[m_seen.size()];
    // A box is recorded before its action runs and before its button is clicked.
    m_seen.push_back({box->windowTitle(), box->text(), box->icon()});
    if (step.before) {
        step.before();
    }
    if (QAbstractButton* button = box->button(step.button)) {
        button->click();
    }
}

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        // qWait keeps handling events between checks, so timers and dialogs make progress.
        QTest::qWait(10);
    }
    return true;
}

std::vector<pid_t> childProcesses() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const pid_t pid = entry.toInt(&isPid);
        if (!isPid) {
            continue;
        }
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses, so read after the last ')'.
        const QByteArray line = stat.readAll();
        // Adding 2 to the position of the last ')' skips ") ", leaving the state at fields[0] and
        // the parent pid at fields[1]. For example, "42 (a b) S 7 ..." gives "S", "7", and so on.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == self) {
            children.push_back(pid);
        }
    }
    return children;
}

QString processProgram(pid_t pid) {
    return QFile::symLinkTarget(QString("/proc/%1/exe").arg(pid));
}

void endChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    // SIGKILL, then waitpid, so the ended child is collected and leaves no zombie behind.
    int status = 0;
    ::waitpid(pid, &status, 0);
}
