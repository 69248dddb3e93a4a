#pragma once
// A tab page whose controls are placed in the coordinates of the tab control that holds it, as the
// windows' layouts give them. The page's own origin (below the tab bar) depends on the style, so the
// controls are moved whenever the page is.

#include <QMoveEvent>
#include <QRect>
#include <QWidget>
#include <utility>
#include <vector>

class TabPage : public QWidget {
public:
    using QWidget::QWidget;

    // Makes widget a child of this page at rect, given relative to the tab control.
    template <typename W>
    W* place(W* widget, const QRect& rect) {
        widget->setParent(this);
        m_placed.emplace_back(widget, rect);
        widget->setGeometry(rect.translated(-pos()));
        return widget;
    }

protected:
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        for (const auto& [widget, rect] : m_placed) {
            widget->setGeometry(rect.translated(-pos()));
        }
    }

private:
    std::vector<std::pair<QWidget*, QRect>> m_placed;
};
