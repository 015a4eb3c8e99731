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
    std::vector<MenuEntry> items;  // a submenu's entries

    bool separator() const { return id == 0 && text.empty(); }
};

std::vector<MenuEntry> settings_menu(const Settings& s);

}  // namespace lumivex::platform
