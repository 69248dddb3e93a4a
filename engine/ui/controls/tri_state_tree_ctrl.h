#pragma once
// A tree whose items carry a check state shown as a state image left of the text: 1 unchecked,
// 2 checked, 3 mixed (0 = no image). Checking or unchecking an item does the same to its whole
// subtree and recomputes its parent; a parent is checked when all its children are, unchecked when
// none is, mixed otherwise. A left press on the state image toggles the item. The images are the
// shared check-box state images of UiResources.

#include <QTreeWidget>

class CTriStateTreeCtrl : public QTreeWidget {
    Q_OBJECT
public:
    enum State : int { kNoState = 0, kUnchecked = 1, kChecked = 2, kMixed = 3 };
    enum Action : int { kCheck = 0, kUncheck = 1, kToggle = 2, kRecompute = 3 };

    explicit CTriStateTreeCtrl(QWidget* parent = nullptr);

    void SetCheck(QTreeWidgetItem* item, int action);
    [[nodiscard]] static bool IsChecked(const QTreeWidgetItem* item) { return GetState(item) == kChecked; }
    [[nodiscard]] static int GetState(const QTreeWidgetItem* item);
    // Sets an item's state image without any propagation (building the tree).
    static void SetState(QTreeWidgetItem* item, int state);

    // The rectangle of an item's state image, in viewport coordinates.
    [[nodiscard]] QRect StateImageRect(const QTreeWidgetItem* item) const;

signals:
    // The user toggled an item by clicking its state image.
    void stateClicked(QTreeWidgetItem* item);

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
