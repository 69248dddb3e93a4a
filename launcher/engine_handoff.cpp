#include "launcher/engine_handoff.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "desktop/installed_files.h"
#include "engine/device/string_table.h"
#include "launcher/engine_image.h"
#include "launcher/launch_sources.h"
#include "platform/error.h"

extern char** environ;

namespace {

constexpr const char* kEngineFileName = "zantro";
constexpr int kTempNameAttempts = 16;

std::function<void()>& beforeStartHook() {
    static std::function<void()> hook;
    return hook;
}

// What a failed call on path means, in the string table's words with the system's text in brackets.
QString systemText(int code, const QString& path) {
    return QString::fromStdString(SystemErrorText(code, path.toStdString()));
}

QString display(const std::filesystem::path& path) {
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

EngineStart failure(const QString& text) {
    EngineStart result;
    result.error = text;
    return result;
}

// Missing parents of the folder are made private too, as the XDG rules ask for a new data home.
bool makeFolders(const std::filesystem::path& folder, int* error) {
    std::filesystem::path partial;
    for (const auto& part : folder) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            *error = errno;
            return false;
        }
    }
    return true;
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class FdCloser {
public:
    explicit FdCloser(int fd = -1) : m_fd(fd) {}
    ~FdCloser() { reset(-1); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    void reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }
    [[nodiscard]] int get() const { return m_fd; }

private:
    int m_fd;
};

// Why a folder above the engine folder would let someone else replace what lies below it; empty
// when it would not. Root and this user are trusted; in a sticky folder only an entry's owner (or
// the folder's) may rename or remove it, so others writing there can add names but not take ours.
QString parentProblem(const struct stat& info, const QString& path) {
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        return QString("上级文件夹 %1 不属于当前用户或系统管理员，不能在其下放置数据恢复程序。").arg(path);
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0) {
        return QString("上级文件夹 %1 可被其他用户写入，不能在其下放置数据恢复程序。").arg(path);
    }
    return {};
}

// Opens the engine folder through a chain of descriptors from "/", checking each folder on the way
// (parentProblem) and the folder itself. Links above the folder are resolved first (a home folder may
// lie behind one); the walk then follows none, so a folder swapped for a link after the resolution is
// refused. The folder itself must not be a link. Returns the folder's descriptor, or -1 with the
// reason in problem.
int openCheckedFolder(const std::filesystem::path& folder, QString* problem) {
    const QString shown = display(folder);
    char* resolved = ::realpath(folder.parent_path().c_str(), nullptr);
    if (resolved == nullptr) {
        *problem = QString("无法打开文件夹 %1。\n%2").arg(shown, systemText(errno, shown));
        return -1;
    }
    const std::filesystem::path parent(resolved);
    std::free(resolved);

    constexpr int kFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    FdCloser current(::open("/", kFlags));
    std::filesystem::path walked("/");
    struct stat info {};
    const std::filesystem::path below = parent.relative_path();
    for (auto part = below.begin();; ++part) {
        if (current.get() < 0 || ::fstat(current.get(), &info) != 0) {
            *problem =
                QString("无法打开文件夹 %1。\n%2").arg(display(walked), systemText(errno, display(walked)));
            return -1;
        }
        *problem = parentProblem(info, display(walked));
        if (!problem->isEmpty()) {
            return -1;
        }
        if (part == below.end()) {
            break;
        }
        walked /= *part;
        current.reset(::openat(current.get(), part->c_str(), kFlags));
    }

    const int dir = ::openat(current.get(), folder.filename().c_str(), kFlags);
    if (dir < 0 || ::fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) {
        *problem =
            QString("无法打开文件夹 %1。\n%2").arg(shown, systemText(dir < 0 ? errno : ENOTDIR, shown));
        if (dir >= 0) {
            ::close(dir);
        }
        return -1;
    }
    if (info.st_uid != ::geteuid()) {
        *problem = QString("文件夹 %1 不属于当前用户，不能在其中放置数据恢复程序。").arg(shown);
    } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        *problem = QString("文件夹 %1 可被其他用户写入，不能在其中放置数据恢复程序。").arg(shown);
    }
    if (!problem->isEmpty()) {
        ::close(dir);
        return -1;
    }
    return dir;
}

