#include "platform/settings_menu.hpp"

#include "support/text.hpp"

namespace lumivex::platform {

namespace {

MenuEntry item(int id, const char* text, bool checked) {
    MenuEntry e;
    e.id = id;
    e.text = text;
    e.checked = checked;
    return e;
}

MenuEntry submenu(const char* text, std::vector<MenuEntry> items) {
    MenuEntry e;
    e.text = text;
    e.items = std::move(items);
    return e;
}

}  // namespace

std::vector<MenuEntry> settings_menu(const Settings& s) {
    const int fill = s.gif_bg_fill_color;
    const float delay = s.gif_default_frame_delay;
    std::vector<MenuEntry> delays = {item(35707, "0.1秒", delay == 0.1f),
                                     item(35708, "0.2秒", delay == 0.2f),
                                     item(35709, "0.3秒", delay == 0.3f)};
    if (delay != 0.1f && delay != 0.2f && delay != 0.3f) {
        MenuEntry other;
        other.id = 35710;
        other.text = support::format_fixed(static_cast<double>(delay), 2) + "秒";
        other.checked = true;
        delays.push_back(other);
    }
    delays.push_back(MenuEntry{});
    delays.push_back(item(35711, "其它...", false));

    const int name = s.gif_default_file_name;
    const int profile = s.h264_profile;
    const int close = s.click_close_button_status;
    return {submenu("gif背景填充色",
                    {item(35705, "白色", fill == 1), item(35706, "黑色", fill == 2),
                     item(35703, "透明", fill == 0), item(35704, "透明 - 强制去重影", fill == 3)}),
            submenu("gif默认帧延迟", std::move(delays)),
            submenu("生成gif的默认文件名",
                    {item(35700, "空白", name == 0), item(35701, "当前时间", name == 1),
                     item(35702, "第一张图片的文件名", name == 2)}),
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

}  // namespace lumivex::platform
