// zantro-launcher: the program the user starts. Usage: zantro-launcher [--disk PATH]
// With --disk, the disk-analysis tool examines that disk image or block device as the first physical
// disk, as zantro takes it; without, the host's first disk.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "launcher/start_window.h"
#include "platform/drive_catalogue.h"
#include "platform/error.h"

namespace {

constexpr const char* kUsage = R"(Usage: zantro-launcher [--disk PATH]
The Zantro start window: starts the recovery program and opens the disk-analysis tool, the
file-search tool and the help.

Options:
  --disk PATH           the disk-analysis tool examines this disk image or block device as the
                        first physical disk (default: the host's first disk)
  -h, --help            this text
  --version             the version
)";

// The text --help or --version asks for, empty when neither is given. Looked for before the
// application starts, so that both answer in a terminal without a display.
std::string_view informationText(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--disk") {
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
