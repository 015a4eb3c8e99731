// The three panels under the thumbnails: text, icon and output settings, at
// the fixed places of the window.
#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumivex::app {

struct TextPanel {
    QGroupBox* group = nullptr;
    QCheckBox* enabled = nullptr;   // 36109 "加文字"
    QComboBox* position = nullptr;  // 36110
    QLineEdit* text = nullptr;      // 36114
    QComboBox* font = nullptr;      // 36111
    QComboBox* size = nullptr;      // 36112
    QComboBox* color = nullptr;     // 36113
    QLabel* sample = nullptr;       // 36115
};

struct IconPanel {
    QGroupBox* group = nullptr;
    QCheckBox* enabled = nullptr;   // 36116 "加图标"
    QComboBox* position = nullptr;  // 36117
    QLineEdit* path = nullptr;      // 36118
    QPushButton* choose = nullptr;  // 36119
    QPushButton* help = nullptr;    // 36120
};

struct OutputPanel {
    QGroupBox* group = nullptr;
    QComboBox* size = nullptr;               // 36121
    QComboBox* loop = nullptr;               // 36122
    QComboBox* colors = nullptr;             // 36123
    QPushButton* colors_help = nullptr;      // 36124
    QComboBox* uniformity = nullptr;         // 36125
    QPushButton* uniformity_help = nullptr;  // 36126
    QComboBox* dither = nullptr;             // 36127
    QPushButton* make_gif = nullptr;         // 36128
};

// The scroll bar height the layout's places count with.
constexpr int kScrollBarHeight = 17;

TextPanel make_text_panel(QWidget* parent);
IconPanel make_icon_panel(QWidget* parent);
OutputPanel make_output_panel(QWidget* parent, const std::vector<std::string>& sizes);

// Every control but the check box follows it.
void set_panel_controls_enabled(QGroupBox* group, QCheckBox* box, bool enabled);

}  // namespace lumivex::app
