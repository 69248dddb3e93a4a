/*
 * Reads and writes the Settings record through a native-format, user-scope QSettings store that is
 * opened afresh for each call. LoadSettings resets the record to its defaults and then overwrites
 * only the fields whose stored values parse, so a missing or damaged value keeps its default.
 * SaveSettings writes the flags as 0 or 1, the restore folder and every deep-scan entry, then
 * syncs.
 */
#include "engine/ui/settings_store.h"

#include <QSettings>
#include <QString>

namespace {

// Cap on the restore folder text, counted as QString::left counts characters.
constexpr int kMaxRestoreFolder = 260;

// The fixed organisation and application names select the same store on each call.
QSettings store() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "Velbrook", "Zantro");
}

// A value that is absent or not a number keeps the default: after a reload every value is a string,
// and QVariant("garbage").toBool() would be true.
void readFlag(const QSettings& settings, const char* name, bool& flag) {
    bool ok = false;
    const qlonglong value = settings.value(name).toLongLong(&ok);
    // Only whole numbers from 0 to 0xFFFFFFFF change the flag: "1" sets it, "0" clears it, and
    // "-1" or "yes" leave it as it was.
    if (ok && value >= 0 && value <= 0xFFFFFFFFll) {
        flag = value != 0;
    }
}

void readSize(const QSettings& settings, const char* name, std::uint32_t& size) {
    bool ok = false;
    // toUInt fails on text and on negative numbers, which leaves the default.
    const uint value = settings.value(name).toUInt(&ok);
    if (ok) {
        size = value;
    }
}

}  // namespace

void LoadSettings(Settings& settings) {
    // Defaults first, so any field with no parsable stored value keeps them.
    settings = Settings{};
    const QSettings s = store();
    readFlag(s, "SameDriveWarn", settings.sameDriveWarn);
    readFlag(s, "ShowEmptyFolders", settings.showEmptyFolders);
    readFlag(s, "ShowRecoveryChanses", settings.showRecoveryChanses);
    readFlag(s, "UseAutoSort", settings.useAutoSort);
    readFlag(s, "ScanRecycleBin", settings.scanRecycleBin);
    readFlag(s, "ShowWizardOnStartUp", settings.showWizardOnStartUp);
    readFlag(s, "ShowPreviewPane", settings.showPreviewPane);
    readFlag(s, "ThumbnailView", settings.thumbnailView);
    readSize(s, "MinTextFileSize", settings.minTextFileSize);
    readSize(s, "MinTiffFileSize", settings.minTiffFileSize);
    // The deep-scan type flags: every value named DeepScan... that reads as a number.
    for (const QString& key : s.childKeys()) {
        if (key.startsWith(QStringLiteral("DeepScan"))) {
            // Starts true, so a DeepScan value that does not parse is recorded as on; the key
            // enters the map either way.
            bool on = true;
            readFlag(s, key.toUtf8().constData(), on);
            settings.deepScanTypes[key.toStdString()] = on;
        }
    }
    const QVariant folder = s.value("RestoreFolder");
    if (folder.isValid()) {
        // Cut to 260 characters, then at the first NUL: a value of "D:/r" followed by a NUL and
        // more text keeps only "D:/r".
        const QString text = folder.toString().left(kMaxRestoreFolder);
        settings.restoreFolder = text.section(QChar(u'\0'), 0, 0).toStdString();
    }
}

void SaveSettings(const Settings& settings) {
    QSettings s = store();
    s.setValue("SameDriveWarn", settings.sameDriveWarn ? 1 : 0);
    s.setValue("ShowEmptyFolders", settings.showEmptyFolders ? 1 : 0);
    s.setValue("ShowRecoveryChanses", settings.showRecoveryChanses ? 1 : 0);
    s.setValue("UseAutoSort", settings.useAutoSort ? 1 : 0);
    s.setValue("ShowWizardOnStartUp", settings.showWizardOnStartUp ? 1 : 0);
    s.setValue("ScanRecycleBin", settings.scanRecycleBin ? 1 : 0);
    s.setValue("ShowPreviewPane", settings.showPreviewPane ? 1 : 0);
    s.setValue("ThumbnailView", settings.thumbnailView ? 1 : 0);
    s.setValue("RestoreFolder", QString::fromStdString(settings.restoreFolder));
    // Each map key is written under its own name; LoadSettings reads back only names that start
    // with DeepScan.
    for (const auto& [name, on] : settings.deepScanTypes) {
        s.setValue(QString::fromStdString(name), on ? 1 : 0);
    }
    // Flushes to the store now, rather than when the object is destroyed.
    s.sync();
}
