/*
 * Builds the three setting panels at fixed pixel places on the parent. Each make_ function creates
 * a 972x62 group box at x 1 and places labels, combo boxes, line edits and buttons inside it by
 * absolute geometry. It returns a struct of pointers to the controls the window reads and wires.
 * The groups stack at h + 189, h + 268 and h + 347, 79 pixels apart. Every widget is parented to
 * its group, which Qt deletes along with the parent.
 */
#include "app/panels.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/qt_ports.hpp"
#include "frames/frame_list.hpp"

namespace lumivex::app {

namespace {

// With kScrollBarHeight at 17, the text group's top is 17 + 189 = 206.
constexpr int h = kScrollBarHeight;

QGroupBox* group(QWidget* parent, const char* name, const QString& title, int y) {
    auto* g = new QGroupBox(title, parent);
    g->setObjectName(name);
    g->setGeometry(1, y, 972, 62);
    return g;
}

// The label is neither named nor returned; its parent owns it.
void label(QWidget* parent, const char* text, int x, int y, int w) {
    (new QLabel(text, parent))->setGeometry(x, y, w, 19);
}

// Items are added before the index is set. A selected value of -1 leaves nothing selected, as with
// the empty font combo.
QComboBox* combo(QWidget* parent, const char* name, int x, int y, int w, const QStringList& entries,
                 int selected) {
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setGeometry(x, y, w, 21);
    c->addItems(entries);
    c->setCurrentIndex(selected);
    return c;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, int x, int y, int w,
                    int hgt) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setGeometry(x, y, w, hgt);
    b->setFocusPolicy(Qt::StrongFocus);
    return b;
}

// Shared by the text and icon panels. The text panel starts at index 4 ("中间下方") and the icon panel
// at index 2 ("右侧上方").
const QStringList kPositions = {"左侧上方", "左侧下方", "右侧上方",
                                "右侧下方", "中间下方", "正中间"};

}  // namespace

TextPanel make_text_panel(QWidget* parent) {
    TextPanel p;
    p.group = group(parent, "panel_text", QString(), h + 189);
    p.enabled = new QCheckBox("加文字", p.group);
    p.enabled->setObjectName("ctl_36109");
    p.enabled->setGeometry(9, 0, 58, 17);
    label(p.group, "位置：", 12, 28, 37);
    p.position = combo(p.group, "ctl_36110", 49, 24, 80, kPositions, 4);
    label(p.group, "文字：", 141, 28, 36);
    p.text = new QLineEdit(p.group);
    p.text->setObjectName("ctl_36114");
    p.text->setGeometry(179, 24, 326, 20);
    // Typed text is capped at 63 characters.
    p.text->setMaxLength(63);
    label(p.group, "字体：", 517, 28, 36);
    p.font = combo(p.group, "ctl_36111", 554, 24, 88, {}, -1);
    label(p.group, "字号：", 656, 28, 36);
    p.size =
        combo(p.group, "ctl_36112", 693, 24, 48,
              {"12", "13", "14", "15", "16", "18", "20", "22", "24", "26", "28", "32", "48"}, 6);
    label(p.group, "颜色：", 756, 28, 36);
    QStringList colors;
    // Names come from frames::kColorTable in table order, so a combo index is also a table index.
    // panel_choices reads that index, with -1 raised to 0.
    for (const frames::ColorEntry& c : frames::kColorTable) colors << c.name;
    p.color = combo(p.group, "ctl_36113", 793, 24, 83, colors, frames::kDefaultColorIndex);
    p.sample = new QLabel("文字示例", p.group);
    p.sample->setObjectName("ctl_36115");
    p.sample->setGeometry(889, 24, 70, 21);
    p.sample->setAlignment(Qt::AlignCenter);
    // With auto-fill on, the label paints its palette's background, so a background colour set
    // through the palette is visible behind the sample text.
    p.sample->setAutoFillBackground(true);
    return p;
}

IconPanel make_icon_panel(QWidget* parent) {
    IconPanel p;
    p.group = group(parent, "panel_icon", QString(), h + 268);
    p.enabled = new QCheckBox("加图标", p.group);
    p.enabled->setObjectName("ctl_36116");
    p.enabled->setGeometry(9, 0, 58, 17);
    label(p.group, "位置：", 12, 28, 38);
    p.position = combo(p.group, "ctl_36117", 49, 24, 80, kPositions, 2);
    label(p.group, "图标：", 141, 28, 36);
    p.path = new QLineEdit(p.group);
    p.path->setObjectName("ctl_36118");
    p.path->setGeometry(179, 24, 656, 20);
    // Read-only: the user cannot type a path, so the path text is set only by code.
    p.path->setReadOnly(true);
    p.choose = button(p.group, "ctl_36119", "选择...", 847, 23, 77, 23);
    p.help = button(p.group, "ctl_36120", "?", 935, 23, 26, 23);
    return p;
}

OutputPanel make_output_panel(QWidget* parent, const std::vector<std::string>& sizes) {
    OutputPanel p;
    p.group = group(parent, "panel_output", "动态图输出设置", h + 347);
    label(p.group, "尺寸：", 12, 28, 38);
    QStringList size_texts;
    for (const std::string& s : sizes) size_texts << qs(s);
    // Index 0 is selected, so an empty sizes list leaves the combo empty.
    p.size = combo(p.group, "ctl_36121", 50, 24, 146, size_texts, 0);
    label(p.group, "循环播放：", 222, 28, 62);
    // Index 0 is "无限次" and index n reads as n times; index 3, for example, is "   3次".
    p.loop = combo(p.group, "ctl_36122", 284, 24, 69,
                   {"无限次", "   1次", "   2次", "   3次", "   4次", "   5次", "   6次", "   7次",
                    "   8次", "   9次"},
                   0);
    label(p.group, "颜色：", 378, 28, 38);
    // Index 3 ("256色") is preselected.
    p.colors = combo(p.group, "ctl_36123", 416, 24, 63,
                     {" 默认", "512色", "384色", "256色", "192色", "128色", " 96色", " 64色",
                      " 32色", " 16色", "  8色", "  4色", "  2色"},
                     3);
    p.colors_help = button(p.group, "ctl_36124", "?", 482, 24, 20, 20);
    label(p.group, "色彩均匀：", 526, 28, 62);
    p.uniformity = combo(
        p.group, "ctl_36125", 588, 24, 58,
        {"", "100%", " 90%", " 80%", " 70%", " 60%", " 50%", " 40%", " 30%", " 20%", " 10%"}, 0);
    p.uniformity_help = button(p.group, "ctl_36126", "?", 649, 24, 20, 20);
    label(p.group, "透明度仿色：", 693, 28, 73);
    p.dither = combo(p.group, "ctl_36127", 766, 24, 58,
                     {"  无", "100%", " 99%", " 98%", " 97%", " 96%", " 95%", " 93%", " 90%",
                      " 85%", " 80%", " 70%", " 60%", " 50%"},
                     0);
    // Starts disabled. While it is disabled, panel_choices sends dither index 0 whatever the combo
    // shows.
    p.dither->setEnabled(false);
    p.make_gif = button(p.group, "cmd_36128", "生成gif动态图", 847, 23, 114, 23);
    // The button starts disabled until the caller enables it.
    p.make_gif->setEnabled(false);
    return p;
}

// Only direct children of the group are changed: its labels, combos, edits and buttons, all except
// box. The check box keeps working, so the user can turn the panel back on.
void set_panel_controls_enabled(QGroupBox* group, QCheckBox* box, bool enabled) {
    for (QWidget* w : group->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (w != box) w->setEnabled(enabled);
}

}  // namespace lumivex::app
