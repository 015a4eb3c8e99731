#include "app/menus.hpp"

#include "app/qt_ports.hpp"

namespace lumivex::app {

namespace {

QAction* add(QMenu* menu, int id, const QString& text, const CommandFn& command) {
    QAction* a = menu->addAction(text);
    a->setObjectName(QString("cmd_%1").arg(id));
    QObject::connect(a, &QAction::triggered, menu, [command, id] { command(id); });
    return a;
}

const char* const kSetTexts[] = {"0.1秒", "0.2秒", "0.3秒", "0.4秒", "0.5秒",
                                 "1.0秒", "2.0秒", "3.0秒", "5.0秒"};
const char* const kAddTexts[] = {"0.01秒", "0.05秒", "0.10秒", "0.20秒",
                                 "0.30秒", "0.50秒", "1.00秒"};

// One delay menu per scope, so an entry always acts on the menu it is in.
QMenu* delay_menu(QMenu* parent, const char* name, const QString& title, frames::DelayScope scope,
                  const DelayFn& delay) {
    QMenu* m = parent->addMenu(title);
    m->setObjectName(name);
    const CommandFn command = [delay, scope](int id) { delay(id, scope); };
    for (int i = 0; i < 9; ++i) add(m, 35310 + i, kSetTexts[i], command);
    m->addSeparator();
    add(m, 35319, "其它...", command);
    m->addSeparator();
    QMenu* adjust = m->addMenu("调整");
    adjust->setObjectName(QString(name) + "_adjust");
    for (int i = 0; i < 7; ++i) add(adjust, 35321 + i, QString("+") + kAddTexts[i], command);
    adjust->addSeparator();
    for (int i = 0; i < 7; ++i) add(adjust, 35328 + i, QString("-") + kAddTexts[i], command);
    return m;
}

}  // namespace

ContextMenu make_context_menu(QWidget* parent, const CommandFn& command, const DelayFn& delay) {
    ContextMenu c;
    c.menu = new QMenu(parent);
    c.menu->setObjectName("context_menu");
    QMenu* m = c.menu;
    auto entry = [&](int id, const QString& text) { c.actions[id] = add(m, id, text, command); };
    entry(35210, "添加图片");
    entry(35231, "插入图片");
    m->addSeparator();
    entry(35211, "移除选中");
    entry(35212, "移除全部\tCtrl+D");
    m->addSeparator();
    c.selected_delay =
        delay_menu(m, "menu_selected_delay", "选中图片延迟", frames::DelayScope::Selected, delay);
    c.all_delay = delay_menu(m, "menu_all_delay", "全部图片延迟", frames::DelayScope::All, delay);
    m->addSeparator();
    c.transitions = m->addMenu("向后添加过渡动画");
    c.transitions->setObjectName("menu_transitions");
    for (int n = 1; n <= 9; ++n)
        c.actions[35214 + n] = add(c.transitions, 35214 + n, QString("加 %1 帧").arg(n), command);
    entry(35224, "删除所有过渡动画");
    m->addSeparator();
    c.transition_delay = delay_menu(m, "menu_transition_delay", "过渡图片延迟",
                                    frames::DelayScope::Transitions, delay);
    c.non_transition_delay = delay_menu(m, "menu_non_transition_delay", "非过渡图片延迟",
                                        frames::DelayScope::NonTransitions, delay);
    m->addSeparator();
    entry(35213, "移除图片1, 3, 5, 7, 9, ...");
    entry(35214, "移除图片2, 4, 6, 8, 10, ...");
    m->addSeparator();
    entry(35225, "文字全部排列到左侧上方 ↖");
    entry(35226, "文字全部排列到左侧下方 ↙");
    entry(35227, "文字全部排列到右侧上方 ↗");
    entry(35228, "文字全部排列到右侧下方 ↘");
    entry(35229, "文字全部排列到中间下方 ＿");
    m->addSeparator();
    entry(kCmdSaveProject, "保存工程...");
    entry(kCmdOpenProject, "打开工程...");
    return c;
}

LabelMenu make_label_menu(QWidget* parent, const DelayFn& delay) {
    LabelMenu l;
    l.menu = new QMenu(parent);
    l.menu->setObjectName("label_menu");
    const CommandFn command = [delay](int id) { delay(id, frames::DelayScope::Focused); };
    for (int i = 0; i < 9; ++i) add(l.menu, 35310 + i, kSetTexts[i], command);
    l.menu->addSeparator();
    add(l.menu, 35319, "其它...", command);
    l.menu->addSeparator();
    // Shows the clicked frame's delay; choosing it does nothing.
    l.current = l.menu->addAction(QString());
    l.current->setObjectName("cmd_35320");
    return l;
}

void fill_menu(QMenu* menu, const std::vector<platform::MenuEntry>& entries,
               const CommandFn& command) {
    for (const platform::MenuEntry& e : entries) {
        if (e.separator()) {
            menu->addSeparator();
        } else if (!e.items.empty()) {
            QMenu* sub = menu->addMenu(qs(e.text));
            fill_menu(sub, e.items, command);
        } else {
            QAction* a = add(menu, e.id, qs(e.text), command);
            a->setCheckable(e.checked || e.toggle);
            a->setChecked(e.checked);
        }
    }
}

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
