// The settings drop-down of the toolbar (rebuilt each time it opens): its
// entries, command ids and check marks from the current settings.
#pragma once

#include <string>
#include <vector>

#include "platform/settings.hpp"

namespace lumivex::platform {

struct MenuEntry {
    int id = 0;  // 0 for a separator or a submenu
    std::string text;
    bool checked = false;
    // An on/off entry: its check box shows while off too (a choice among
    // several shows only the mark of the one chosen).
    bool toggle = false;
    std::vector<MenuEntry> items;  // a submenu's entries

    bool separator() const { return id == 0 && text.empty(); }
};

std::vector<MenuEntry> settings_menu(const Settings& s);

// What choosing an entry of the drop-down did, and what the window still has
// to do for it.
struct SettingsCommand {
    bool handled = false;            // the id is one of the drop-down's entries
    bool dither_changed = false;     // the background changed: the dither box follows
    bool dither_enabled = false;     // ... enabled for a transparent background
    std::string warning;             // shown with caption "提示" and a warning icon
    bool ask_default_delay = false;  // "其它...": the frame delay dialog
    bool open_margins = false;       // "【加文字】边距设置"
    bool ask_max_size = false;       // "gif文件大小上限...": the limit asked for
};
// Writes the GIF size limit in KB (0: none).
void save_gif_max_size(RegistryStore& store, Settings& s, int kb);
// Applies the entry to the settings and writes the changed value at once.
SettingsCommand apply_settings_command(int id, Settings& s, RegistryStore& store);

}  // namespace lumivex::platform
