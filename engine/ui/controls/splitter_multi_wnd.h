#pragma once
// A splitter of one row whose panes each host several views, one visible at a time. Views are
// registered once under a view id and afterwards only shown and hidden; the splitter owns them. One
// column (the last, unless told otherwise) takes what the window gains; a column may be hidden whole.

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
    // A column's ideal width and minimum, as the frame sets them once; the stretching column gives or
    // takes the difference.
    void SetColumnInfo(int column, int idealWidth, int minimumWidth);
    // The column that takes what the window gains.
    void SetStretchColumn(int column);
    void SetColumnVisible(int column, bool visible);
    [[nodiscard]] bool IsColumnVisible(int column) const;

signals:
    // ShowView made viewId the visible view of its column.
    void viewShown(int column, int viewId);

private:
    QVector<QStackedWidget*> m_panes;
    QMap<int, QWidget*> m_views;
    int m_stretchColumn = 0;
};
