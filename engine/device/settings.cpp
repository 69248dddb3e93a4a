/*
 * Holds the single Settings record, built with its defaults on the first call.
 */
#include "engine/device/settings.h"

Settings& AppSettings() {
    static Settings settings;
    return settings;
}
