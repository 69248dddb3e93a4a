#pragma once
// A tab page whose controls are placed in the coordinates of the tab control that holds it, as the
// windows' layouts give them. Where the page itself lies (below the tab bar) depends on the style, so
// the controls are placed again whenever the page is laid out.

#include <QRect>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTabWidget>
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
        widget->setGeometry(rect.translated(-originInTabs()));
        return widget;
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeAll();
    }
    void showEvent(QShowEvent* event) override {
        QWidget::showEvent(event);
        placeAll();
    }

private:
    [[nodiscard]] QPoint originInTabs() const {
        for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
            if (qobject_cast<QTabWidget*>(ancestor) != nullptr) {
                return mapTo(ancestor, QPoint(0, 0));
            }
        }
        return {};
    }
    void placeAll() {
        const QPoint origin = originInTabs();
        for (const auto& [widget, rect] : m_placed) {
            widget->setGeometry(rect.translated(-origin));
        }
    }

    std::vector<std::pair<QWidget*, QRect>> m_placed;
};
