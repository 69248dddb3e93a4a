// zantro: the desktop recovery program.
//
//   zantro [--disk PATH]... [--volume PATH]... [--trace FILE] [IMAGE]...
//
// --disk attaches a raw disk image or block device as the next physical disk (its FAT and NTFS
// partitions get letters from C:), --volume a bare volume image; with nothing attached the host's
// block devices are listed. An IMAGE without an option is taken as --disk IMAGE: that is how the
// desktop hands over a file opened with the program. Sources are only ever read.

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "desktop/qt_translations.h"
#include "engine/device/platform_mode.h"
#include "engine/device/settings.h"
#include "engine/device/string_table.h"
#include "engine/device/trace.h"
#include "engine/ui/device_watch.h"
#include "engine/ui/main_frame.h"
#include "engine/ui/settings_store.h"
#include "engine/ui/ui_resources.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"
#include "platform/udisks.h"

namespace {

constexpr const char* kUsage = R"(Usage: zantro [OPTION]... [IMAGE]...
The Zantro desktop recovery program: finds deleted files on FAT12/16/32, NTFS and exFAT volumes of
disks, memory cards and disk images, rates their chances and copies them out. Sources are only ever
read.

Options:
  --disk PATH           attach a raw disk image, a container (E01, VHD, VHDX, VMDK, qcow2) or a
                        block device as the next physical disk; its partitions get drive letters
                        from C:
  --volume PATH         attach a bare volume image as the next free drive letter
  --trace FILE          write the trace file
  -h, --help            this text
  --version             the version

An IMAGE named without an option is attached as --disk IMAGE does (the desktop hands opened files
over so). With nothing attached, the host's block devices are listed.
)";

// The text --help or --version asks for, empty when neither is given. Looked for before the
// application starts, so that both answer in a terminal without a display.
std::string_view informationText(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--disk" || argument == "--volume" || argument == "--trace") {
            ++i;  // a value, even one spelt like an option
        } else if (argument == "-h" || argument == "--help") {
            return kUsage;
        } else if (argument == "--version") {
            return "zantro " ZANTRO_VERSION "\n";
        }
    }
    return {};
}

struct StartOptions {
    QStringList disks;
    QStringList volumes;
    QString traceFile;
};

// False with a usage message for an unknown option or a missing value.
bool parseArguments(const QStringList& arguments, StartOptions& options, QString& message) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QLatin1Char('-'))) {
            options.disks << argument;
            continue;
        }
        const bool takesValue = argument == QLatin1String("--disk") || argument == QLatin1String("--volume") ||
                                argument == QLatin1String("--trace");
        if (!takesValue) {
            message = QStringLiteral("unknown option %1").arg(argument);
            return false;
        }
        if (i + 1 >= arguments.size()) {
            message = QStringLiteral("%1 needs a value").arg(argument);
            return false;
        }
        const QString value = arguments[++i];
        if (argument == QLatin1String("--disk")) {
            options.disks << value;
        } else if (argument == QLatin1String("--volume")) {
            options.volumes << value;
        } else {
            options.traceFile = value;
        }
    }
    return true;
}

// Disks first, then volumes, as zantro-cli attaches them. False with the reason in message.
bool attachSources(const StartOptions& options, QString& message) {
    auto& catalogue = platform::DriveCatalogue::instance();
    for (const QString& path : options.disks) {
        if (!catalogue.attachDisk(path.toStdString())) {
            message = platform::lastError() == EACCES
                          ? QString::fromStdString(FormatString(kStrDeviceAccessDenied, path.toStdString()))
                          : QStringLiteral("无法打开磁盘映像 %1\n%2")
                                .arg(path, QString::fromStdString(LastErrorText(path.toStdString())));
            return false;
        }
    }
    for (const QString& path : options.volumes) {
        if (!catalogue.attachVolume(path.toStdString())) {
            message = QStringLiteral("无法打开卷映像 %1\n%2")
                          .arg(path, QString::fromStdString(LastErrorText(path.toStdString())));
            return false;
        }
    }
    if (options.disks.isEmpty() && options.volumes.isEmpty()) {
        catalogue.attachHostDevices();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::string_view text = informationText(argc, argv); !text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Zantro"));
    QApplication::setOrganizationName(QStringLiteral("Velbrook"));
    // The program speaks Simplified Chinese: Qt's own dialogs (the folder chooser) do too.
    (void)InstallQtTranslations();

    StartOptions options;
    QString message;
    if (!parseArguments(QApplication::arguments(), options, message)) {
        std::fprintf(stderr, "zantro: %s\nTry 'zantro --help'.\n", message.toLocal8Bit().constData());
        return 2;
    }
    LoadSettings(AppSettings());
    UiResources::Load();
    InitPlatformMode();
    // A device the user may not read is asked of udisks2, and polkit's dialog asks for the password.
    platform::setAuthorizationPrompt(platform::AuthorizationPrompt::kDesktop);
    if (!options.traceFile.isEmpty()) {
        (void)OpenTraceFile(options.traceFile.toUtf8().constData());
    }
    if (!attachSources(options, message)) {
        QMessageBox::warning(nullptr, QStringLiteral("Zantro数据恢复工具"), message);
        return 1;
    }

    CMainFrame frame;
    frame.setHostDevices(options.disks.isEmpty() && options.volumes.isEmpty());
    // Told before the window opens, so the message does not meet the wizard the window may open.
    ReportUnreadableDevices(frame.dialogs());
    frame.show();
    return app.exec();
}
