/*
 * Opens a target with the desktop entry that xdg-mime names for text/html. It finds that .desktop
 * file in the XDG data folders and turns its Exec line into an argument list. When that fails it
 * falls back to xdg-open, then x-www-browser.
 */
#include "platform/browser.hpp"

#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/folders.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::platform {

namespace {

// The command line of the desktop entry registered for HTML pages, with the
// target in place of its field code.
std::vector<std::string> html_handler_command(const std::string& target) {
    auto id = support::run_capture({"xdg-mime", "query", "default", "text/html"});
    if (!id) return {};
    std::string name(support::trim(*id));
    // A name holding '/' is refused, so the joined path stays inside an applications folder.
    if (name.empty() || name.find('/') != std::string::npos) return {};
    std::vector<std::string> dirs;
    const char* home_data = std::getenv("XDG_DATA_HOME");
    // The user's data folder is searched first, so an entry there is found before a system one of
    // the same name.
    dirs.push_back(home_data && *home_data ? std::string(home_data)
                                           : support::join_path(home_folder(), ".local/share"));
    const char* data_dirs = std::getenv("XDG_DATA_DIRS");
    support::SplitCursor cur(data_dirs && *data_dirs ? data_dirs : "/usr/local/share:/usr/share");
    while (auto d = support::split_next(cur, ":"))
        if (!d->empty()) dirs.emplace_back(*d);
    for (const std::string& d : dirs) {
        std::ifstream f(support::join_path(support::join_path(d, "applications"), name));
        if (!f) continue;
        std::string line;
        bool in_entry = false;
        while (std::getline(f, line)) {
            // Each section header switches in_entry, so an Exec line under a section such as
            // [Desktop Action ...] is ignored.
            if (!line.empty() && line[0] == '[') in_entry = line == "[Desktop Entry]";
            if (!in_entry || !support::starts_with(line, "Exec=")) continue;
            // Split the Exec value on spaces (quoted arguments kept whole).
            std::vector<std::string> argv;
            std::string arg;
            bool quoted = false, has_field = false;
            // The extra trailing space flushes the last argument through the same branch as the
            // others. Quote characters are dropped rather than kept.
            for (char c : line.substr(5) + " ") {
                if (c == '"') {
                    quoted = !quoted;
                } else if (c == ' ' && !quoted) {
                    // Example: "Exec=browser %u" gives {"browser", target}. Any other field code,
                    // such as "%i", is dropped.
                    if (arg == "%u" || arg == "%U" || arg == "%f" || arg == "%F") {
                        argv.push_back(target);
                        has_field = true;
                    } else if (!arg.empty() && arg[0] != '%') {
                        argv.push_back(arg);
                    }
                    arg.clear();
                } else {
                    arg.push_back(c);
                }
            }
            // When the Exec line has no file or URL field, the target goes last.
            if (!has_field) argv.push_back(target);
            // Only the first Exec line of the first file found is used.
            return argv;
        }
    }
    return {};
}

}  // namespace

bool open_in_browser(const std::string& target) {
    std::vector<std::string> handler = html_handler_command(target);
    // If the entry cannot be started, the generic openers are tried.
    if (!handler.empty() && support::spawn_detached(handler)) return true;
    if (support::spawn_detached({"xdg-open", target})) return true;
    return support::spawn_detached({"x-www-browser", target});
}

}  // namespace lumivex::platform
