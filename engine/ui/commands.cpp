/*
 * Builds one QAction per command from a fixed table, with its menu text, shortcut and icon, and
 * with status-bar and tooltip texts from the string table. Every trigger is passed on as
 * commandTriggered with the command's id. Context menus are built on demand from fixed item lists,
 * and each item forwards to the action of the same command, copying its enabled state when the
 * menu is built.
 */
#include "engine/ui/commands.h"

#include <QAction>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

#include "engine/device/string_table.h"

namespace {

// Entries without menuText still get an action, so their shortcuts and commandTriggered still
// work.
struct CommandSpec {
    int id;
    const char* menuText;  // the main menu's text; nullptr for commands without a menu item
    QKeySequence shortcut;
    const char* icon;  // resource path of the toolbar image, or nullptr
};

// Each id appears once: m_actions is keyed by id, and a repeated id would replace the earlier
// action in the map.
const CommandSpec kCommands[] = {
    {kCmdViewBinary, "通过二进制查看", {}, nullptr},
    {kCmdPreview, "通过图片来查看", {}, ":/icons/preview.png"},
    {kCmdRecover, "恢复此文件...", {}, ":/icons/recover.png"},
    {kCmdSearch, "搜索文件(&S)...", QKeySequence(Qt::Key_F3), ":/icons/search.png"},
    {kCmdOpenImage, "打开磁盘映像...", {}, nullptr},
    {kCmdExit, "退出Zantro(&X)", {}, nullptr},
    {kCmdToggleToolbar, "显隐工具栏(&T)", {}, nullptr},
    {kCmdToggleStatusBar, "显隐状态栏(&S)", {}, nullptr},
    {kCmdPreviewPane, "预览窗格", {}, nullptr},
    {kCmdThumbnails, "缩略图", {}, nullptr},
    {kCmdListView, "列表", {}, nullptr},
    {kCmdRefresh, "刷新(&R)", QKeySequence(Qt::Key_F5), nullptr},
    {kCmdBack, "后退", QKeySequence(Qt::Key_Backspace), ":/icons/back.png"},
    {kCmdForward, "前进", {}, ":/icons/forward.png"},
    {kCmdUp, "向上", {}, ":/icons/up.png"},
    {kCmdGoToFolder, "转到上级文件夹", {}, nullptr},
    {kCmdWizard, "Zantro扫描向导...", {}, ":/icons/wizard.png"},
    {kCmdSettings, "设置(&O)...", {}, nullptr},
    {kCmdHelp, "使用帮助(&H)", QKeySequence(Qt::Key_F1), nullptr},
    {kCmdAbout, "关于 Zantro", {}, nullptr},
    {kCmdPhysicalScan, nullptr, {}, nullptr},
    {kCmdLogging, nullptr, QKeySequence(Qt::SHIFT | Qt::Key_L), nullptr},
    {kCmdSelectAll, nullptr, QKeySequence(Qt::CTRL | Qt::Key_A), nullptr},
    {kCmdCloseSearch, nullptr, {}, nullptr},
    {kCmdProperties, nullptr, {}, nullptr},
    {kCmdNextPane, nullptr, QKeySequence(Qt::Key_F6), nullptr},
    {kCmdPrevPane, nullptr, QKeySequence(Qt::SHIFT | Qt::Key_F6), nullptr},
};

struct PopupItem {
    const char* text;
    int id;
};

// The eleven popups of the context-menu resource.
const QList<PopupItem> kPopups[kPopupCount] = {
    {{"转到包含文件夹", kCmdGoToFolder},
     {"作为二进制查看", kCmdViewBinary},
     {"作为图片查看", kCmdPreview},
     {"恢复此文件...", kCmdRecover},
     {"属性...", kCmdProperties}},
    {{"从这里搜索...", kCmdSearch},
     {"作为二进制查看", kCmdViewBinary},
     {"作为图片查看", kCmdPreview},
     {"恢复此文件...", kCmdRecover},
     {"属性...", kCmdProperties}},
    {{"从这里搜索...", kCmdSearch}, {"恢复已选择全部文件...", kCmdRecover}, {"属性...", kCmdProperties}},
    {{"从这里搜索...", kCmdSearch}, {"属性...", kCmdProperties}},
    {{"属性...", kCmdProperties}},
    {{"转到包含文件夹", kCmdGoToFolder}, {"恢复已选择全部文件...", kCmdRecover}, {"属性...", kCmdProperties}},
    {{"转到包含文件夹", kCmdGoToFolder}, {"属性...", kCmdProperties}},
    {{"基本扫描", kCmdRefresh}, {"物理扫描", kCmdPhysicalScan}},
    {{"从这里搜索...", kCmdSearch}, {"恢复此文件...", kCmdRecover}},
    {{"彻底物理扫描", kCmdRefresh}},
    {{"关闭", kCmdCloseSearch}},
};

}  // namespace

CommandTable::CommandTable(QWidget* parent) : QObject(parent) {
    for (const CommandSpec& spec : kCommands) {
        auto* action = new QAction(parent);
        action->setText(spec.menuText != nullptr ? QString::fromUtf8(spec.menuText) : QString());
        // The string under the command's id holds the status-bar prompt, a line break, the tooltip.
        const QString prompt = QString::fromStdString(LoadString(static_cast<unsigned>(spec.id)));
        // Example: "Find files\nFind" gives the status tip "Find files" and the tooltip "Find". A
        // string without a line break is all status tip, with an empty tooltip.
        const qsizetype newline = prompt.indexOf(QLatin1Char('\n'));
        action->setStatusTip(newline < 0 ? prompt : prompt.left(newline));
        action->setToolTip(newline < 0 ? QString() : prompt.mid(newline + 1));
        if (!spec.shortcut.isEmpty()) {
            action->setShortcut(spec.shortcut);
            // WindowShortcut makes the key work anywhere in the parent's window, not only while
            // the parent has focus.
            action->setShortcutContext(Qt::WindowShortcut);
        }
        if (spec.icon != nullptr) {
            action->setIcon(QIcon(QString::fromLatin1(spec.icon)));
        }
        parent->addAction(action);  // shortcuts work without a visible menu item
        const int id = spec.id;
        // The id is captured by value, so each action reports its own command.
        connect(action, &QAction::triggered, this, [this, id] { emit commandTriggered(id); });
        m_actions.insert(id, action);
    }
    // "属性..." has no handler anywhere.
    m_actions.value(kCmdProperties)->setEnabled(false);
}

// Each call makes a new menu that deletes itself when closed. An index outside 0 to kPopupCount -
// 1 gives an empty menu.
QMenu* CommandTable::popup(int index, QWidget* parent) const {
    auto* menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (index < 0 || index >= kPopupCount) {
        return menu;
    }
    for (const PopupItem& item : kPopups[index]) {
        // Every id used in kPopups also appears in kCommands, so command is found for each item.
        QAction* command = m_actions.value(item.id);
        QAction* entry = menu->addAction(QString::fromUtf8(item.text));
        // The enabled state is copied only when the menu is built. The item keeps its own popup
        // text, and triggering it triggers the command's action, which emits commandTriggered.
        entry->setEnabled(command->isEnabled());
        connect(entry, &QAction::triggered, command, &QAction::trigger);
    }
    return menu;
}
