// A made file on the clipboard, so that pasting gives the animation itself:
// its address (text/uri-list, and the form GNOME's file managers read) and its
// bytes under its own type (image/gif, image/webp, image/png, video/mp4).
#pragma once

#include <string>

namespace lumivex::app {

// The type the file's bytes go under, by its ending ("" for none).
std::string clipboard_type_of(const std::string& path);
// False with the reason when the file cannot be read.
bool copy_file_to_clipboard(const std::string& path, std::string* error);

}  // namespace lumivex::app
