/*
 * Walks a GIF's blocks once, keeping a view of its head and one view per picture with the control
 * values in force for it. gif_piece_file rebuilds any piece as a file of its own: the head, a
 * fresh control extension, the picture and a trailer. The views point into the caller's bytes,
 * which must stay alive while the split is used.
 */
#include "image/gif_split.hpp"

namespace lumivex::image {

namespace {

// Reads a byte as unsigned, so values from 0x80 up compare and shift as 128 to 255.
unsigned char at(std::string_view b, size_t i) {
    return static_cast<unsigned char>(b[i]);
}

}  // namespace

// A sub-block is a length byte followed by that many bytes, and a zero length ends the chain. For
// the bytes 02 AA BB 00 read from 0, it returns 4. A length that runs past the end pushes pos
// beyond the size, so the loop stops and gives npos.
size_t skip_gif_sub_blocks(std::string_view b, size_t pos) {
    while (pos < b.size()) {
        const size_t n = at(b, pos);
        ++pos;
        if (n == 0) return pos;
        pos += n;
    }
    return std::string_view::npos;
}

bool split_gif(std::string_view b, GifSplit* out) {
    *out = GifSplit();
    if (b.size() < 13 || (b.substr(0, 5) != "GIF87" && b.substr(0, 5) != "GIF89")) return false;
    size_t pos = 13;
    if (at(b, 10) & 0x80) {
        // Bit 0x80 of the screen's packed byte announces a global colour table of 2^(n+1)
        // three-byte entries, where n is the low three bits. For n = 7 that is 768 bytes, so the
        // head ends at 781.
        pos += 3u * (2u << (at(b, 10) & 7));
        if (pos > b.size()) return false;
    }
    out->head = b.substr(0, pos);
    // What the reader keeps from one control extension to the next picture:
    // disposal and delay stay until replaced, transparency is per picture.
    unsigned char disposal_bits = 0, delay_lo = 0, delay_hi = 0;
    int transparent = -1;
    while (pos < b.size()) {
        unsigned char c = at(b, pos++);
        if (c == ';') break;
        if (c == '!') {
            if (pos >= b.size()) break;
            c = at(b, pos++);
            // Copies the first four bytes of every sub-block of a graphic control extension, so a
            // later sub-block overrides an earlier one, and a byte that is missing stays zero.
            if (c == 0xF9) {
                // The last sub-block read is the one that counts.
                unsigned char block[4] = {};
                size_t p = pos;
                while (p < b.size() && at(b, p) != 0) {
                    const size_t n = at(b, p);
                    for (size_t k = 0; k < 4 && k < n && p + 1 + k < b.size(); ++k)
                        block[k] = at(b, p + 1 + k);
                    p += 1 + n;
                }
                disposal_bits = static_cast<unsigned char>((block[0] >> 2) & 7);
                delay_lo = block[1];
                delay_hi = block[2];
                if (block[0] & 1) transparent = block[3];
            }
            pos = skip_gif_sub_blocks(b, pos);
            if (pos == std::string_view::npos) break;
            continue;
        }
        if (c != ',') {
            continue;  // stray bytes between blocks are passed over
        }
        const size_t start = pos - 1;
        GifSplit::Piece piece;
        piece.control[0] =
            static_cast<unsigned char>((disposal_bits << 2) | (transparent >= 0 ? 1 : 0));
        piece.control[1] = delay_lo;
        piece.control[2] = delay_hi;
        piece.control[3] = static_cast<unsigned char>(transparent >= 0 ? transparent : 0);
        transparent = -1;
        if (pos + 9 > b.size()) break;
        const unsigned char flags = at(b, pos + 8);
        // The descriptor's nine bytes end with its packed flags. A local colour table follows when
        // bit 0x80 is set, then one code-size byte at data before the image's sub-blocks.
        size_t data = pos + 9 + ((flags & 0x80) ? 3u * (2u << (flags & 7)) : 0u);
        if (data >= b.size()) break;
        const size_t end = skip_gif_sub_blocks(b, data + 1);
        if (end == std::string_view::npos) {
            piece.body = b.substr(start);
            piece.cut_short = true;
            out->pieces.push_back(piece);
            break;
        }
        piece.body = b.substr(start, end - start);
        out->pieces.push_back(piece);
        pos = end;
    }
    return true;
}

std::string gif_piece_file(const GifSplit& split, size_t k) {
    const GifSplit::Piece& p = split.pieces[k];
    std::string f;
    f.reserve(split.head.size() + 8 + p.body.size() + 1);
    f.append(split.head);
    const char control[8] = {'\x21',
                             '\xF9',
                             4,
                             static_cast<char>(p.control[0]),
                             static_cast<char>(p.control[1]),
                             static_cast<char>(p.control[2]),
                             static_cast<char>(p.control[3]),
                             0};
    f.append(control, sizeof control);
    f.append(p.body);
    // A cut-short body already runs to the end of the file, so it gets no trailer.
    if (!p.cut_short) f.push_back(';');
    return f;
}

}  // namespace lumivex::image
