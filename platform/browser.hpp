// Opening a page or a file in the user's browser.
#pragma once

#include <string>

namespace lumivex::platform {

// The program registered for HTML pages (xdg-mime's text/html default), else
// xdg-open, else the system's default web browser. True when one started.
bool open_in_browser(const std::string& target);

}  // namespace lumivex::platform
