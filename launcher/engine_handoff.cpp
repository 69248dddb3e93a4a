#include "launcher/engine_handoff.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "launcher/engine_image.h"
#include "platform/error.h"

extern char** environ;

namespace {

constexpr const char* kEngineFileName = "zantro";
constexpr int kTempNameAttempts = 16;

QString systemText(int code) {
    return QString::fromStdString(platform::errorMessage(code));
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
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int m_fd;
};

}  // namespace

QString EngineFolder() {
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    if (dataHome.isEmpty() || !QDir::isAbsolutePath(dataHome)) {
        dataHome = QDir::homePath() + "/.local/share";
    }
    return QDir::cleanPath(dataHome + "/zantro");
}

EngineStart WriteAndStartEngine(std::span<const std::uint8_t> image, const QString& folder) {
    const QByteArray folderPath = QFile::encodeName(folder);
    int error = 0;
    if (!makeFolders(std::filesystem::path(folderPath.toStdString()), &error)) {
        return failure(QString("无法创建文件夹 %1。\n%2").arg(folder, systemText(error)));
    }
    // Every later step works through this descriptor, so the folder checked is the folder written.
    const int dir = ::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        return failure(QString("无法打开文件夹 %1。\n%2").arg(folder, systemText(errno)));
    }
    FdCloser dirCloser(dir);
    struct stat info {};
    if (::fstat(dir, &info) != 0) {
        return failure(QString("无法打开文件夹 %1。\n%2").arg(folder, systemText(errno)));
    }
    if (info.st_uid != ::geteuid()) {
        return failure(QString("文件夹 %1 不属于当前用户，不能在其中放置数据恢复程序。").arg(folder));
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return failure(QString("文件夹 %1 可被其他用户写入，不能在其中放置数据恢复程序。").arg(folder));
    }

    QByteArray tempName;
    int fd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts && fd < 0; ++attempt) {
        tempName = ".zantro-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::openat(dir, tempName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    const QString target = folder + "/" + kEngineFileName;
    if (fd < 0) {
        return failure(QString("无法写入数据恢复程序 %1。\n%2").arg(target, systemText(errno)));
    }
    // The umask must not take the owner's execute bit away.
    bool written = ::fchmod(fd, 0700) == 0 && writeAll(fd, image) && ::fsync(fd) == 0;
    error = errno;
    if (::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    // The rename replaces the old file in one step: a running copy keeps its own, old file.
    if (written && ::renameat(dir, tempName.constData(), dir, kEngineFileName) != 0) {
        written = false;
        error = errno;
    }
    if (!written) {
        ::unlinkat(dir, tempName.constData(), 0);
        return failure(QString("无法写入数据恢复程序 %1。\n%2").arg(target, systemText(error)));
    }

    const QByteArray path = QFile::encodeName(target);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    EngineStart result;
    const int spawnError = ::posix_spawn(&result.pid, path.constData(), nullptr, nullptr, argv, environ);
    if (spawnError != 0) {
        return failure(QString("无法启动数据恢复程序 %1。\n%2").arg(target, systemText(spawnError)));
    }
    result.ok = true;
    return result;
}

bool HandOffToEngine(QWidget* parent) {
    const EngineStart start = WriteAndStartEngine(EngineImage(), EngineFolder());
    if (!start.ok) {
        QMessageBox::warning(parent, "Zantro数据恢复软件", start.error);
    }
    return start.ok;
}
