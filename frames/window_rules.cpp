/*
 * Pure functions that turn a frame list or typed text into what the window shows: menu entry
 * states from one pass over the frames, range checks that stop at the first failing box, the
 * aspect-locked other side, delay menu ids mapped to set or add commands, and badge placement.
 * They share no state, so they can be called in any order.
 */
#include "frames/window_rules.hpp"

#include <cmath>
#include <cstdlib>

#include "support/text.hpp"

namespace lumivex::frames {

ContextMenuState context_menu_state(const FrameList& list, bool text_checked) {
    ContextMenuState m;
    const int n = list.size();
    int selected = 0;
    bool any_transition = false;
    // One pass counts the selected entries and notes whether any frame is a transition; the index
    // argument is not needed.
    list.for_each([&](int, const FrameEntry& e) {
        selected += e.selected ? 1 : 0;
        any_transition = any_transition || e.item->is_transition;
    });
    m.transition_delay = m.non_transition_delay = m.remove_transitions = any_transition;
    // Odd/even removal needs at least four frames. With an empty list every field keeps its false
    // default.
    m.remove_odd_even = n >= 4;
    m.all_delay = n > 0;
    if (n > 0) {
        m.insert_images = selected >= 1;
        m.remove_all = true;
        m.arrangement = text_checked;
        m.remove_selected = m.selected_delay = selected > 0;
        // Adding transitions needs both a selection and more than one frame, so a single selected
        // frame leaves it off.
        m.add_transitions = selected > 0 && n != 1;
    }
    return m;
}

SizeCheck check_custom_size(std::string_view width_text, std::string_view height_text) {
    SizeCheck c;
    if (width_text.empty()) {
        c.message = "请输入宽度";
        return c;
    }
    if (height_text.empty()) {
        c.message = "请输入高度";
        c.focus_height = true;
        return c;
    }
    // atoi, as the boxes hold digits only.
    c.width = std::atoi(std::string(width_text).c_str());
    c.height = std::atoi(std::string(height_text).c_str());
    // Width is checked first, so when both are out of range the message is about width and
    // focus_height stays false.
    if (c.width < 16 || c.width > 1920) {
        c.message = "宽度必须在 16 - 1920 之间";
        return c;
    }
    if (c.height < 16 || c.height > 1080) {
        c.message = "高度必须在 16 - 1080 之间";
        c.focus_height = true;
        return c;
    }
    c.ok = true;
    return c;
}

int locked_other_side(int reference_width, int reference_height, int typed, bool typed_width) {
    if (reference_width <= 0 || reference_height <= 0) return typed;
    const double ratio = static_cast<double>(reference_width) / reference_height;
    // Example: reference 640x480 gives ratio 1.333; typed width 100 gives 75.0, so 75; typed
    // height 100 gives 133.33, so 133.
    const double exact = typed_width ? typed / ratio : typed * ratio;
    double whole = std::floor(exact);
    // Only a fraction above .5 rounds up: an exact 2.5 stays 2.
    if (exact - whole > 0.5) whole += 1;
    const int result = static_cast<int>(whole);
    // A tiny result is lifted to 1: reference 1000x10 with typed width 1 gives 0.01, then 0, then
    // 1.
    return result == 0 ? 1 : result;
}

DelayCheck check_frame_delay(std::string_view text) {
    DelayCheck c;
    const std::string_view t = support::trim(text);
    if (t.empty()) {
        c.message = "请输入延迟，单位：秒";
        return c;
    }
    const std::optional<float> v = support::is_number(t) ? support::scan_float(t) : std::nullopt;
    // The negated range test also refuses NaN, which fails both comparisons.
    if (!v || !(*v >= 0.0f && *v <= 60.0f)) {
        c.message = "要求 0.00 和 60.00 之间的数";
        return c;
    }
    c.ok = true;
    c.value = static_cast<double>(*v);
    return c;
}

std::optional<DelayCommand> delay_command(int id) {
    static const double kSet[] = {0.1, 0.2, 0.3, 0.4, 0.5, 1, 2, 3, 5};
    static const double kAdd[] = {0.01, 0.05, 0.1, 0.2, 0.3, 0.5, 1};
    // Example: 35314 sets 0.5 s, 35323 adds 0.1 s and 35330 subtracts 0.1 s.
    if (id >= 35310 && id <= 35318) return DelayCommand{false, kSet[id - 35310]};
    if (id >= 35321 && id <= 35327) return DelayCommand{true, kAdd[id - 35321]};
    if (id >= 35328 && id <= 35334) return DelayCommand{true, -kAdd[id - 35328]};
    return std::nullopt;
}

BadgePlace badge_place(int position, int x, int y, int icon_right, int icon_bottom) {
    switch (position) {
        case 0:
            return {x + 7, y + 8};
        case 1:
            return {x + 7, y + icon_bottom - 29};
        case 2:
            return {icon_right - 39, y + 8};
        case 3:
            return {icon_right - 39, y + icon_bottom - 28};
        case 5:
            // Position 5 centres the badge; its 28 and 16 match kBadgeWidth and kBadgeHeight. With
            // x=0, y=0, icon_right=100 and icon_bottom=80 it lands at (36, 32). Position 4 and any
            // other value fall to the default, bottom centre.
            return {(icon_right + x - 28) / 2, (y + icon_bottom - 16) / 2};
        default:
            return {(icon_right + x - 28) / 2, y + icon_bottom - 28};
    }
}

bool shows_text_badge(const FrameItem& item, bool text_checked) {
    // A text of only spaces counts as blank and shows no badge.
    return text_checked && item.text->enabled && !support::trim(item.text->text).empty();
}

}  // namespace lumivex::frames
