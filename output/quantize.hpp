// ImageMagick's colour reduction (its QuantizeImage), done on our own pixel
// buffers: an octree of the picture's colours pruned to the colours asked,
// the mean colour of each remaining cube as the table, and each pixel given
// the closest entry, with Riemersma's dither along a Hilbert curve or none.
// The same table and the same indices as ImageMagick 6 at 16 bits, without
// its per-pixel cache calls and the 128 MB colour cache it clears for every
// picture it dithers. It covers opaque sRGB pictures that are not all grey;
// everything else is left to ImageMagick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/magick_handles.hpp"

namespace lumivex::output {

struct ReducedColours {
    std::vector<uint16_t> table;    // red, green, blue of each entry
    std::vector<uint16_t> indices;  // one a pixel, rows top to bottom
};

// Reduces 16-bit RGB pixels (three values a pixel) to at most `max_colours`
// colours as QuantizeImage does for an opaque picture in sRGB that is not
// all grey (tree depth 0: chosen from the colour count).
ReducedColours reduce_colours(const uint16_t* rgb, size_t width, size_t height, size_t max_colours,
                              bool dither);

// The wand's current image reduced in place as MagickQuantizeImage(colours,
// its colour space, 0, dither, no error measured) would leave it (a palette
// image); `as_gif_writer` also as the GIF writer's own reduction of a
// picture with more colours than a GIF holds leaves it (256, dithered).
// False, with the image untouched, when it is not a picture this covers or
// the GIF writer would not reduce it.
bool reduce_colours_in(MagickWand* wand, size_t colours, bool dither, bool as_gif_writer);

}  // namespace lumivex::output
