#include "platform/polkit_agent.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace platform {

namespace {

// Long enough for polkitd to answer the registration on a busy machine; a missing polkitd makes the
// agent exit at once, which ends the wait too.
constexpr int kRegistrationWaitMs = 5000;

// The agent process, ended when the program ends.
class AgentProcess {
public:
    ~AgentProcess() { stop(); }
    [[nodiscard]] bool running() const { return m_pid > 0; }
    void started(pid_t pid) { m_pid = pid; }
    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }

private:
    pid_t m_pid = -1;
};

AgentProcess g_agent;

}  // namespace

bool startTerminalAuthAgent() {
    if (g_agent.running()) {
        return true;
    }
    // The agent closes its end of this pipe once it has registered; reading EOF ends the wait.
    int notify[2];
    if (::pipe2(notify, O_CLOEXEC) != 0) {
        return false;
    }
    constexpr int kNotifyFd = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, notify[1], kNotifyFd);  // dup2 drops close-on-exec
    const std::string notifyFd = std::to_string(kNotifyFd);
    const std::string process = std::to_string(::getpid());
    char* argv[] = {const_cast<char*>("pkttyagent"),     const_cast<char*>("--process"),
                    const_cast<char*>(process.c_str()),  const_cast<char*>("--notify-fd"),
                    const_cast<char*>(notifyFd.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "pkttyagent", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(notify[1]);
    if (spawned != 0) {
        ::close(notify[0]);
        return false;
    }
    g_agent.started(pid);
    pollfd wait{notify[0], POLLIN, 0};
    while (::poll(&wait, 1, kRegistrationWaitMs) < 0 && errno == EINTR) {
    }
    ::close(notify[0]);
    return true;
}

}  // namespace platform
