/*
 * Finds the files shipped with the program by checking a fixed list of folders in order and
 * returning the first one that holds the requested relative path. An empty string means no folder
 * holds it.
 */
#include "desktop/installed_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QStringList DataFolders() {
    const QString programFolder = QCoreApplication::applicationDirPath();
    QStringList folders{programFolder, QDir::cleanPath(programFolder + "/../share/zantro")};
    const QString handedOn = qEnvironmentVariable(kDataFolderVariable);
    // A relative value is ignored, so the current folder is never searched.
    if (!handedOn.isEmpty() && QDir::isAbsolutePath(handedOn)) {
        folders << QDir::cleanPath(handedOn);
    }
    return folders;
}

QString DataFolderHolding(const QString& relativePath) {
    for (const QString& folder : DataFolders()) {
        // Only a regular file counts; a folder with the same name is passed over.
        if (QFileInfo(folder + '/' + relativePath).isFile()) {
            return folder;
        }
    }
    return {};
}

QString InstalledFile(const QString& relativePath) {
    const QString folder = DataFolderHolding(relativePath);
    return folder.isEmpty() ? QString() : folder + '/' + relativePath;
}

QString HelpIndexPath() {
    return InstalledFile("help/index.html");
}
