// The menus of the main window: the thumbnails' context menu with its four
// delay submenus, the label-click delay menu, the settings drop-down (built
// from the core's model each time it opens) and the tray menu. Every entry is
// an action named cmd_<id>.
#pragma once

#include <QHash>
#include <QMenu>
#include <functional>
#include <vector>

#include "app/commands.hpp"
#include "frames/frame_list.hpp"
#include "platform/settings_menu.hpp"

namespace lumivex::app {

using CommandFn = std::function<void(Command command)>;
// The delay entries go by the ids the core's delay rules read.
using DelayFn = std::function<void(int id, frames::DelayScope scope)>;

struct ContextMenu {
    QMenu* menu = nullptr;
    QHash<int, QAction*> actions;           // by id(Command)
    QMenu* selected_delay = nullptr;        // "选中图片延迟"
    QMenu* all_delay = nullptr;             // "全部图片延迟"
    QMenu* transitions = nullptr;           // "向后添加过渡动画"
    QMenu* transition_delay = nullptr;      // "过渡图片延迟"
    QMenu* non_transition_delay = nullptr;  // "非过渡图片延迟"
    QMenu* edit_frames = nullptr;           // "编辑帧"
};

// Beyond the delay menus, the context menu ends with the project entries.
constexpr int kCmdSaveProject = id(Command::SaveProject);
constexpr int kCmdOpenProject = id(Command::OpenProject);

ContextMenu make_context_menu(QWidget* parent, const CommandFn& command, const DelayFn& delay);

// The label-click menu: the set entries, "其它..." and the clicked frame's delay.
struct LabelMenu {
    QMenu* menu = nullptr;
    QAction* current = nullptr;  // Command::DelayCurrent
};
LabelMenu make_label_menu(QWidget* parent, const DelayFn& delay);

// Replaces the menu's entries by the model's.
void fill_menu(QMenu* menu, const std::vector<platform::MenuEntry>& entries,
               const CommandFn& command);

// A menu's action of that id, searched through its submenus.
QAction* find_action(QMenu* menu, int id);

}  // namespace lumivex::app
