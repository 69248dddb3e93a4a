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

#include "desktop/qt_translations.h"
#include "launcher/launch_sources.h"
#include "launcher/start_window.h"

int main(int argc, char** argv) {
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
