#pragma once
// The user's settings record: one process-wide object that the front end fills at start-up (from
// QSettings under "Velbrook"/"Zantro") and saves; the engine only reads it in place. The engine core
// never touches the settings store itself.

#include <cstdint>
#include <map>
#include <string>

struct Settings {
    bool useAutoSort = false;
    bool showEmptyFolders = true;
    bool showRecoveryChanses = true;
    bool sameDriveWarn = true;
    bool showWizardOnStartUp = true;
    bool scanRecycleBin = true;
    // The desktop program's preview pane beside the file list, and whether a folder shows as a grid of
    // thumbnails instead of the list.
    bool showPreviewPane = true;
    bool thumbnailView = false;
    std::string restoreFolder;  // at most 260 characters
    std::uint32_t minTextFileSize = 800;
    std::uint32_t minTiffFileSize = 8192;
    // The deep-scan types the user switched on or off, by their settings names ("DeepScanPng", ...);
    // a type not listed is on.
    std::map<std::string, bool> deepScanTypes;
};

// The process-wide record.
[[nodiscard]] Settings& AppSettings();
