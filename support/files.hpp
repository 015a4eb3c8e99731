// Files, paths and small shell operations shared by the whole program. Paths
// use '/'; their lengths are the system's: bytes, at most kMaxPathBytes for a
// path and kMaxNameBytes for each of its names (support/problems.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/containers.hpp"
#include "support/prompter.hpp"

namespace lumivex::support {

// A path longer than the system allows, or with a name longer than it allows.
bool path_too_long(const std::string& path);

// A regular file that opens for reading.
bool file_exists(const std::string& path);
bool is_directory(const std::string& path);
// Size in bytes of a regular file, -1 when it cannot be opened or is none.
int64_t file_size(const std::string& path);
// The file's bytes, or false for anything but a readable regular file.
bool read_whole_file(const std::string& path, std::string* out);
// The part after the last '/', or the whole path when it has none.
std::string_view file_name_of(std::string_view path);
// The part before the last '/' ("/" for a file in the root, "" without '/').
std::string parent_of(std::string_view path);
// "a" + "/" + "b"; the root "/" is not doubled.
std::string join_path(std::string_view folder, std::string_view name);
// Removes trailing '/' except from the root itself.
std::string strip_trailing_slashes(std::string_view path);

// Appends the full path of every entry of `folder` that is not a folder and
// whose name matches `pattern` (shell wildcards, case-insensitive; empty or
// "*.*" means every file), sorted by name. Returns false when the folder cannot
// be read. A path longer than the system allows ends the program with a message
// that names it, after showing its folder in the file manager.
bool list_files(PromptOwner owner, const std::string& folder, std::string_view pattern,
                PtrArray<std::string>& out);

// The two fatal texts of list_files, filled in.
std::string too_long_folder_message(const std::string& path);
std::string too_long_file_message(const std::string& path);

// What a file chooser refuses: the message for a chosen path longer than the
// system allows, or "" when it fits.
std::string chosen_path_message(const std::string& path);

// Kernel release numbers from uname ("6.1.0-18-amd64" -> 6, 1, 0).
struct OsVersion {
    int major = 0;
    int minor = 0;
    int build = 0;
};
OsVersion os_version();
OsVersion parse_os_release(std::string_view release);

// HRESULT-style results of create_shortcut.
constexpr int32_t S_OK_RESULT = 0;
constexpr int32_t E_INVALIDARG_RESULT = static_cast<int32_t>(0x80070057u);
constexpr int32_t E_FAIL_RESULT = static_cast<int32_t>(0x80004005u);

// A freedesktop desktop entry, every value escaped the way desktop files need
// (the program quoted in Exec, '%' doubled), so any path works.
struct DesktopEntry {
    std::string name, name_zh_cn, comment;
    std::string program, arguments;  // arguments as they go into Exec ("%F")
    std::string folder, icon, categories, mime_types;
};
std::string desktop_entry_text(const DesktopEntry& entry);

// Writes a freedesktop launcher (.desktop) at link_path and marks it
// executable. show_cmd and icon_index have no launcher equivalent and are only
// validated. Returns 0 on success, a negative result on failure.
int32_t create_shortcut(const std::string& target, const std::string& arguments,
                        const std::string& link_path, const std::string& description, int show_cmd,
                        const std::string& working_dir, const std::string& icon_path,
                        int icon_index);

// Starts a program detached from this one (no shell, no waiting for it).
// Returns false when it could not be started.
bool spawn_detached(const std::vector<std::string>& argv);

// Runs a program and returns its standard output, or nullopt when it could not
// run or did not exit with 0.
std::optional<std::string> run_capture(const std::vector<std::string>& argv);

}  // namespace lumivex::support
