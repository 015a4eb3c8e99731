/*
 * Builds the window's Qt menus and ties every entry to a callback. Each action is named "cmd_<id>"
 * from its Command, and its triggered signal calls the CommandFn with that Command. A delay entry
 * instead calls the DelayFn with the id and the scope fixed when its menu was built.
 * make_context_menu and make_label_menu return handles to the actions and submenus the caller
 * keeps using, and fill_menu turns platform::MenuEntry lists into nested actions. find_action
 * finds any action again through the object name that add gives it; the menus are created with
 * parent widgets, which own them in Qt.
 */
#include "app/menus.hpp"

#include <initializer_list>
#include <utility>

#include "app/qt_ports.hpp"

namespace lumivex::app {

namespace {

// The object name lets find_action locate the action later. The lambda captures the callback and
// the Command by value, and the menu is the connection's context object, so the connection ends
// when the menu is destroyed.
QAction* add(QMenu* menu, Command c, const QString& text, const CommandFn& command) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString("cmd_%1").arg(id(c)));
    QObject::connect(a, &QAction::triggered, menu, [command, c] { command(c); });
    return a;
}

// The delay entries of a menu, each handing its id to `delay`.
QAction* add_delay(QMenu* menu, Command c, const QString& text, const DelayFn& delay,
                   frames::DelayScope scope) {
    // Adapts the delay callback to a CommandFn: the chosen Command is passed on as its int id,
    // together with the scope captured here, so the same Command ids serve every scope.
    return add(menu, c, text, [delay, scope](Command chosen) { delay(id(chosen), scope); });
}

// Indexed in step with the Commands in the loops below. Those loops read exactly 9 set texts and 7
// adjust texts, so changing an array's length means changing its loop bound too.
const char* const kSetTexts[] = {"0.1秒", "0.2秒", "0.3秒", "0.4秒", "0.5秒",
                                 "1.0秒", "2.0秒", "3.0秒", "5.0秒"};
const char* const kAddTexts[] = {"0.01秒", "0.05秒", "0.10秒", "0.20秒",
                                 "0.30秒", "0.50秒", "1.00秒"};

// One delay menu per scope, so an entry always acts on the menu it is in.
QMenu* delay_menu(QMenu* parent, const char* name, const QString& title, frames::DelayScope scope,
                  const DelayFn& delay) {
    QMenu* m = parent->addMenu(title);
    m->setObjectName(name);
    // Entry i pairs nth(Command::DelaySetFirst, i) with kSetTexts[i]; for example, i = 2 pairs
    // nth(Command::DelaySetFirst, 2) with "0.3秒".
    for (int i = 0; i < 9; ++i)
        add_delay(m, nth(Command::DelaySetFirst, i), kSetTexts[i], delay, scope);
    m->addSeparator();
    add_delay(m, Command::DelayOther, "其它...", delay, scope);
    m->addSeparator();
    QMenu* adjust = m->addMenu("调整");
    // Derived from the parent's name, for example "menu_all_delay_adjust", so each scope's adjust
    // submenu has its own object name.
    adjust->setObjectName(QString(name) + "_adjust");
    for (int i = 0; i < 7; ++i)
        add_delay(adjust, nth(Command::DelayAddFirst, i), QString("+") + kAddTexts[i], delay,
                  scope);
    adjust->addSeparator();
    // The subtract entries reuse kAddTexts with a "-" prefix but take their own Command range, so
    // "+0.05秒" and "-0.05秒" differ in the Command they send.
    for (int i = 0; i < 7; ++i)
        add_delay(adjust, nth(Command::DelaySubtractFirst, i), QString("-") + kAddTexts[i], delay,
                  scope);
    return m;
}

}  // namespace

