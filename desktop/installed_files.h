#pragma once
// Where the programs find the files that ship with them (help pages, the launcher's pages). A program
// runs from the build tree, where its files lie beside it, or installed as bin/PROGRAM with its files
// in share/zantro; the recovery program the launcher writes to the user's data folder is told by the
// launcher where the launcher found its own (ZANTRO_DATA_DIR). Never the current folder.

#include <QString>
#include <QStringList>

// The environment variable through which the launcher hands its data folder to the recovery program.
inline constexpr const char* kDataFolderVariable = "ZANTRO_DATA_DIR";

// The folders searched, in order: the running program's folder, <its folder>/../share/zantro, and
// $ZANTRO_DATA_DIR when that is an absolute path.
[[nodiscard]] QStringList DataFolders();

// <folder>/relativePath in the first of DataFolders() that holds it; empty when none does.
[[nodiscard]] QString InstalledFile(const QString& relativePath);

// The first of DataFolders() that holds relativePath; empty when none does.
[[nodiscard]] QString DataFolderHolding(const QString& relativePath);

// The first page of the help: InstalledFile("help/index.html").
[[nodiscard]] QString HelpIndexPath();
