// Arbitrary bytes through the GIF splitter the import cuts files with: nothing
// may crash or read out of bounds, every piece lies inside the input, and a
// piece made into a file splits again into that one picture.
#include <cstdint>
#include <string>
#include <string_view>

#include "image/gif_split.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace lumivex::image;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    GifSplit split;
    if (!split_gif(bytes, &split)) {
        if (!split.pieces.empty()) __builtin_trap();
        return 0;
    }
    for (size_t k = 0; k < split.pieces.size(); ++k) {
        const GifSplit::Piece& p = split.pieces[k];
        if (p.body.empty() || p.body.data() < bytes.data() ||
            p.body.data() + p.body.size() > bytes.data() + bytes.size() || p.body[0] != ',')
            __builtin_trap();
        if (p.cut_short && k + 1 != split.pieces.size()) __builtin_trap();
        const std::string file = gif_piece_file(split, k);
        GifSplit again;
        if (!split_gif(file, &again) || again.pieces.size() != 1 || again.pieces[0].body != p.body)
            __builtin_trap();
    }
    return 0;
}
