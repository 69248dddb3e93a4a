#pragma once
// The main window of the recovery program: toolbar, status bar, the two-pane splitter of views and
// the command table that routes every menu item, toolbar button and shortcut to its handler.

#include <QMainWindow>

class CMainFrame : public QMainWindow {
    Q_OBJECT
public:
    explicit CMainFrame(QWidget* parent = nullptr);
    ~CMainFrame() override;
};
