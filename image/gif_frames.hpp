// A GIF's pictures decoded one at a time and laid over each other as a viewer
// shows them, with the same result as ImageMagick's coalescing of the whole
// list, but holding only the current screen and the one to go back to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumivex::image {

// One picture of a GIF as the decoder reads it: 8-bit RGBA of its own size.
struct GifLayer {
    int width = 0, height = 0;
    long x = 0, y = 0;  // where it lies on the screen
    size_t screen_width = 0, screen_height = 0;
    bool matte = false;                // it has a transparent colour
    int disposal = 0;                  // ImageMagick's numbers: 2 background, 3 previous
    size_t ticks = 0;                  // delay in hundredths of a second
    unsigned char background[3] = {};  // the background colour it was read with
    std::vector<unsigned char> rgba;
};

// Decodes a one-picture GIF file (see gif_piece_file); false with the
// decoder's reason.
bool decode_gif_layer(std::string_view file, GifLayer* out, std::string* why);

class GifCoalescer {
  public:
    // Lays the next picture on; the screen is then what a viewer shows.
    void add(const GifLayer& layer);
    int width() const { return width_; }
    int height() const { return height_; }
    // The screen as 8-bit RGBA, width x height, as a viewer shows it.
    void copy_screen(std::vector<unsigned char>* out) const;

  private:
    int width_ = 0, height_ = 0;
    // Each with the alpha the pixels hold, which only counts once the
    // picture has alpha ("matte"): ImageMagick's way, kept to show the same.
    std::vector<unsigned char> screen_;
    bool matte_ = false;
    std::vector<unsigned char> restore_;  // what the next picture is laid on
    bool restore_matte_ = false;
    bool started_ = false;
    int previous_disposal_ = 0;
    long prev_x_ = 0, prev_y_ = 0;
    int prev_w_ = 0, prev_h_ = 0;
};

}  // namespace lumivex::image
