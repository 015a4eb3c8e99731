// The folders the program needs from the system: its own folder, the user's
// desktop and pictures folders, the temporary folder.
#pragma once

#include <string>

namespace lumivex::platform {

// Folder of the running executable (from /proc/self/exe), without a trailing
// '/' except for the root; the current folder when the link cannot be read.
std::string program_folder();
// Full path of the running executable.
std::string program_file();

std::string home_folder();
// The XDG user folder of that kind ("DESKTOP", "PICTURES") when it is set and
// exists; nullopt-like empty text otherwise.
std::string xdg_user_dir(const std::string& kind);
// xdg-user-dir DESKTOP, else ~/Desktop, else the home folder.
std::string desktop_folder();
// xdg-user-dir PICTURES, else the home folder.
std::string pictures_folder();
// $TMPDIR or /tmp, always ending with '/'.
std::string temp_folder();

// mkdir with 0755; true when the folder exists afterwards.
bool make_folder(const std::string& path);
// The folder the process was started in ("/" when it cannot be read).
std::string current_folder();
// True when the current user may create files in the folder.
bool folder_writable(const std::string& path);
// True when the program lives in a folder of its own that it may write to (an
// unpacked copy), false for an installed program: a folder it cannot write, or
// one of the system's program folders (even root must not fill /usr/bin).
bool program_folder_is_own(const std::string& folder);
// The private data of an installed program: "share/lumivexgif" beside the
// "bin" folder it runs from, when that holds our ImageMagick configuration;
// "" for a program run from its build folder (its data is beside it).
std::string installed_data_folder(const std::string& program_folder);

}  // namespace lumivex::platform
