// Joins GIF files of one picture each (as ImageMagick encodes a layer) into one
// animated GIF written as the frames come: the first file gives the header,
// the screen size and the global colour table; every frame brings its own
// control extension (delay, disposal, transparent colour), its other
// extensions, its descriptor and its image data, with its colour table as a
// local one unless the global table already starts with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lumivex::output {

// The parts of a one-picture GIF file; views into the bytes it was read from.
struct GifPicture {
    std::string_view header;        // "GIF89a" or "GIF87a"
    std::string_view screen;        // the 7 bytes of the logical screen descriptor
    std::string_view global_table;  // empty when there is none
    bool has_control = false;       // a graphic control extension was found
    unsigned char control[4] = {};  // its packed byte, delay (2) and transparent index
    std::string extensions;         // every other extension, as it was
    std::string_view descriptor;    // the 10 bytes from 0x2C on
    std::string_view local_table;   // empty when there is none
    std::string_view data;          // LZW minimum code size, sub-blocks, terminator
};

// Reads one picture; false with the reason for anything that is not a whole
// GIF file holding at least one picture.
bool parse_gif_picture(std::string_view bytes, GifPicture* out, std::string* reason);

// A frame we coded ourselves against the file's global colour table.
struct IndexedLayer {
    int x = 0, y = 0, width = 0, height = 0;  // its rectangle on the canvas
    int canvas_width = 0, canvas_height = 0;  // the picture's size
    std::string data;                         // LZW image data
    int transparent = -1;                     // the transparent index, if any
};

class GifJoiner {
  public:
    // `sink` receives the output in order; `loop`, when given, is how many
    // times the animation plays (0 endless), written as ImageMagick writes it.
    // `share_table`: a frame whose colours are all in the file's global table
    // is written with it instead of its own when that is smaller (its
    // indices recoded).
    GifJoiner(std::function<bool(std::string_view, std::string*)> sink, std::optional<int> loop,
              bool share_table = false);

    // The file's global colour table instead of the first frame's (entries a
    // power of two, 2 to 256); before the first frame. Needs `share_table`.
    void set_global_table(std::string table);
    // Appends one frame; `disposal` is ImageMagick's number, ticks in
    // hundredths of a second.
    bool add(std::string_view picture, int disposal, int ticks, std::string* reason);
    // Appends a frame coded with the global table given before.
    bool add_indexed(const IndexedLayer& layer, int disposal, int ticks, std::string* reason);
    // Shows the last frame `ticks` longer instead of adding an unchanged
    // frame after it; false when that cannot be done (no table sharing, a
    // disposal that is not "none", or a delay beyond the format's).
    bool extend_last(int ticks);
    // Writes the trailer; the file is complete.
    bool finish(std::string* reason);
    int frames() const { return frames_; }

  private:
    bool flush(std::string* reason);
    bool flush_before_last(std::string* reason);
    void append_control(unsigned char kept, int disposal, int ticks, unsigned char transparent);
    bool share_global_table(const GifPicture& pic, std::string_view table, std::string* data,
                            unsigned char* transparent) const;

    std::function<bool(std::string_view, std::string*)> sink_;
    std::optional<int> loop_;
    bool share_ = false;
    std::string global_table_;
    int global_bits_ = 1;
    bool table_given_ = false;
    std::string buffer_;
    size_t last_control_ = 0;  // where the last frame starts in the buffer
    int frames_ = 0;
};

}  // namespace lumivex::output
