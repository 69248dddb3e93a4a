#pragma once
// The shared display resources of the recovery program, made once at start-up and kept for the whole
// run: the small 16×16 image list of the tree and the lists, the check-box state images of the
// file-type tree, and the display strings the file list shows.

#include <QIcon>
#include <QPixmap>
#include <QString>

enum class SmallIcon { kFolder, kOpenFolder, kDeletedFolder, kFile, kVolumes, kDisks, kSearchResults };
// State images of a check-box tree, in the order the state list holds them.
enum class CheckImage { kBlank, kUnchecked, kChecked, kMixed };

class UiResources {
public:
    // Builds the resources; called once, after the application object exists.
    static void Load();
    [[nodiscard]] static const UiResources& Get();

    [[nodiscard]] const QIcon& icon(SmallIcon which) const;
    [[nodiscard]] const QPixmap& stateImage(CheckImage which) const;

private:
    QIcon m_icons[7];
    QPixmap m_states[4];
};
