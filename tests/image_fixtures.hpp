// Small pictures made on the spot for the image tests, and pixel reads.
#pragma once

#include <string>

#include "platform/magick_handles.hpp"

namespace lumivex::test {

// Starts ImageMagick with the program's configuration, once per test binary.
void start_magick();

// A w x h picture of one colour written to path (format from the extension or
// an explicit "FORMAT:" prefix).
void write_solid(const std::string& path, size_t w, size_t h, const std::string& color);
// An animated GIF of `frames` frames with a delay of 10 hundredths each.
void write_animated_gif(const std::string& path, int frames);

struct Rgba {
    int r, g, b, a;  // 0..255, a 255 opaque
};
Rgba pixel_at(MagickWand* wand, long x, long y);
// True when every channel is within `tolerance` of the wanted value.
// Pixels that look different: alpha, and the colour where it shows (a picture
// without alpha counts as opaque). Pictures of different sizes differ wholly.
size_t differing_pixels(MagickWand* a, MagickWand* b);
bool near(const Rgba& got, const Rgba& want, int tolerance = 2);

}  // namespace lumivex::test
