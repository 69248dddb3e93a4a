#pragma once
// Qt draws some dialogs itself (the file and folder chooser, message-box buttons, the colour chooser,
// wizard buttons); their texts come from Qt's own catalogue, English unless a translation is loaded.

// Makes the dialogs Qt draws speak Simplified Chinese, for the running application:
// - loads Qt's catalogue (qtbase_zh_CN.qm from Qt's translations folder, Debian package
//   qt6-translations-l10n) and adds the few texts it lacks (the file chooser's "Folder", "Drive", ...,
//   asked under class names the 6.4 catalogue does not know yet);
// - makes Chinese the default locale, so the chooser names file types in Chinese ("原始磁盘映像");
// - sizes the file chooser's size, type and date columns to what they hold: Qt sizes them by English
//   samples ("mp3Folder"), which cut the Chinese texts.
// Dates and sizes in the chooser follow the session's own locale (QLocale::system()). False when the
// catalogue is not installed: Qt's dialogs then stay English. Call once, after the QApplication exists.
[[nodiscard]] bool InstallQtTranslations();
