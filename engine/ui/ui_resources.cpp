#include "engine/ui/ui_resources.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include <memory>

namespace {

std::unique_ptr<UiResources>& instance() {
    static std::unique_ptr<UiResources> resources;
    return resources;
}

// A check box drawn by the current style, 16 pixels square on white.
QPixmap drawCheckBox(QStyle::State state) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::white);
    QPainter painter(&pixmap);
    QStyleOptionButton option;
    option.rect = QRect(1, 1, 14, 14);
    option.state = QStyle::State_Enabled | state;
    QApplication::style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    return pixmap;
}

}  // namespace

void UiResources::Load() {
    Q_INIT_RESOURCE(zantro);
    auto resources = std::make_unique<UiResources>();
    const char* const paths[] = {":/icons/folder.png",  ":/icons/folder_open.png", ":/icons/deleted_folder.png",
                                 ":/icons/file.png",    ":/icons/volumes.png",     ":/icons/disks.png",
                                 ":/icons/search_results.png"};
    for (int i = 0; i < 7; ++i) {
        resources->m_icons[i] = QIcon(QString::fromLatin1(paths[i]));
    }
    resources->m_states[0] = QPixmap(16, 16);
    resources->m_states[0].fill(Qt::white);
    resources->m_states[1] = drawCheckBox(QStyle::State_Off);
    resources->m_states[2] = drawCheckBox(QStyle::State_On);
    resources->m_states[3] = drawCheckBox(QStyle::State_NoChange);
    instance() = std::move(resources);
}

const UiResources& UiResources::Get() {
    if (!instance()) {
        Load();
    }
    return *instance();
}

const QIcon& UiResources::icon(SmallIcon which) const { return m_icons[static_cast<int>(which)]; }

const QPixmap& UiResources::stateImage(CheckImage which) const { return m_states[static_cast<int>(which)]; }
