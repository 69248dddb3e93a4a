#pragma once
// Loads and saves the settings record through QSettings("Velbrook", "Zantro") in native format: the
// registry key HKEY_CURRENT_USER\Software\Velbrook\Zantro on Windows, ~/.config/Velbrook/Zantro.conf
// on Linux. Shared by the desktop program and zantro-cli; the engine only reads the record.

#include "engine/device/settings.h"

// Fills the record from the store: the defaults first, then every value that reads as a number
// (flags: non-zero is true) or, for RestoreFolder, as text of at most 260 characters. The deep-scan
// type flags are the values whose names begin with "DeepScan".
void LoadSettings(Settings& settings);
// Writes the six flags, the two of the desktop program's views and the deep-scan type flags as 0 or 1
// and RestoreFolder; the two sizes are never written.
void SaveSettings(const Settings& settings);
