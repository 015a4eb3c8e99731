// The frame files an import writes into the work folder.
#pragma once

#include <cstdio>
#include <string>

namespace lumivex::imports {

// Writes `size` bytes as a whole frame file, never through a link (one
// planted under the name would make us overwrite what it points at); false with the reason, and
// nothing left under the name.
bool write_frame_file(const std::string& path, const void* data, size_t size, std::string* why);

// Writes 8-bit RGBA as a PNG made for speed, since the file is a work file
// read once: fast compression, RGB when every pixel is opaque. False with the
// reason; nothing is left under the name then.
bool write_png_frame(const unsigned char* rgba, int width, int height, const std::string& path,
                     std::string* why);

}  // namespace lumivex::imports
