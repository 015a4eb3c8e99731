// Layer optimisation of an animation, one frame at a time: for every frame
// the smallest rectangle that has to be drawn and the disposal of the frame
// before it, decided exactly as ImageMagick's MagickOptimizeImageLayers
// decides them (every frame compared against the three disposed forms of the
// previous one), so that the sequence never has to be whole in memory.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/magick_handles.hpp"

namespace lumivex::output {

// A frame's pixels at ImageMagick's depth: red, green, blue and opacity (0 is
// opaque, 65535 transparent), four 16-bit values a pixel, rows top to bottom.
// Without an alpha channel (`matte` false) the frame counts as opaque, but the
// stored opacity is kept: ImageMagick looks at it when it asks whether a frame
// clears pixels.
struct FramePixels {
    int width = 0;
    int height = 0;
    bool matte = true;
    std::vector<uint64_t> px;  // one pixel each, the four values packed

    static FramePixels transparent(int width, int height);
    uint16_t opacity(size_t i) const { return static_cast<uint16_t>(px[i] >> 48); }
};

// The pixels of the wand's current image.
FramePixels export_pixels(MagickWand* wand);

// A layer's rectangle in the frame. An unchanged frame has the "null" rectangle
// of ImageMagick: 1 x 1 at (-1, -1).
struct LayerRect {
    long x = 0;
    long y = 0;
    unsigned long width = 0;
    unsigned long height = 0;
    bool null() const { return x < 0; }
    unsigned long area() const { return width * height; }
    bool operator==(const LayerRect& o) const {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

// ImageMagick's disposal numbers.
enum class Disposal { Undefined = 0, None = 1, Background = 2, Previous = 3 };

struct LayerChoice {
    int frame = 0;  // which frame this layer draws
    LayerRect rect;
    Disposal disposal = Disposal::None;
};

class LayerOptimiser {
  public:
    // Takes the next frame (all frames of one size). The layer of the frame
    // before it is final from then on and is returned; nothing for the first.
    std::optional<LayerChoice> add(FramePixels frame);
    // The last frame's layer, after its last add.
    std::optional<LayerChoice> finish();

  private:
    int count_ = 0;
    FramePixels previous_;  // the frame added last
    FramePixels disposed_;  // what the frame before it leaves for it to draw on
    LayerRect last_rect_;   // the previous frame's rectangle, still open to change
    Disposal last_disposal_ = Disposal::None;
};

// What a viewer shows under each layer, for the smaller-file option: the
// pixels of a layer that would leave the picture as it is can be transparent
// (ImageMagick's transparency optimisation of layers).
class ShownPicture {
  public:
    // Of the layer's rectangle (row by row), 1 where the frame's pixel is
    // already shown there (or is transparent itself). Empty for the first
    // layer and a null rectangle.
    std::vector<unsigned char> unchanged(const FramePixels& frame, const LayerRect& rect) const;
    // Draws the layer (the frame's pixels in its rectangle) and applies its
    // disposal, as the viewer does before the next layer.
    void draw(const FramePixels& frame, const LayerChoice& layer);

  private:
    FramePixels shown_;  // empty before the first layer
};

}  // namespace lumivex::output
