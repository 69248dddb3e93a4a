#pragma once
// The command table of the recovery program: every user action is a numbered command whose one
// QAction (texts, shortcut, icon) is made here and reused by the menus, the toolbar and the context
// menus. Status-bar prompts and tooltips come from the string table under the command's id.

#include <QList>
#include <QMap>
#include <QObject>

class QAction;
class QMenu;
class QWidget;

enum CommandId : int {
    kCmdViewBinary = 142,
    kCmdPreview = 32933,
    kCmdRecover = 138,
    kCmdSearch = 141,
    kCmdExit = 57665,
    kCmdToggleToolbar = 59392,
    kCmdToggleStatusBar = 59393,
    kCmdRefresh = 191,
    kCmdBack = 193,
    kCmdForward = 194,
    kCmdUp = 32772,
    kCmdGoToFolder = 184,
    kCmdWizard = 32938,
    kCmdSettings = 175,
    kCmdHelp = 57667,
    kCmdAbout = 57664,
    kCmdPhysicalScan = 32936,
    kCmdLogging = 32927,
    kCmdSelectAll = 32929,
    kCmdCloseSearch = 32941,
    kCmdProperties = 187,
    kCmdNextPane = 57680,
    kCmdPrevPane = 57681,
    kCmdOpenImage = 32990,    // 文件 → "打开磁盘映像...": attach a disk or volume image
    kCmdPreviewPane = 32991,  // 查看 → "预览窗格": the preview beside the file list (checked: shown)
    kCmdThumbnails = 32992,   // 查看 → "缩略图": a folder's files as a grid of thumbnails
    kCmdListView = 32993,     // 查看 → "列表": a folder's files as the list
};

// The popups of the context-menu resource, by index.
enum PopupIndex : int {
    kPopupSearchOne = 0,
    kPopupFileOne = 1,
    kPopupFileMany = 2,
    kPopupFileNone = 3,
    kPopupUnused = 4,
    kPopupSearchMany = 5,
    kPopupSearchNone = 6,
    kPopupVolume = 7,
    kPopupFolder = 8,
    kPopupDisk = 9,
    kPopupSearchNode = 10,
    kPopupCount = 11,
};

class CommandTable : public QObject {
    Q_OBJECT
public:
    // Makes one action per command, owned by parent (the main frame), with its shortcut active
    // anywhere in that window.
    explicit CommandTable(QWidget* parent);

    [[nodiscard]] QAction* action(int id) const { return m_actions.value(id); }
    [[nodiscard]] QList<int> ids() const { return m_actions.keys(); }

    // A context menu of the resource: its own item texts, each item triggering the command's action
    // and enabled as that action is at the moment the menu is built.
    [[nodiscard]] QMenu* popup(int index, QWidget* parent) const;

signals:
    // A command was chosen (menu, toolbar, shortcut or context menu).
    void commandTriggered(int id);

private:
    QMap<int, QAction*> m_actions;
};
