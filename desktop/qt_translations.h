#pragma once
// Qt draws some dialogs itself (the file and folder chooser, message-box buttons, the colour chooser);
// their texts come from Qt's own catalogue, English unless a translation is loaded.

// Loads Qt's Simplified Chinese catalogue (qtbase_zh_CN.qm from Qt's translations folder, Debian
// package qt6-translations-l10n) for the running application. False when it is not installed: Qt's
// dialogs then stay English. Call once, after the QApplication exists.
[[nodiscard]] bool InstallQtTranslations();
