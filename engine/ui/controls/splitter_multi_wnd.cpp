#include "engine/ui/controls/splitter_multi_wnd.h"

#include <QStackedWidget>

CSplitterMultiWnd::CSplitterMultiWnd(int columns, QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
    for (int column = 0; column < columns; ++column) {
        auto* pane = new QStackedWidget(this);
        addWidget(pane);
        m_panes.push_back(pane);
    }
    // The right pane takes what the window gains.
    setStretchFactor(columns - 1, 1);
}

void CSplitterMultiWnd::AddView(int row, int column, int viewId, QWidget* view) {
    Q_ASSERT(row == 0 && column >= 0 && column < m_panes.size());
    m_panes[column]->addWidget(view);
    m_views.insert(viewId, view);
}

void CSplitterMultiWnd::ShowView(int row, int column, int viewId) {
    Q_ASSERT(row == 0 && column >= 0 && column < m_panes.size());
    if (QWidget* view = m_views.value(viewId)) {
        m_panes[column]->setCurrentWidget(view);
    }
}

int CSplitterMultiWnd::VisibleViewId(int column) const {
    if (column < 0 || column >= m_panes.size()) {
        return -1;
    }
    QWidget* visible = m_panes[column]->currentWidget();
    for (auto it = m_views.begin(); it != m_views.end(); ++it) {
        if (it.value() == visible) {
            return it.key();
        }
    }
    return -1;
}

void CSplitterMultiWnd::SetColumnInfo(int column, int idealWidth, int minimumWidth) {
    Q_ASSERT(column >= 0 && column < m_panes.size());
    m_panes[column]->setMinimumWidth(minimumWidth);
    QList<int> widths = sizes();
    if (widths.size() == m_panes.size()) {
        int total = 0;
        for (int width : widths) {
            total += width;
        }
        widths[column] = idealWidth;
        if (m_panes.size() == 2) {
            widths[1 - column] = qMax(total - idealWidth, idealWidth);
        }
        setSizes(widths);
    }
}
