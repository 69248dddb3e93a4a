/*
 * Builds one QStackedWidget per column inside a horizontal QSplitter and maps view ids to the
 * widgets added to those stacks, so showing a view is a setCurrentWidget on its column's stack.
 * The stretch column is the pane that absorbs size changes. This works through its stretch factor,
 * and SetColumnInfo also adjusts that pane's width to keep the total.
 */
#include "engine/ui/controls/splitter_multi_wnd.h"

#include <QStackedWidget>

CSplitterMultiWnd::CSplitterMultiWnd(int columns, QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    // Panes cannot be dragged down to nothing.
    setChildrenCollapsible(false);
    for (int column = 0; column < columns; ++column) {
        auto* pane = new QStackedWidget(this);
        addWidget(pane);
        m_panes.push_back(pane);
    }
    // The right pane takes what the window gains.
    SetStretchColumn(columns - 1);
}

void CSplitterMultiWnd::SetStretchColumn(int column) {
    Q_ASSERT(column >= 0 && column < m_panes.size());
    m_stretchColumn = column;
    for (int i = 0; i < m_panes.size(); ++i) {
        setStretchFactor(i, i == column ? 1 : 0);
    }
}

void CSplitterMultiWnd::SetColumnVisible(int column, bool visible) {
    Q_ASSERT(column >= 0 && column < m_panes.size());
    m_panes[column]->setVisible(visible);
}

bool CSplitterMultiWnd::IsColumnVisible(int column) const {
    // This uses isHidden rather than isVisible, so a column not hidden by SetColumnVisible counts
    // as visible even before the splitter is shown.
    return column >= 0 && column < m_panes.size() && !m_panes[column]->isHidden();
}

void CSplitterMultiWnd::AddView(int row, int column, int viewId, QWidget* view) {
    Q_ASSERT(row == 0 && column >= 0 && column < m_panes.size());
    m_panes[column]->addWidget(view);
    m_views.insert(viewId, view);
}

void CSplitterMultiWnd::ShowView(int row, int column, int viewId) {
    Q_ASSERT(row == 0 && column >= 0 && column < m_panes.size());
    // An id that was never registered yields nullptr from value(), so nothing changes and no
    // signal is sent.
    if (QWidget* view = m_views.value(viewId)) {
        m_panes[column]->setCurrentWidget(view);
        emit viewShown(column, viewId);
    }
}

int CSplitterMultiWnd::VisibleViewId(int column) const {
    if (column < 0 || column >= m_panes.size()) {
        return -1;
    }
    QWidget* visible = m_panes[column]->currentWidget();
    // The lookup is a linear search of the map in ascending id order.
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
    // sizes() has one entry per widget. When that count differs from the pane count no widths
    // change; only the minimum applies.
    if (widths.size() == m_panes.size()) {
        int total = 0;
        for (int width : widths) {
            total += width;
        }
        widths[column] = idealWidth;
        if (column != m_stretchColumn) {
            int others = 0;
            for (int i = 0; i < widths.size(); ++i) {
                others += i != m_stretchColumn ? widths[i] : 0;
            }
            // Example: sizes 100, 200, 300 with column 2 stretching. SetColumnInfo(0, 150, …)
            // gives a total of 600 and others 150 + 200 = 350, so the widths become 150, 200, 250.
            widths[m_stretchColumn] = qMax(total - others, idealWidth);
        }
        setSizes(widths);
    }
}
