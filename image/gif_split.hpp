// An animated GIF cut into files of one picture each, so its pictures can be
// decoded one at a time (and on several threads) instead of all at once.
// Every piece carries what the whole file's reader would have applied to that
// picture: the screen, the global colour table and the control extension in
// force (a picture without its own keeps the previous delay and disposal,
// never its transparency).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lumivex::image {

struct GifSplit {
    std::string_view head;  // header, logical screen descriptor, global colour table
    struct Piece {
        unsigned char control[4] = {};  // packed byte, delay (2 bytes), transparent index
        std::string_view body;          // from the descriptor to the end of its image data
        bool cut_short = false;         // the file ends inside this picture
    };
    std::vector<Piece> pieces;
};

// Reads the block structure of `file` (which must outlive `out`); false when it
// is not a GIF at all. A file that ends early keeps the pictures before the
// break; one cut inside its image data is kept as it is, to be judged by the
// decoder.
bool split_gif(std::string_view file, GifSplit* out);

// Past the data sub-blocks starting at `pos` and their terminator; npos when
// the bytes end first.
size_t skip_gif_sub_blocks(std::string_view bytes, size_t pos);

// The one-picture GIF file of piece `k`.
std::string gif_piece_file(const GifSplit& split, size_t k);

}  // namespace lumivex::image
