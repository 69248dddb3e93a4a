/*
 * Builds the shared icons and pixmaps once, on the first Get or an explicit Load, and hands out
 * const references into one instance held in a function-local static. Load reads eight small icons
 * from the compiled-in resources and adds 48-pixel files to four of them, so one QIcon serves both
 * the list and the grid. It also draws four check-state images with the current style and five
 * recovery-chance marks.
 */
#include "engine/ui/ui_resources.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <memory>
#include <utility>

namespace {

std::unique_ptr<UiResources>& instance() {
    // Empty until Load runs; Get checks it to load lazily.
    static std::unique_ptr<UiResources> resources;
    return resources;
}

// A check box drawn by the current style, 16 pixels square on white.
QPixmap drawCheckBox(QStyle::State state) {
    // The box is drawn 14 pixels square at (1, 1), leaving a one-pixel white border.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    QStyleOptionButton option;
    option.rect = QRect(1, 1, 14, 14);
    option.state = QStyle::State_Enabled | state;
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    return pixmap;
}

// The recovery-chance marks, 16 pixels square, by rating code. Colours from a palette made for
// colour-blind readers, each with its own shape: unknown a hollow grey ring, unrecoverable a dark red
// cross, poor an orange diamond, possibly good a blue triangle, excellent a filled green disc.
QIcon drawRatingMark(std::uint8_t rating) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor outline(40, 40, 40);
    // Any code other than 1 to 4, 0 included, gets the unknown ring.
    switch (rating) {
        case 1: {  // unrecoverable
            painter.setPen(QPen(QColor(0xB0, 0x3A, 0x00), 3.2, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
            painter.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
            break;
        }
        case 2: {  // poor
            painter.setPen(QPen(outline, 1));
            painter.setBrush(QColor(0xE6, 0x9F, 0x00));
            const QPointF diamond[] = {{8, 1.5}, {14.5, 8}, {8, 14.5}, {1.5, 8}};
            painter.drawPolygon(diamond, 4);
            break;
        }
        case 3: {  // possibly good
            painter.setPen(QPen(outline, 1));
            painter.setBrush(QColor(0x00, 0x72, 0xB2));
            const QPointF triangle[] = {{8, 2}, {14.5, 14}, {1.5, 14}};
            painter.drawPolygon(triangle, 3);
            break;
        }
        case 4:  // excellent
            painter.setPen(QPen(outline, 1));
            painter.setBrush(QColor(0x00, 0x9E, 0x73));
            painter.drawEllipse(QRectF(2, 2, 12, 12));
            break;
        default:  // not rated: unknown
            painter.setPen(QPen(QColor(0x8C, 0x8C, 0x8C), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(QRectF(3, 3, 10, 10));
            break;
    }
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

void UiResources::Load() {
    // Registers the compiled-in resource bundle so the ":/" paths below resolve.
    Q_INIT_RESOURCE(zantro);
    auto resources = std::make_unique<UiResources>();
    const char* const paths[] = {":/icons/folder.png",         ":/icons/folder_open.png",
                                 ":/icons/deleted_folder.png", ":/icons/file.png",
                                 ":/icons/volumes.png",        ":/icons/disks.png",
                                 ":/icons/search_results.png", ":/icons/picture.png"};
    // Slot i is what icon() returns for the SmallIcon whose value is i.
    for (int i = 0; i < 8; ++i) {
        resources->m_icons[i] = QIcon(QString::fromLatin1(paths[i]));
    }
    const std::pair<SmallIcon, const char*> large[] = {
        {SmallIcon::kFolder, ":/icons/folder_48.png"},
        {SmallIcon::kDeletedFolder, ":/icons/deleted_folder_48.png"},
        {SmallIcon::kFile, ":/icons/file_48.png"},
        {SmallIcon::kPicture, ":/icons/picture_48.png"}};
    for (const auto& [which, path] : large) {
        // addFile adds a second size to the same icon, and QIcon picks the closer size when it
        // paints.
        resources->m_icons[static_cast<int>(which)].addFile(QString::fromLatin1(path));
    }
    // State 0 is plain white with no box.
    resources->m_states[0] = QPixmap(16, 16);
    resources->m_states[0].fill(Qt::white);
    resources->m_states[1] = drawCheckBox(QStyle::State_Off);
    resources->m_states[2] = drawCheckBox(QStyle::State_On);
    resources->m_states[3] = drawCheckBox(QStyle::State_NoChange);
    for (std::uint8_t rating = 0; rating < 5; ++rating) {
        resources->m_ratingMarks[rating] = drawRatingMark(rating);
    }
    // Published only after everything is built.
    instance() = std::move(resources);
}

const UiResources& UiResources::Get() {
    if (!instance()) {
        Load();
    }
    return *instance();
}

const QIcon& UiResources::icon(SmallIcon which) const {
    return m_icons[static_cast<int>(which)];
}

const QPixmap& UiResources::stateImage(CheckImage which) const {
    return m_states[static_cast<int>(which)];
}

const QIcon& UiResources::ratingMark(std::uint8_t rating) const {
    // Out-of-range ratings fall back to the unknown mark: 7 gives mark 0.
    return m_ratingMarks[rating < 5 ? rating : 0];
}
