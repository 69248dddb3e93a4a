/*
 * Keeps a check state for each tree item in a custom data role of column 0 and shows it as the
 * item's icon, taken from the UI resources' state images. SetCheck sets an item, forces the same
 * state down through its descendants and asks the parent to recompute itself from its children. A
 * click on an item's icon toggles it.
 */
#include "engine/ui/controls/tri_state_tree_ctrl.h"

#include <QMouseEvent>
#include <QStyleOptionViewItem>

#include "engine/ui/ui_resources.h"

namespace {

constexpr int kStateRole = Qt::UserRole + 100;

}  // namespace

CTriStateTreeCtrl::CTriStateTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setIconSize(QSize(16, 16));
}

int CTriStateTreeCtrl::GetState(const QTreeWidgetItem* item) {
    return item != nullptr ? item->data(0, kStateRole).toInt() : kNoState;
}

void CTriStateTreeCtrl::SetState(QTreeWidgetItem* item, int state) {
    // Out-of-range states are stored as kNoState, which mousePressEvent never toggles.
    if (state < kNoState || state > kMixed) {
        state = kNoState;
    }
    item->setData(0, kStateRole, state);
    item->setIcon(0, QIcon(UiResources::Get().stateImage(static_cast<CheckImage>(state))));
}

void CTriStateTreeCtrl::SetCheck(QTreeWidgetItem* item, int action) {
    if (item == nullptr) {
        return;
    }
    const int state = GetState(item);
    int next = state;
    switch (action) {
        case kCheck:
            next = kChecked;
            break;
        case kUncheck:
            next = kUnchecked;
            break;
        case kToggle:
            // A mixed item toggles to checked.
            next = state == kChecked ? kUnchecked : kChecked;
            break;
        case kRecompute: {
            int unchecked = 0;
            int others = 0;
            // Any child that is not unchecked counts toward "others", including mixed and kNoState
            // children. One unchecked and two checked children give kMixed, and an item with no
            // children becomes kUnchecked.
            for (int i = 0; i < item->childCount(); ++i) {
                (GetState(item->child(i)) == kUnchecked ? unchecked : others) += 1;
            }
            // Recompute sets only this item and returns; it neither pushes state down nor moves on
            // to its own parent.
            SetState(item, others == 0 ? kUnchecked : unchecked == 0 ? kChecked : kMixed);
            return;
        }
        default:
            return;
    }
    // An unchanged state stops the recursion here, so subtrees already in the target state are not
    // revisited.
    if (next == state) {
        return;
    }
    SetState(item, next);
    for (int i = 0; i < item->childCount(); ++i) {
        // Each child gets an explicit check or uncheck, which recurses through its own subtree and
        // recomputes this item from its children afterwards.
        SetCheck(item->child(i), next == kChecked ? kCheck : kUncheck);
    }
    if (item->parent() != nullptr) {
        SetCheck(item->parent(), kRecompute);
    }
}

QRect CTriStateTreeCtrl::StateImageRect(const QTreeWidgetItem* item) const {
    const QModelIndex index = indexFromItem(item, 0);
    if (!index.isValid()) {
        return {};
    }
    // The style option is filled the way the view fills it to paint the item, so the style reports
    // where it draws the icon.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    option.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
    option.icon = item->icon(0);
    option.text = item->text(0);
    option.decorationSize = iconSize();
    return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &option, this);
}

void CTriStateTreeCtrl::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QTreeWidgetItem* item = itemAt(event->position().toPoint());
        if (item != nullptr && GetState(item) != kNoState &&
            StateImageRect(item).contains(event->position().toPoint())) {
            SetCheck(item, kToggle);
            emit stateClicked(item);
        }
    }
    // The base handler still runs, so selection and expansion react to the click as they would to
    // any other.
    QTreeWidget::mousePressEvent(event);
}
