// zantro-launcher: the program the user starts. Usage: zantro-launcher [--disk PATH]
// With --disk, the disk-analysis tool examines that disk image or block device as the first physical
// disk, as zantro takes it; without, the host's first disk.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/start_window.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    platform::DriveCatalogue& catalogue = platform::DriveCatalogue::instance();
    bool diskGiven = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--disk") == 0 && i + 1 < argc) {
            if (!catalogue.attachDisk(argv[++i])) {
                std::fprintf(stderr, "zantro-launcher: cannot open %s: %s\n", argv[i],
                             platform::lastErrorText().c_str());
                return 1;
            }
            diskGiven = true;
        } else {
            std::fprintf(stderr, "usage: zantro-launcher [--disk PATH]\n");
            return 2;
        }
    }
    if (!diskGiven) {
        catalogue.attachHostDevices();
    }
    StartWindow window;
    window.show();
    return app.exec();
}
