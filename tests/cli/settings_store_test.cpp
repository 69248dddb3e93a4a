// The settings record in QSettings: defaults on a fresh system, values that are not numbers keep the
// default, sizes are read but never written.

#include "engine/ui/settings_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "tests/support/test_support.h"

namespace {

// QSettings resolves the configuration folder once per process, so every test shares one home and
// starts by removing the file.
testing_support::TempDir& home() {
    static testing_support::TempDir dir;
    return dir;
}

class SettingsStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("XDG_CONFIG_HOME", home().path().c_str(), 1); }
    void SetUp() override { std::filesystem::remove(configFile()); }
    static std::string configFile() { return home().file("Velbrook/Zantro.conf"); }
    // Replaces the file behind QSettings' back; a new modification time makes it read the file again.
    static void writeConfig(const std::string& text) {
        std::ofstream(configFile()) << text;
        std::filesystem::last_write_time(configFile(),
                                         std::filesystem::file_time_type::clock::now() + std::chrono::seconds(10));
    }
};

TEST_F(SettingsStoreTest, FreshSystemHasTheDefaults) {
    Settings settings;
    settings.scanRecycleBin = false;
    LoadSettings(settings);
    EXPECT_TRUE(settings.showWizardOnStartUp);
    EXPECT_TRUE(settings.showEmptyFolders);
    EXPECT_TRUE(settings.showRecoveryChanses);
    EXPECT_TRUE(settings.scanRecycleBin);
    EXPECT_TRUE(settings.sameDriveWarn);
    EXPECT_FALSE(settings.useAutoSort);
    EXPECT_EQ(settings.minTextFileSize, 800u);
    EXPECT_EQ(settings.minTiffFileSize, 8192u);
    EXPECT_EQ(settings.restoreFolder, "");
}

TEST_F(SettingsStoreTest, SavedValuesComeBackAndBadValuesKeepDefaults) {
    Settings saved;
    saved.useAutoSort = true;
    saved.scanRecycleBin = false;
    saved.restoreFolder = "/srv/恢复";
    saved.minTextFileSize = 500;  // sizes are never written
    SaveSettings(saved);

    Settings loaded;
    LoadSettings(loaded);
    EXPECT_TRUE(loaded.useAutoSort);
    EXPECT_FALSE(loaded.scanRecycleBin);
    EXPECT_EQ(loaded.restoreFolder, "/srv/恢复");
    EXPECT_EQ(loaded.minTextFileSize, 800u);

    writeConfig("[General]\nShowEmptyFolders=garbage\nUseAutoSort=0\nMinTextFileSize=500\n"
                "MinTiffFileSize=lots\nScanRecycleBin=7\n");
    LoadSettings(loaded);
    EXPECT_TRUE(loaded.showEmptyFolders);  // "garbage" is not a number: the default stays
    EXPECT_FALSE(loaded.useAutoSort);
    EXPECT_TRUE(loaded.scanRecycleBin);  // any non-zero number is true
    EXPECT_EQ(loaded.minTextFileSize, 500u);
    EXPECT_EQ(loaded.minTiffFileSize, 8192u);
}

}  // namespace

TEST_F(SettingsStoreTest, DeepScanTypeFlagsComeBack) {
    Settings saved;
    saved.deepScanTypes = {{"DeepScanPng", false}, {"DeepScanOgg", true}};
    SaveSettings(saved);
    Settings loaded;
    LoadSettings(loaded);
    EXPECT_EQ(loaded.deepScanTypes, saved.deepScanTypes);

    // Flags that are not numbers keep the default (on); other names are not type flags.
    writeConfig("[General]\nDeepScanRar=0\nDeepScan7z=maybe\nScanRecycleBin=1\n");
    LoadSettings(loaded);
    EXPECT_EQ(loaded.deepScanTypes, (std::map<std::string, bool>{{"DeepScan7z", true}, {"DeepScanRar", false}}));
}
