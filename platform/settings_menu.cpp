/*
 * Builds the toolbar's settings drop-down from a snapshot of Settings and applies a chosen entry
 * back to them. settings_menu only reads the settings, while apply_settings_command changes both
 * the in-memory Settings and the store, then reports what the window still has to do: open a
 * dialog, show a warning or update the dither box. The command ids 35700..35721 are the only link
 * between the two functions, so an id given to an entry here must have a matching case in the
 * switch.
 */
#include "platform/settings_menu.hpp"

#include <algorithm>

#include "support/text.hpp"

namespace lumivex::platform {

namespace {

MenuEntry item(int id, const std::string& text, bool checked) {
    MenuEntry e;
    e.id = id;
    e.text = text;
    e.checked = checked;
    return e;
}

// The id stays 0 but the text is not empty, so separator() is false for a submenu.
MenuEntry submenu(const char* text, std::vector<MenuEntry> items) {
    MenuEntry e;
    e.text = text;
    e.items = std::move(items);
    return e;
}

}  // namespace

// Marks an on/off entry so its check box shows even while it is off.
MenuEntry toggle(MenuEntry e) {
    e.toggle = true;
    return e;
}

std::vector<MenuEntry> settings_menu(const Settings& s) {
    const int fill = s.gif_bg_fill_color;
    const float delay = s.gif_default_frame_delay;
    // Exact float comparisons: a delay of 0.2f checks "0.2秒", but 0.25f matches none of the three.
    std::vector<MenuEntry> delays = {item(35707, "0.1秒", delay == 0.1f),
                                     item(35708, "0.2秒", delay == 0.2f),
                                     item(35709, "0.3秒", delay == 0.3f)};
    // For an unmatched delay such as 0.25f, a checked extra entry "0.25秒" (id 35710) is added so
    // the current value is always visible.
    if (delay != 0.1f && delay != 0.2f && delay != 0.3f) {
        MenuEntry other;
        other.id = 35710;
        other.text = support::format_fixed(static_cast<double>(delay), 2) + "秒";
        other.checked = true;
        delays.push_back(other);
    }
    // An empty MenuEntry (id 0, no text) is a separator.
    delays.push_back(MenuEntry{});
    delays.push_back(item(35711, "其它...", false));

    const int name = s.gif_default_file_name;
    const int profile = s.h264_profile;
    const int close = s.click_close_button_status;
    // The size-limit entry is checked and shows its value only for a positive limit: 500 gives
    // "gif文件大小上限: 500 KB...", while 0 gives the plain text, unchecked.
    return {submenu("gif背景填充色",
                    {item(35705, "白色", fill == 1), item(35706, "黑色", fill == 2),
                     item(35703, "透明", fill == 0), item(35704, "透明 - 强制去重影", fill == 3)}),
            submenu("gif默认帧延迟", std::move(delays)),
            submenu("生成gif的默认文件名",
                    {item(35700, "空白", name == 0), item(35701, "当前时间", name == 1),
                     item(35702, "第一张图片的文件名", name == 2)}),
            toggle(item(35720, "生成更小的gif文件(透明优化)", s.gif_smaller_file == 1)),
            item(35721,
                 s.gif_max_size_kb > 0
                     ? "gif文件大小上限: " + std::to_string(s.gif_max_size_kb) + " KB..."
                     : std::string("gif文件大小上限..."),
                 s.gif_max_size_kb > 0),
            MenuEntry{},
            item(35719, "【加文字】边距设置", false),
            MenuEntry{},
            submenu("mp4视频画质级别", {item(35718, "High - 高级画质", profile == 2),
                                        item(35717, "Main - 主流画质", profile == 1),
                                        item(35716, "Baseline - 基本画质", profile == 0)}),
            MenuEntry{},
            submenu("制作完成后提示",
                    {item(35712, "gif制作完成后弹出提示框", s.gif_completed_alert == 1),
                     item(35713, "mp4制作完成后弹出提示框", s.mp4_completed_alert == 1)}),
            MenuEntry{},
            submenu("关闭窗口时", {item(35714, "退出程序", close == 0),
                                   item(35715, "窗口隐藏到系统托盘中", close == 1)})};
}

// handled starts true, and only the default case clears it for ids that are not in the drop-down.
SettingsCommand apply_settings_command(int id, Settings& s, RegistryStore& store) {
    SettingsCommand r;
    r.handled = true;
    // Sets the field first and then writes it, so memory and store hold the same value.
    auto write = [&](const char* name, int Settings::*field, int value) {
        s.*field = value;
        store.write_number(kSettingsKey, name, value);
    };
    // bg_color is derived from the fill mode, and the dither box is enabled only when it is
    // "none", that is, for fills 0 and 3.
    auto fill = [&](int value) {
        write("gif_bg_fill_color", &Settings::gif_bg_fill_color, value);
        s.bg_color = bg_color_for_fill(value);
        r.dither_changed = true;
        r.dither_enabled = s.bg_color == "none";
    };
    switch (id) {
        case 35700:
        case 35701:
        case 35702:
            // The id's offset is the stored value: 35701 gives 1 (local time).
            write("gif_default_file_name", &Settings::gif_default_file_name, id - 35700);
            break;
        case 35703:
            fill(0);
            break;
        case 35704:
            fill(3);
            r.warning =
                "当制作的gif动态图在显示时出现[重影]"
                "的情况下，才建议选择此项。\n\n除此之外，不建议选择此项。";
            break;
        case 35705:
            fill(1);
            break;
        case 35706:
            fill(2);
            break;
        case 35707:
            save_default_delay(store, s, "0.1");
            break;
        case 35708:
            save_default_delay(store, s, "0.2");
            break;
        case 35709:
            save_default_delay(store, s, "0.3");
            break;
        case 35710:  // shows the current value; choosing it changes nothing
            break;
        case 35711:
            r.ask_default_delay = true;
            break;
        case 35712:
            // Flips 1 to 0; any other stored value becomes 1.
            write("gif_completed_alert", &Settings::gif_completed_alert,
                  s.gif_completed_alert == 1 ? 0 : 1);
            break;
        case 35720:
            write("gif_smaller_file", &Settings::gif_smaller_file, s.gif_smaller_file == 1 ? 0 : 1);
            break;
        case 35713:
            write("mp4_completed_alert", &Settings::mp4_completed_alert,
                  s.mp4_completed_alert == 1 ? 0 : 1);
            break;
        case 35714:
        case 35715:
            // 35714 gives 0 (exit) and 35715 gives 1 (hide to the tray).
            write("click_close_button_status", &Settings::click_close_button_status, id - 35714);
            break;
        case 35716:
        case 35717:
        case 35718:
            // The menu lists High first, but the values run from the ids: 35716 gives 0 (Baseline)
            // and 35718 gives 2 (High).
            write("h264_profile", &Settings::h264_profile, id - 35716);
            break;
        case 35719:
            // Nothing is written here; the window opens the margins dialog, and its result is
            // saved elsewhere.
            r.open_margins = true;
            break;
        case 35721:
            r.ask_max_size = true;
            break;
        default:
            r.handled = false;
    }
    return r;
}

void save_gif_max_size(RegistryStore& store, Settings& s, int kb) {
    // A negative limit is stored as 0, which means no limit (-5 gives 0).
    s.gif_max_size_kb = std::max(0, kb);
    store.write_number(kSettingsKey, "gif_max_size_kb", s.gif_max_size_kb);
}

}  // namespace lumivex::platform
