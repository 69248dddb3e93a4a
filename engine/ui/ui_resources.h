#pragma once
// The shared display resources of the recovery program, made once at start-up and kept for the whole
// run: the small 16×16 image list of the tree and the lists (some also 48×48 for the thumbnails), the
// check-box state images of the file-type tree, the recovery-chance marks, and the display strings the file
// list shows.

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdint>

// Folder, deleted folder, file and picture also come 48 pixels large, for the thumbnail grid.
enum class SmallIcon {
    kFolder,
    kOpenFolder,
    kDeletedFolder,
    kFile,
    kVolumes,
    kDisks,
    kSearchResults,
    kPicture
};
// State images of a check-box tree, in the order the state list holds them.
enum class CheckImage { kBlank, kUnchecked, kChecked, kMixed };

class UiResources {
public:
    // Builds the resources; called once, after the application object exists.
    static void Load();
    [[nodiscard]] static const UiResources& Get();

    [[nodiscard]] const QIcon& icon(SmallIcon which) const;
    [[nodiscard]] const QPixmap& stateImage(CheckImage which) const;
    // The mark beside a recovery-chance text, by rating code (0, not rated, is "未知"). The five
    // differ in shape and brightness as well as colour, so they stay apart for colour-blind eyes.
    [[nodiscard]] const QIcon& ratingMark(std::uint8_t rating) const;

private:
    QIcon m_icons[8];
    QPixmap m_states[4];
    QIcon m_ratingMarks[5];
};
