#include "engine/ui/picture_preview_dlg.h"

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/device/string_table.h"
#include "engine/imaging/picture.h"

namespace {

constexpr int kAreaWidth = 480;
constexpr int kAreaHeight = 360;
// Where a damaged picture's data is missing: a grey that white pictures and the white canvas both
// stand apart from.
constexpr QRgb kMissingPart = qRgb(0xC8, 0xC8, 0xC8);

}  // namespace

CPicturePreviewDlg::CPicturePreviewDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Zantro图片预览"));
    setModal(false);
    m_area = new QLabel(this);
    m_area->setFixedSize(kAreaWidth, kAreaHeight);
    m_area->setAlignment(Qt::AlignCenter);
    m_area->setFrameShape(QFrame::StyledPanel);
    m_incompleteNote = new QLabel(QString::fromStdString(LoadString(kStrPictureIncomplete)), this);
    m_incompleteNote->setAlignment(Qt::AlignCenter);
    // Its line stays reserved while hidden, so the window keeps its size from picture to picture.
    QSizePolicy notePolicy = m_incompleteNote->sizePolicy();
    notePolicy.setRetainSizeWhenHidden(true);
    m_incompleteNote->setSizePolicy(notePolicy);
    m_incompleteNote->hide();
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_area);
    layout->addWidget(m_incompleteNote);
    layout->addLayout(buttons);
}

void CPicturePreviewDlg::reject() {
    QDialog::reject();
    deleteLater();
}

bool CPicturePreviewDlg::ShowPicture(const QString& name, const std::vector<std::uint8_t>& bytes,
                                     PictureType type) {
    setWindowTitle(QStringLiteral("正在预览: ") + name);
    m_shown = QImage(m_area->width(), m_area->height(), QImage::Format_RGBA8888);
    m_shown.fill(Qt::white);
    // The preview's types are the decoder's first ten, in the same order.
    const imaging::DecodeResult decoded =
        imaging::DecodePicture(bytes, static_cast<imaging::ImageType>(type));
    if (decoded.ok()) {
        const imaging::Picture fitted = imaging::ReduceToBox(
            decoded.picture,
            {static_cast<std::uint32_t>(m_area->width()), static_cast<std::uint32_t>(m_area->height())});
        const QImage picture(fitted.rgba.data(), static_cast<int>(fitted.width),
                             static_cast<int>(fitted.height), static_cast<qsizetype>(fitted.width) * 4,
                             QImage::Format_RGBA8888);
        QPainter painter(&m_shown);
        const QRect place((m_shown.width() - picture.width()) / 2, (m_shown.height() - picture.height()) / 2,
                          picture.width(), picture.height());
        // The rows that did not decode are transparent: the grey under them marks them missing.
        if (decoded.partial) {
            painter.fillRect(place, QColor(kMissingPart));
        }
        painter.drawImage(place.topLeft(), picture);
    }
    m_area->setPixmap(QPixmap::fromImage(m_shown));
    m_incompleteNote->setVisible(decoded.ok() && decoded.partial);
    return decoded.ok();
}
