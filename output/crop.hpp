// The crop of an output: a rectangle of every composed frame, and its text
// in options and project files.
#pragma once

#include <optional>
#include <string>

namespace lumivex::output {

// The part of every composed frame the output keeps (none while empty).
struct Crop {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool set() const { return width > 0 && height > 0; }
    bool operator==(const Crop&) const = default;
};
// Whether `crop` lies within a frame of w x h.
bool crop_fits(const Crop& crop, int width, int height);
// "WxH+X+Y", and back (nullopt unless four numbers, the size above 0 and the
// corner not negative).
std::string crop_text(const Crop& crop);
std::optional<Crop> parse_crop(const std::string& text);

}  // namespace lumivex::output
