/*
 * Joins one-picture GIF files, or layers already coded against a given table, into one animated
 * GIF held in a buffer that is handed to the sink in order. parse_gif_picture splits each input
 * into views of its parts. add and add_indexed write the header and global table with the first
 * frame, taken from that picture or from set_global_table, which must come first. Each frame then
 * gets a fresh control extension, its descriptor and its data. A picture's colour table is dropped
 * when the global table starts with it, recoded onto the global table when that is smaller, and
 * otherwise kept as a local table. The last frame stays buffered so extend_last can lengthen it,
 * and finish adds the trailer and sends the rest.
 */
#include "output/gif_writer.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "image/gif_split.hpp"
#include "output/gif_lzw.hpp"

namespace lumivex::output {

namespace {

// Little-endian, as every GIF number is: 300 gives the bytes 0x2C, 0x01.
void put_u16(std::string* o, int v) {
    o->push_back(static_cast<char>(v & 0xFF));
    o->push_back(static_cast<char>((v >> 8) & 0xFF));
}

unsigned char byte_at(std::string_view s, size_t i) {
    return static_cast<unsigned char>(s[i]);
}

// A packed byte with its table flag (0x80) set holds 2^(n+1) entries of 3 bytes, n being its low
// three bits: n = 7 gives 3 × 256 = 768 bytes; without the flag there is no table.
size_t table_bytes(unsigned char packed) {
    return (packed & 0x80) ? 3u * (2u << (packed & 7)) : 0u;
}

// Appends the extensions except ImageMagick's own application extension.
void append_without_imagemagick_notes(std::string_view extensions, std::string* out) {
    // Each extension runs from its 0x21 introducer and label through its sub-blocks; an
    // application extension (label 0xFF) is dropped when the 11 bytes after its block size read
    // "ImageMagick".
    size_t pos = 0;
    while (pos + 2 < extensions.size()) {
        const size_t end = image::skip_gif_sub_blocks(extensions, pos + 2);
        // Sub-blocks that run past the end: the rest is kept as it is rather than judged.
        if (end == std::string_view::npos) {
            out->append(extensions.substr(pos));
            return;
        }
        const std::string_view block = extensions.substr(pos, end - pos);
        const bool note =
            byte_at(block, 1) == 0xFF && block.size() >= 14 && block.substr(3, 11) == "ImageMagick";
        if (!note) out->append(block);
        pos = end;
    }
    // At most two trailing bytes cannot hold an extension and are kept as they are.
    out->append(extensions.substr(pos));
}

// Buffered output goes to the sink in pieces of about this size.
constexpr size_t kFlushBytes = 1 << 20;

}  // namespace

// Only the first picture is read: the last control extension seen before it is kept, every other
// extension is copied into `extensions`, and the views point into `b`, so `b` must outlive `out`.
bool parse_gif_picture(std::string_view b, GifPicture* out, std::string* reason) {
    *out = GifPicture();
    auto fail = [&](const char* why) {
        *reason = why;
        return false;
    };
    // 13 bytes: the 6-byte signature and the 7-byte logical screen descriptor.
    if (b.size() < 13 || (b.substr(0, 6) != "GIF89a" && b.substr(0, 6) != "GIF87a"))
        return fail("不是GIF数据");
    out->header = b.substr(0, 6);
    out->screen = b.substr(6, 7);
    size_t pos = 13;
    const size_t global = table_bytes(byte_at(b, 10));
    if (pos + global > b.size()) return fail("GIF数据不完整");
    out->global_table = b.substr(pos, global);
    pos += global;
    while (pos < b.size()) {
        const unsigned char c = byte_at(b, pos);
        if (c == 0x21) {
            if (pos + 2 > b.size()) return fail("GIF数据不完整");
            const unsigned char label = byte_at(b, pos + 1);
            const size_t end = image::skip_gif_sub_blocks(b, pos + 2);
            if (end == std::string_view::npos) return fail("GIF数据不完整");
            // A control extension counts only with its block size of 4 and all its bytes present;
            // any other is kept among the extensions.
            if (label == 0xF9 && pos + 7 < end && byte_at(b, pos + 2) == 4) {
                out->has_control = true;
                for (size_t k = 0; k < 4; ++k) out->control[k] = byte_at(b, pos + 3 + k);
            } else {
                out->extensions.append(b.substr(pos, end - pos));
            }
            pos = end;
        } else if (c == 0x2C) {
            if (pos + 10 > b.size()) return fail("GIF数据不完整");
            out->descriptor = b.substr(pos, 10);
            pos += 10;
            // The descriptor's last byte is its packed field, which sizes the local table; one
            // more byte, the LZW minimum code size, must follow.
            const size_t local = table_bytes(byte_at(out->descriptor, 9));
            if (pos + local + 1 > b.size()) return fail("GIF数据不完整");
            out->local_table = b.substr(pos, local);
            pos += local;
            // `data` starts at the minimum code size byte, so it can be copied out whole with its
            // sub-blocks.
            const size_t end = image::skip_gif_sub_blocks(b, pos + 1);
            if (end == std::string_view::npos) return fail("GIF数据不完整");
            out->data = b.substr(pos, end - pos);
            return true;
        } else {
            // A trailer or any unknown byte before a picture ends the search with a failure.
            break;
        }
    }
    return fail("GIF数据中没有图像");
}

GifJoiner::GifJoiner(std::function<bool(std::string_view, std::string*)> sink,
                     std::optional<int> loop, bool share_table)
    : sink_(std::move(sink)), loop_(loop), share_(share_table) {}

bool GifJoiner::add(std::string_view bytes, int disposal, int ticks, std::string* reason) {
    GifPicture pic;
    if (!parse_gif_picture(bytes, &pic, reason)) return false;
    std::string& o = buffer_;
    if (frames_ == 0 && table_given_) {
        o.append("GIF89a");
        std::string screen(pic.screen);
        // The screen's packed byte keeps the colour resolution, sets the global table flag and the
        // given table's size bits; the background index becomes 0. With 256 given entries,
        // global_bits_ is 8 and the size bits 7.
        screen[4] = static_cast<char>((byte_at(pic.screen, 4) & 0x70) | 0x80 | (global_bits_ - 1));
        screen[5] = 0;
        o.append(screen);
        o.append(global_table_);
    } else if (frames_ == 0) {
        o.append("GIF89a");
        o.append(pic.screen);
        o.append(pic.global_table);
        global_table_ = std::string(pic.global_table);
        // The picture's own global table, if any, becomes the file's; size bits 7 give
        // global_bits_ 8.
        global_bits_ = (byte_at(pic.screen, 4) & 7) + 1;
    }
    // The picture's colour table: its own local one, else its global one,
    // which the file's global table may already hold.
    std::string_view table = pic.local_table.empty() ? pic.global_table : pic.local_table;
    // On the first frame of a file without a given table, the picture's global table is the
    // file's, so only a local table keeps it out; otherwise the table must be a byte-for-byte
    // prefix of the file's, so its indices mean the same colours there.
    const bool in_global = frames_ == 0 && !table_given_
                               ? pic.local_table.empty()
                               : std::string_view(global_table_).substr(0, table.size()) == table &&
                                     table.size() <= global_table_.size();
    // With the file's table when every colour of the picture is in it and
    // that costs fewer bytes than its own.
    std::string shared_data;
    unsigned char transparent = pic.has_control ? pic.control[3] : 0;
    bool shared = false;
    // Tried only once the global table is fixed; recoding wins only when smaller than the data
    // plus the table it replaces: 1500 recoded bytes beat 1000 bytes of data with a 768-byte
    // table.
    if (share_ && (frames_ > 0 || table_given_) && !in_global && !table.empty() &&
        share_global_table(pic, table, &shared_data, &transparent))
        shared = shared_data.size() < pic.data.size() + table.size();
    // share_global_table may have moved the transparent index even when the size test then
    // rejected sharing, so the picture's own is restored.
    if (!shared) transparent = pic.has_control ? pic.control[3] : 0;
    // Keeps the user input and transparency flags of the picture's control; disposal and delay are
    // the caller's.
    const unsigned char kept = pic.has_control ? (pic.control[0] & 0x03) : 0;
    append_control(kept, disposal, ticks, transparent);
    // ImageMagick notes its gamma in an extension of every frame; viewers
    // ignore it, so the smaller file goes without.
    if (share_)
        append_without_imagemagick_notes(pic.extensions, &o);
    else
        o.append(pic.extensions);
    unsigned char flags = byte_at(pic.descriptor, 9);
    // Table flag and size bits: from the local table, or from the screen when the picture's global
    // table is to be written as a local one.
    unsigned char table_flags = static_cast<unsigned char>(
        pic.local_table.empty() ? (byte_at(pic.screen, 4) & 0x87) : (flags & 0x87));
    flags &= 0x78;  // interlace and the reserved bits stay
    o.append(pic.descriptor.substr(0, 9));
    if (shared) {
        o.push_back(static_cast<char>(flags));
        o.append(shared_data);
        ++frames_;
        // Past 1 MiB everything before the last frame goes to the sink; a sink failure makes this
        // return false.
        return buffer_.size() < kFlushBytes || flush_before_last(reason);
    }
    if (!in_global && !table.empty()) {
        // The picture's table goes out as a local one with the same size bits.
        o.push_back(static_cast<char>(flags | 0x80 | (table_flags & 0x07)));
        o.append(table);
    } else {
        o.push_back(static_cast<char>(flags));
    }
    o.append(pic.data);
    ++frames_;
    return buffer_.size() < kFlushBytes || flush_before_last(reason);
}

bool GifJoiner::add_indexed(const IndexedLayer& layer, int disposal, int ticks,
                            std::string* reason) {
    std::string& o = buffer_;
    if (frames_ == 0) {
        // There is no picture to take a table from, so set_global_table must come before the first
        // layer.
        if (!table_given_) {
            *reason = "没有颜色表";
            return false;
        }
        o.append("GIF89a");
        put_u16(&o, layer.canvas_width);
        put_u16(&o, layer.canvas_height);
        // 0xF0 sets the global table flag and colour resolution 7, then the table's size bits;
        // background and aspect bytes follow as 0.
        o.push_back(static_cast<char>(0xF0 | (global_bits_ - 1)));
        o.push_back('\0');
        o.push_back('\0');
        o.append(global_table_);
    }
    // The transparency flag is set only for an index of 0 or more; -1 writes index 0 without the
    // flag.
    append_control(layer.transparent >= 0 ? 1 : 0, disposal, ticks,
                   static_cast<unsigned char>(std::max(0, layer.transparent)));
    o.push_back(',');
    put_u16(&o, layer.x);
    put_u16(&o, layer.y);
    put_u16(&o, layer.width);
    put_u16(&o, layer.height);
    // Packed byte 0: no local table, not interlaced.
    o.push_back('\0');
    o.append(layer.data);
    ++frames_;
    return buffer_.size() < kFlushBytes || flush_before_last(reason);
}

bool GifJoiner::extend_last(int ticks) {
    // The last frame's control must still be in the buffer; after finish the buffer is empty and
    // this fails.
    if (!share_ || frames_ == 0 || last_control_ + 8 > buffer_.size()) return false;
    unsigned char* control = reinterpret_cast<unsigned char*>(&buffer_[last_control_]);
    // Only a frame left as it is when the next is drawn shows on unchanged.
    if (((control[3] >> 2) & 7) != 1) return false;
    const int last = control[4] | (control[5] << 8);
    // Browsers show a delay of a hundredth or none as a tenth: two such
    // frames are not one of two hundredths.
    if (last <= 1 || ticks <= 1 || last + ticks > 0xFFFF) return false;
    // 5 and 3 hundredths become one delay of 8, rewritten in the control's little-endian delay
    // bytes.
    const int total = last + ticks;
    control[4] = static_cast<unsigned char>(total & 0xFF);
    control[5] = static_cast<unsigned char>((total >> 8) & 0xFF);
    return true;
}

void GifJoiner::append_control(unsigned char kept, int disposal, int ticks,
                               unsigned char transparent) {
    std::string& o = buffer_;
    // Recorded so flush_before_last and extend_last find where this frame begins.
    last_control_ = o.size();
    // The control extension: the frame's own transparency, our delay and
    // disposal.
    const unsigned char control[8] = {0x21,
                                      0xF9,
                                      4,
                                      static_cast<unsigned char>(((disposal & 7) << 2) | kept),
                                      static_cast<unsigned char>(ticks & 0xFF),
                                      static_cast<unsigned char>((ticks >> 8) & 0xFF),
                                      transparent,
                                      0};
    o.append(reinterpret_cast<const char*>(control), sizeof control);
    // The looping extension counts repeats after the first showing: none
    // for a GIF shown once, and 0 repeats means endless.
    if (frames_ == 0 && loop_ && *loop_ != 1) {
        // Written once, after the first frame's control: 3 plays become 2 repeats; 0 and negative
        // counts write 0.
        const int n = *loop_ > 1 ? *loop_ - 1 : 0;
        const unsigned char app[19] = {0x21,
                                       0xFF,
                                       11,
                                       'N',
                                       'E',
                                       'T',
                                       'S',
                                       'C',
                                       'A',
                                       'P',
                                       'E',
                                       '2',
                                       '.',
                                       '0',
                                       3,
                                       1,
                                       static_cast<unsigned char>(n & 0xFF),
                                       static_cast<unsigned char>((n >> 8) & 0xFF),
                                       0};
        o.append(reinterpret_cast<const char*>(app), sizeof app);
    }
}

void GifJoiner::set_global_table(std::string table) {
    global_table_ = std::move(table);
    global_bits_ = 1;
    while ((size_t{3} << global_bits_) < global_table_.size()) ++global_bits_;
    table_given_ = true;
}

// Decodes the picture's indices, maps each colour a pixel uses to the first global entry with the
// same RGB bytes and re-encodes with the global table's code size; false when decoding fails, a
// used index lies outside its table, a colour is missing or no spare entry is left for
// transparency.
bool GifJoiner::share_global_table(const GifPicture& pic, std::string_view table, std::string* data,
                                   unsigned char* transparent) const {
    const size_t width =
        size_t{byte_at(pic.descriptor, 5)} | (size_t{byte_at(pic.descriptor, 6)} << 8);
    const size_t height =
        size_t{byte_at(pic.descriptor, 7)} | (size_t{byte_at(pic.descriptor, 8)} << 8);
    std::vector<uint8_t> indices;
    if (!lzw_decode(pic.data, width * height, &indices)) return false;
    // Only with the transparency flag (bit 0) is the control's index transparent; its colour need
    // not be in the global table.
    const int own_transparent = pic.has_control && (pic.control[0] & 1) ? pic.control[3] : -1;
    std::array<bool, 256> used{};
    for (uint8_t i : indices) used[i] = true;
    const size_t own_colours = table.size() / 3, colours = global_table_.size() / 3;
    std::array<int, 256> to{};
    to.fill(-1);
    std::array<bool, 256> taken{};
    for (size_t i = 0; i < 256; ++i) {
        if (!used[i] || static_cast<int>(i) == own_transparent) continue;
        if (i >= own_colours) return false;
        for (size_t j = 0; j < colours && to[i] < 0; ++j)
            if (global_table_.compare(j * 3, 3, table.data() + i * 3, 3) == 0)
                to[i] = static_cast<int>(j);
        if (to[i] < 0) return false;
        taken[static_cast<size_t>(to[i])] = true;
    }
    if (own_transparent >= 0) {
        // Any entry no pixel of this picture shows can stand for transparency.
        int free = -1;
        for (size_t j = 0; j < colours && free < 0; ++j)
            if (!taken[j]) free = static_cast<int>(j);
        if (free < 0) return false;
        to[static_cast<size_t>(own_transparent)] = free;
        *transparent = static_cast<unsigned char>(free);
    }
    for (uint8_t& i : indices) i = static_cast<uint8_t>(to[i]);
    *data = lzw_encode(indices, std::max(2, global_bits_));
    return true;
}

// The buffer is cleared even when the sink fails; with last_control_ reset, extend_last can no
// longer reach the frame sent.
bool GifJoiner::flush(std::string* reason) {
    if (buffer_.empty()) return true;
    const bool ok = sink_(buffer_, reason);
    buffer_.clear();
    last_control_ = 0;
    return ok;
}

bool GifJoiner::flush_before_last(std::string* reason) {
    // The last frame stays, so that its delay can still grow.
    if (last_control_ == 0) return true;
    const bool ok = sink_(std::string_view(buffer_).substr(0, last_control_), reason);
    // The held frame moves to the buffer's start, where extend_last then finds its control.
    buffer_.erase(0, last_control_);
    last_control_ = 0;
    return ok;
}

bool GifJoiner::finish(std::string* reason) {
    if (frames_ == 0) {
        *reason = "没有图像";
        return false;
    }
    // 0x3B, the GIF trailer.
    buffer_.push_back(';');
    return flush(reason);
}

}  // namespace lumivex::output
