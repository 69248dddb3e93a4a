#pragma once
// A splitter of one row whose panes each host several views, one visible at a time. Views are
// registered once under a view id and afterwards only shown and hidden; the splitter owns them.

#include <QMap>
#include <QSplitter>
#include <QVector>

class QStackedWidget;

class CSplitterMultiWnd : public QSplitter {
    Q_OBJECT
public:
    CSplitterMultiWnd(int columns, QWidget* parent = nullptr);

    // Registers view in the pane at (row, column), hidden unless it is the pane's first view.
    void AddView(int row, int column, int viewId, QWidget* view);
    // Hides the pane's visible view and shows the view registered under viewId.
    void ShowView(int row, int column, int viewId);
    [[nodiscard]] QWidget* GetView(int viewId) const { return m_views.value(viewId); }
    // The id of the view visible in a column's pane, or -1.
    [[nodiscard]] int VisibleViewId(int column) const;
    // A column's ideal width and minimum, as the frame sets them once.
    void SetColumnInfo(int column, int idealWidth, int minimumWidth);

private:
    QVector<QStackedWidget*> m_panes;
    QMap<int, QWidget*> m_views;
};
