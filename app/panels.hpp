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
    QCheckBox* enabled = nullptr;  // "加文字"
    QComboBox* position = nullptr;
    QLineEdit* text = nullptr;
    QComboBox* font = nullptr;
    QComboBox* size = nullptr;
    QComboBox* color = nullptr;
    QLabel* sample = nullptr;
};

struct IconPanel {
    QGroupBox* group = nullptr;
    QCheckBox* enabled = nullptr;  // "加图标"
    QComboBox* position = nullptr;
    QLineEdit* path = nullptr;
    QPushButton* choose = nullptr;
    QPushButton* help = nullptr;
};

struct OutputPanel {
    QGroupBox* group = nullptr;
    QComboBox* size = nullptr;
    QComboBox* loop = nullptr;
    QComboBox* colors = nullptr;
    QPushButton* colors_help = nullptr;
    QComboBox* uniformity = nullptr;
    QPushButton* uniformity_help = nullptr;
    QComboBox* dither = nullptr;
    QPushButton* make_gif = nullptr;
};

// The scroll bar height the layout's places count with.
constexpr int kScrollBarHeight = 17;

TextPanel make_text_panel(QWidget* parent);
IconPanel make_icon_panel(QWidget* parent);
OutputPanel make_output_panel(QWidget* parent, const std::vector<std::string>& sizes);

// Every control but the check box follows it.
void set_panel_controls_enabled(QGroupBox* group, QCheckBox* box, bool enabled);

}  // namespace lumivex::app
