// zantro-launcher: the program the user starts.
//
//   zantro-launcher [--disk PATH]... [--volume PATH]...
//
// With --disk, the disk-analysis tool examines the first disk given (an image or a block device, as
// zantro takes it); without, the host's first disk. "数据恢复" starts the recovery program on the same
// disks and volumes. A source that cannot be opened is reported in the windows that use it.
#include <QApplication>
#include <cstdio>
#include <string>
#include <string_view>

#include "desktop/qt_translations.h"
#include "launcher/launch_sources.h"
#include "launcher/start_window.h"

namespace {

constexpr const char* kUsage = R"(Usage: zantro-launcher [--disk PATH]... [--volume PATH]...
The Zantro start window: starts the recovery program and opens the disk-analysis tool, the
file-search tool and the help.

Options:
  --disk PATH           the disk-analysis tool examines this disk image or block device as the
                        first physical disk (default: the host's first disk); the
                        recovery program is started on every disk given
  --volume PATH         a volume image the recovery program is started on
  -h, --help            this text
  --version             the version
)";

// The text --help or --version asks for, empty when neither is given. Looked for before the
// application starts, so that both answer in a terminal without a display.
std::string_view informationText(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--disk" || argument == "--volume") {
            ++i;  // a value, even one spelt like an option
        } else if (argument == "-h" || argument == "--help") {
            return kUsage;
        } else if (argument == "--version") {
            return "zantro-launcher " ZANTRO_VERSION "\n";
        }
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (const std::string_view text = informationText(argc, argv); !text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    (void)InstallQtTranslations();
    LaunchSources& sources = GivenSources();
    std::string message;
    if (!ParseLaunchArguments(argc, argv, &sources, &message)) {
        std::fprintf(stderr,
                     "zantro-launcher: %s\nusage: zantro-launcher [--disk PATH]... [--volume PATH]...\n",
                     message.c_str());
        return 2;
    }
    AttachLaunchSources(sources);
    for (const auto* list : {&sources.disks, &sources.volumes}) {
        for (const GivenSource& source : *list) {
            if (!source.failure.empty()) {
                std::fprintf(stderr, "zantro-launcher: cannot open %s: %s\n", source.path.c_str(),
                             source.failure.c_str());
            }
        }
    }
    StartWindow window;
    window.show();
    return app.exec();
}
