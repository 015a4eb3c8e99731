// Decisions of the main window that depend only on the frame list or on what
// the user typed: which context-menu entries are enabled, and the checks of the
// custom size and frame delay dialogs. The window shows the result and
// forwards the commands; the rules live here so they are tested without it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "frames/frame_list.hpp"

namespace lumivex::frames {

// The context menu's enabled entries, for a list of n frames with s selected.
struct ContextMenuState {
    bool insert_images = false;         // "插入图片"
    bool remove_selected = false;       // "移除选中"
    bool remove_all = false;            // "移除全部"
    bool selected_delay = false;        // "选中图片延迟"
    bool all_delay = false;             // "全部图片延迟"
    bool transition_delay = false;      // "过渡图片延迟"
    bool non_transition_delay = false;  // "非过渡图片延迟"
    bool add_transitions = false;       // "向后添加过渡动画"
    bool remove_transitions = false;    // "删除所有过渡动画"
    bool remove_odd_even = false;       // "移除图片1, 3, 5, ..." and "移除图片2, 4, 6, ..."
    bool arrangement = false;           // the five text arrangement entries
};
ContextMenuState context_menu_state(const FrameList& list, bool text_checked);

// The custom output size dialog's OK: width 16..1920 and height 16..1080, the
// empty boxes first. `focus_height` tells which box the message is about.
struct SizeCheck {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::string message;
    bool focus_height = false;
};
SizeCheck check_custom_size(std::string_view width_text, std::string_view height_text);

// With the aspect locked to a reference size: the other box's value for what
// was typed into one (rounded half up past .5, never 0).
int locked_other_side(int reference_width, int reference_height, int typed, bool typed_width);

// The frame delay dialog's OK: a number from 0 to 60 seconds.
struct DelayCheck {
    bool ok = false;
    double value = 0;
    std::string message;
};
DelayCheck check_frame_delay(std::string_view text);

// The delay entries of the delay menus: set (0.1 ... 5 s) or add (+0.01 ... -1 s).
struct DelayCommand {
    bool add = false;
    double value = 0;
};
// Nothing for ids outside the delay entries (35319 "其它..." and 35320 included).
std::optional<DelayCommand> delay_command(int id);

// Where the "文字" badge of a thumbnail goes: (x, y) is the item's top left in
// the view, `icon_right` the right edge of its icon in the view and
// `icon_bottom` the bottom of the icon measured from the item's top.
struct BadgePlace {
    int left = 0;
    int top = 0;
};
constexpr int kBadgeWidth = 28;
constexpr int kBadgeHeight = 16;
BadgePlace badge_place(int position, int x, int y, int icon_right, int icon_bottom);
// A thumbnail carries the badge while "加文字" is checked and its frame has a
// text that is on and not blank.
bool shows_text_badge(const FrameItem& item, bool text_checked);

}  // namespace lumivex::frames
