#pragma once
// The engine's process-wide state, reset around each test of a suite that attaches images: no drives
// attached, no volume facts cached, no read hooks, default settings.

#include <gtest/gtest.h>

#include "engine/device/settings.h"
#include "platform/device_file.h"
#include "platform/drive_catalogue.h"
#include "platform/volume_facts.h"

namespace testing_support {

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::DriveCatalogue::instance().clear();
        platform::resetVolumeFactsCache();
        platform::readhooks::reset();
        AppSettings() = Settings{};
    }
    void TearDown() override {
        platform::readhooks::reset();
        platform::DriveCatalogue::instance().clear();
    }
};

}  // namespace testing_support
