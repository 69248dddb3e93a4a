// The test runner of the desktop program's suites: a QApplication (offscreen) around GoogleTest, with
// the settings kept in a temporary folder so no test reads or writes the user's own.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/device/platform_mode.h"
#include "engine/ui/ui_resources.h"

int main(int argc, char** argv) {
    const std::filesystem::path config = std::filesystem::temp_directory_path() / ("zantro-ui-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(config);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_STATE_HOME", config.c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    InitPlatformMode();
    UiResources::Load();
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(config);
    return result;
}
