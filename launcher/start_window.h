#pragma once
// The launcher's main window: banner, feature list, news pane, support button and the four picture
// buttons that start the recovery program or open the disk-analysis, file-search and help windows
// (the help window is the recovery program's own, over the same installed pages). The tool windows
// open modally over it and are made anew at each opening; closing it ends the launcher.

#include <QWidget>

class BrowserPane;
class ToolWindow;

class StartWindow : public QWidget {
    Q_OBJECT
public:
    explicit StartWindow(QWidget* parent = nullptr);

    [[nodiscard]] BrowserPane* newsPane() const { return m_newsPane; }

private:
    void handOff();
    // Runs a tool window modally; when it hands off to the engine, the launcher closes too.
    void runTool(ToolWindow& tool);

    BrowserPane* m_newsPane = nullptr;
};
