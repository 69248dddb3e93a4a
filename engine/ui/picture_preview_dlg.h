#pragma once
// The picture preview ("Zantro图片预览"): a modeless window showing a deleted picture decoded from
// memory, upright, reduced to fit (never enlarged) and centred on white. A damaged picture shows the
// part that decoded, its missing part grey, with a line under it saying the rest is missing. The main
// frame keeps one open and loads each new picture into it; closing it destroys it.

#include <QDialog>
#include <cstdint>
#include <vector>

#include "engine/inspect/file_viewer.h"

class QLabel;

class CPicturePreviewDlg : public QDialog {
    Q_OBJECT
public:
    explicit CPicturePreviewDlg(QWidget* parent);

    // Decodes bytes as type and shows the picture, whole or the part that decoded; a picture of which
    // nothing decodes clears the area. True when something was shown.
    bool ShowPicture(const QString& name, const std::vector<std::uint8_t>& bytes, PictureType type);

    [[nodiscard]] QLabel* pictureArea() const { return m_area; }
    // The line under the area, shown only while the picture decoded in part.
    [[nodiscard]] QLabel* incompleteNote() const { return m_incompleteNote; }
    // The picture as drawn in the area (white where it is not).
    [[nodiscard]] QImage shownImage() const { return m_shown; }

protected:
    // Escape, the close box and "关闭" all end the window: it is destroyed, not kept hidden.
    void reject() override;

private:
    QLabel* m_area;
    QLabel* m_incompleteNote;
    QImage m_shown;
};