// The environment of the recovery program: the launcher's, with the folder of the help pages.
std::vector<std::string> engineEnvironment() {
    const std::string prefix = std::string(kDataFolderVariable) + "=";
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix.c_str(), prefix.size()) != 0) {
            variables.emplace_back(*entry);
        }
    }
    const QString dataFolder = DataFolderHolding("help/index.html");
    if (!dataFolder.isEmpty()) {
        variables.push_back(prefix + QFile::encodeName(dataFolder).toStdString());
    }
    return variables;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the program open at programFd. The child reports a failed exec through a pipe that closes on
// a successful one, so the caller learns either the new pid or the reason.
EngineStart startProgram(int programFd, std::vector<std::string> argv, const QString& shown) {
    std::vector<std::string> environment = engineEnvironment();
    const std::vector<char*> argvPointers = pointersTo(argv);
    const std::vector<char*> environmentPointers = pointersTo(environment);
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        return failure(QString("无法启动数据恢复程序 %1。\n%2").arg(shown, systemText(errno, shown)));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        ::fexecve(programFd, argvPointers.data(), environmentPointers.data());
        const int error = errno;
        (void)!::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    const int forkError = errno;
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return failure(QString("无法启动数据恢复程序 %1。\n%2").arg(shown, systemText(forkError, shown)));
    }
    int execError = 0;
    ssize_t n = 0;
    do {
        n = ::read(report[0], &execError, sizeof execError);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof execError)) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return failure(QString("无法启动数据恢复程序 %1。\n%2").arg(shown, systemText(execError, shown)));
    }
    EngineStart result;
    result.ok = true;
    result.pid = pid;
    return result;
}

}  // namespace

namespace handoff_testing {
void SetBeforeStartHook(std::function<void()> hook) {
    beforeStartHook() = std::move(hook);
}
}  // namespace handoff_testing

QString EngineFolder() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + "/.local/share";
    }
    return QDir::cleanPath(dataHome + "/zantro");
}

EngineStart WriteAndStartEngine(std::span<const std::uint8_t> image, const QString& folder,
                                const std::vector<std::string>& arguments) {
    const std::filesystem::path folderPath(QFile::encodeName(QDir::cleanPath(folder)).toStdString());
    int error = 0;
    if (!makeFolders(folderPath, &error)) {
        return failure(QString("无法创建文件夹 %1。\n%2").arg(folder, systemText(error, folder)));
    }
    QString problem;
    FdCloser dir(openCheckedFolder(folderPath, &problem));
    if (dir.get() < 0) {
        return failure(problem);
    }

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        tempName = ".zantro-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::openat(dir.get(), tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0700);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    const QString target = folder + "/" + kEngineFileName;
    if (fd < 0) {
        return failure(QString("无法写入数据恢复程序 %1。\n%2").arg(target, systemText(errno, target)));
    }
    // The umask must not take the owner's execute bit away.
    struct stat written {};
    bool ok =
        ::fchmod(fd, 0700) == 0 && writeAll(fd, image) && ::fsync(fd) == 0 && ::fstat(fd, &written) == 0;
    error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // The file to start is opened for reading (a file open for writing cannot be started) and must be
    // the one just written.
    FdCloser program;
    if (ok) {
        program.reset(::openat(dir.get(), tempName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (program.get() < 0 || ::fstat(program.get(), &opened) != 0) {
            ok = false;
            error = errno;
        } else if (opened.st_dev != written.st_dev || opened.st_ino != written.st_ino) {
            ok = false;
            error = EEXIST;
        }
    }
    // The rename replaces the old file in one step: a running copy keeps its own, old file.
    if (ok && ::renameat(dir.get(), tempName.constData(), dir.get(), kEngineFileName) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(dir.get(), tempName.constData(), 0);
        return failure(QString("无法写入数据恢复程序 %1。\n%2").arg(target, systemText(error, target)));
    }

    if (beforeStartHook()) {
        beforeStartHook()();
    }
    std::vector<std::string> argv{QFile::encodeName(target).toStdString()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return startProgram(program.get(), std::move(argv), target);
}

bool HandOffToEngine(QWidget* parent) {
    const EngineStart start =
        WriteAndStartEngine(EngineImage(), EngineFolder(), EngineArguments(GivenSources()));
    if (!start.ok) {
        QMessageBox::warning(parent, "Zantro数据恢复软件", start.error);
    }
    return start.ok;
}