// Every plain and transition and edit-frame action is recorded in actions by id, so the caller can
// retitle or enable it. Delay entries are not recorded there; only their four submenus are kept.
ContextMenu make_context_menu(QWidget* parent, const CommandFn& command, const DelayFn& delay) {
    ContextMenu c;
    c.menu = new QMenu(parent);
    c.menu->setObjectName("context_menu");
    QMenu* m = c.menu;
    // entry adds to the top-level menu and records the action. Submenu entries below call add
    // directly so they land in their submenu, and they are recorded the same way.
    auto entry = [&](Command k, const QString& text) {
        c.actions[id(k)] = add(m, k, text, command);
    };
    // Their texts name the step ("撤销 移除全部") when the menu opens.
    entry(Command::Undo, "撤销\tCtrl+Z");
    entry(Command::Redo, "重做\tCtrl+Shift+Z");
    m->addSeparator();
    entry(Command::MenuAddImages, "添加图片");
    entry(Command::InsertImages, "插入图片");
    m->addSeparator();
    entry(Command::RemoveSelected, "移除选中");
    entry(Command::RemoveAll, "移除全部\tCtrl+D");
    m->addSeparator();
    c.selected_delay =
        delay_menu(m, "menu_selected_delay", "选中图片延迟", frames::DelayScope::Selected, delay);
    c.all_delay = delay_menu(m, "menu_all_delay", "全部图片延迟", frames::DelayScope::All, delay);
    m->addSeparator();
    c.transitions = m->addMenu("向后添加过渡动画");
    c.transitions->setObjectName("menu_transitions");
    // n runs from 1 to 9 so the text shows the frame count while the Command offset is n - 1: n =
    // 3 gives nth(Command::AddTransitions1, 2) with "加 3 帧".
    for (int n = 1; n <= 9; ++n) {
        const Command k = nth(Command::AddTransitions1, n - 1);
        c.actions[id(k)] = add(c.transitions, k, QString("加 %1 帧").arg(n), command);
    }
    entry(Command::RemoveTransitions, "删除所有过渡动画");
    m->addSeparator();
    c.transition_delay = delay_menu(m, "menu_transition_delay", "过渡图片延迟",
                                    frames::DelayScope::Transitions, delay);
    c.non_transition_delay = delay_menu(m, "menu_non_transition_delay", "非过渡图片延迟",
                                        frames::DelayScope::NonTransitions, delay);
    m->addSeparator();
    entry(Command::RemoveOddFrames, "移除图片1, 3, 5, 7, 9, ...");
    entry(Command::RemoveEvenFrames, "移除图片2, 4, 6, 8, 10, ...");
    m->addSeparator();
    c.edit_frames = m->addMenu("编辑帧");
    c.edit_frames->setObjectName("menu_edit_frames");
    for (const auto& [k, text] : std::initializer_list<std::pair<Command, const char*>>{
             {Command::Reverse, "倒放"},
             {Command::Yoyo, "来回播放"},
             {Command::ChangeSpeed, "调整速度..."},
             {Command::DropDuplicates, "删除重复帧..."},
             {Command::Crop, "裁剪..."}})
        c.actions[id(k)] = add(c.edit_frames, k, text, command);
    m->addSeparator();
    entry(Command::TextTopLeft, "文字全部排列到左侧上方 ↖");
    entry(Command::TextBottomLeft, "文字全部排列到左侧下方 ↙");
    entry(Command::TextTopRight, "文字全部排列到右侧上方 ↗");
    entry(Command::TextBottomRight, "文字全部排列到右侧下方 ↘");
    entry(Command::TextBottomCentre, "文字全部排列到中间下方 ＿");
    m->addSeparator();
    entry(Command::CopyLastOutput, "复制最近生成的文件");
    m->addSeparator();
    entry(Command::SaveProject, "保存工程...");
    entry(Command::OpenProject, "打开工程...");
    return c;
}

// Every entry sends DelayScope::Focused. None of the delay actions is kept; only the DelayCurrent
// action is returned.
LabelMenu make_label_menu(QWidget* parent, const DelayFn& delay) {
    LabelMenu l;
    l.menu = new QMenu(parent);
    l.menu->setObjectName("label_menu");
    for (int i = 0; i < 9; ++i)
        add_delay(l.menu, nth(Command::DelaySetFirst, i), kSetTexts[i], delay,
                  frames::DelayScope::Focused);
    l.menu->addSeparator();
    add_delay(l.menu, Command::DelayOther, "其它...", delay, frames::DelayScope::Focused);
    l.menu->addSeparator();
    // Shows the clicked frame's delay; choosing it does nothing.
    l.current = l.menu->addAction(QString());
    // Named like the other actions so find_action can locate it by id(Command::DelayCurrent), but
    // it is never connected to a callback.
    l.current->setObjectName(QString("cmd_%1").arg(id(Command::DelayCurrent)));
    return l;
}

// Appends entries in order. An entry with items becomes a submenu titled with its text and filled
// recursively. A leaf's int id is cast to Command. A leaf is checkable when it is checked or is a
// toggle, so a toggle starts unchecked.
void fill_menu(QMenu* menu, const std::vector<platform::MenuEntry>& entries,
               const CommandFn& command) {
    for (const platform::MenuEntry& e : entries) {
        if (e.separator()) {
            menu->addSeparator();
        } else if (!e.items.empty()) {
            QMenu* sub = menu->addMenu(qs(e.text));
            fill_menu(sub, e.items, command);
        } else {
            QAction* a = add(menu, static_cast<Command>(e.id), qs(e.text), command);
            a->setCheckable(e.checked || e.toggle);
            a->setChecked(e.checked);
        }
    }
}

// Depth-first search in action order: each submenu is searched before the next sibling action, and
// the first match wins. Submenu actions from addMenu carry no "cmd_" name, so they are only
// descended into. Returns nullptr when no action matches.
QAction* find_action(QMenu* menu, int id) {
    const QString name = QString("cmd_%1").arg(id);
    for (QAction* a : menu->actions()) {
        if (a->objectName() == name) return a;
        if (a->menu())
            if (QAction* found = find_action(a->menu(), id)) return found;
    }
    return nullptr;
}

}  // namespace lumivex::app
