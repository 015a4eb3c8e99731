/*
 * Identifies a picture's kind and reads its declared size from the first bytes of a file or an
 * in-memory buffer, without decoding it. FileSource and MemorySource offer the same get, skip,
 * read and length calls, so the probe, the header reader and the GIF layout walker are templates
 * that the public functions instantiate once for a file opened through open_file and once for a
 * span. signature_code picks the format from two bytes. GIF data is then walked block by block to
 * tell one image from several. read_header takes width, height and byte size from fixed offsets
 * or, for JPEG, from the first SOF0 or SOF2 segment, and describe_size_text turns that header into
 * the user-facing size line.
 */
#include "image/image_probe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "support/text.hpp"

namespace lumivex::image {

namespace {

// Byte sources the probes walk: a file, or bytes in memory. Reading past the
// end yields -1 forever; skipping past it is allowed.
class FileSource {
  public:
    // Does not close the stream; the FilePtr held by each public caller does that once the source
    // is done.
    explicit FileSource(std::FILE* f) : f_(f) {}
    int get() { return std::fgetc(f_); }
    void skip(long n) { std::fseek(f_, n, SEEK_CUR); }
    size_t read(unsigned char* buf, size_t n) { return std::fread(buf, 1, n, f_); }
    // Reports the file's size from fstat on the descriptor behind the stream, whatever the read
    // position; -1 when fstat fails, which read_header then rejects through its size <= 0 check.
    int64_t length() {
        struct stat st {};
        return ::fstat(::fileno(f_), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    }

  private:
    std::FILE* f_;
};

class MemorySource {
  public:
    MemorySource(const unsigned char* data, size_t size) : data_(data), size_(size) {}
    int get() { return pos_ < size_ ? data_[pos_++] : -1; }
    // Backward steps clamp at the start. Forward steps are compared with the room left (size_ -
    // pos_), so pos_ + step cannot overflow. Example: size 10, pos 8, skip(5) leaves pos at 10.
    void skip(long n) {
        if (n < 0) {
            size_t back = static_cast<size_t>(-n);
            pos_ = back > pos_ ? 0 : pos_ - back;
            return;
        }
        size_t step = static_cast<size_t>(n);
        pos_ = step > size_ - pos_ ? size_ : pos_ + step;
    }
    size_t read(unsigned char* buf, size_t n) {
        // k is the smaller of n and the bytes left, so a short buffer gives a short count, as
        // fread would.
        size_t k = n < size_ - pos_ ? n : size_ - pos_;
        for (size_t i = 0; i < k; ++i) buf[i] = data_[pos_ + i];
        pos_ += k;
        return k;
    }
    int64_t length() const { return static_cast<int64_t>(size_); }

  private:
    const unsigned char* data_;
    size_t size_;
    size_t pos_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Regular files only: opening a FIFO or a device for reading could wait
// forever, so the open does not block and anything else is refused.
FilePtr open_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    // fstat on the descriptor rather than the path checks the very file that was opened.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "rb");
    // When fdopen fails the descriptor is closed here and FilePtr(nullptr) is returned, which
    // every caller tests.
    if (!f) ::close(fd);
    return FilePtr(f);
}

// Signature of the first two bytes: the probe code, or PROBE_UNKNOWN.
int signature_code(const unsigned char* b, size_t n) {
    // Empty or one-byte input cannot be identified.
    if (n < 2) return PROBE_UNKNOWN;
    if (b[0] == 'B' && b[1] == 'M') return PROBE_BMP;
    if (b[0] == 0xFF && b[1] == 0xD8) return PROBE_JPEG;
    if (b[0] == 'G' && b[1] == 'I') return PROBE_GIF;
    if (b[0] == 0x89 && b[1] == 0x50) return PROBE_PNG;
    return PROBE_UNKNOWN;
}

// Called only after signature_code accepted the data, because read_header returns first on
// PROBE_UNKNOWN, so the default case stands for PROBE_PNG.
const char* type_name(int code) {
    switch (code) {
        case PROBE_BMP:
            return "BMP";
        case PROBE_JPEG:
            return "JPEG";
        case PROBE_GIF:
            return "GIF";
        default:
            return "PNG";
    }
}

template <typename Source>
void skip_sub_blocks(Source& src) {
    // GIF data sub-blocks are a length byte followed by that many bytes, ended by a zero length
    // byte. The loop stops on that zero or on -1 past the end of the data.
    for (;;) {
        int len = src.get();
        if (len <= 0) return;  // terminator, or the end of the data
        src.skip(len);
    }
}

template <typename Source>
int probe(Source& src) {
    // 15 bytes: 6 of signature and version, 7 of logical screen descriptor, and 2 more. When there
    // is no global colour table, the skip below steps back over those 2.
    unsigned char head[15] = {};
    size_t n = src.read(head, sizeof head);
    int code = signature_code(head, n);
    if (code != PROBE_GIF) return code;
    // A GIF87a is reported as single-image without walking its blocks.
    if (n >= 6 && head[3] == '8' && head[4] == '7' && head[5] == 'a') return PROBE_GIF;
    if (n < 13) return PROBE_UNKNOWN;

    // Past the header and the logical screen descriptor (13 bytes) and the
    // global colour table; two bytes of the 15 read are already inside it.
    long pos_after = 13;
    // Bit 7 of the packed byte announces a global colour table of 3 * 2^(N+1) bytes, N being its
    // low three bits. Example: packed 0xF7 gives 3 << 8 = 768, pos_after 781, a skip of 766 from
    // byte 15; without a table the skip is -2, back to 13.
    if (head[10] & 0x80) pos_after += 3L << ((head[10] & 7) + 1);
    src.skip(pos_after - static_cast<long>(n));

    bool seen_image = false;
    // Any byte other than ',', '!' or ';', including -1 at the end, gives PROBE_UNKNOWN, so a
    // one-image GIF cut off before its trailer is unknown.
    for (;;) {
        int c = src.get();
        if (c == ',') {
            // A second image descriptor is enough to call the GIF animated; the rest of the data
            // is not read.
            if (seen_image) return PROBE_ANIMATED_GIF;
            // 8 bytes of left, top, width and height; then the packed byte with its own local
            // table by the same formula; then skip(1) passes the LZW minimum code size before the
            // data sub-blocks.
            src.skip(8);
            int packed = src.get();
            if (packed < 0) return PROBE_UNKNOWN;
            if (packed & 0x80) src.skip(3L << ((packed & 7) + 1));
            src.skip(1);
            skip_sub_blocks(src);
            seen_image = true;
        } else if (c == '!') {
            int label = src.get();
            // Plain text (1): 13 = block size byte plus 12 bytes. Graphic control (249): size
            // byte, 4 data bytes and terminator make 6. Comment (254): only sub-blocks.
            // Application (255): 12 = size byte plus 11 identifier bytes.
            if (label == 1) {
                src.skip(13);
                skip_sub_blocks(src);
            } else if (label == 249) {
                src.skip(6);
            } else if (label == 254) {
                skip_sub_blocks(src);
            } else if (label == 255) {
                src.skip(12);
                skip_sub_blocks(src);
            }
        } else if (c == ';') {
            return PROBE_GIF;
        } else {
            return PROBE_UNKNOWN;
        }
    }
}

// Little-endian 16 bits, 0 to 65535.
int le16(const unsigned char* p) {
    return p[0] | (p[1] << 8);
}
int be16(const unsigned char* p) {
    return (p[0] << 8) | p[1];
}
// Assembled as uint32 so the shift into bit 31 is defined, then taken as signed, because BMP
// height is negative for top-down rows.
int32_t le32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                (static_cast<uint32_t>(p[2]) << 16) |
                                (static_cast<uint32_t>(p[3]) << 24));
}

template <typename Source>
bool read_header(Source& src, ImageHeader* out) {
    // 32 bytes reach the farthest fixed field used, the BMP height at 22 to 25.
    unsigned char h[32] = {};
    size_t n = src.read(h, sizeof h);
    int code = signature_code(h, n);
    if (code == PROBE_UNKNOWN) return false;
    // size starts as the stream's length; the BMP case replaces it with the header's own size
    // field at offset 2.
    int64_t width = 0, height = 0, size = src.length();
    switch (code) {
        case PROBE_GIF:
            width = le16(h + 6);
            height = le16(h + 8);
            break;
        case PROBE_PNG:
            // The lower two bytes of each big-endian 32-bit IHDR field, so a width of 70000 reads
            // as 4464.
            width = be16(h + 18);
            height = be16(h + 22);
            break;
        case PROBE_BMP: {
            int64_t w32 = le32(h + 18);
            int64_t h32 = le32(h + 22);
            // Absolute values, as a negative BMP height only marks top-down row order.
            width = w32 < 0 ? -w32 : w32;
            height = h32 < 0 ? -h32 : h32;
            if (width > 100000 || height > 100000) {
                // The old 12-byte header: 16-bit width and height at 18 and 20.
                auto v = static_cast<uint32_t>(le32(h + 18));
                // Example: a 640 x 480 old header reads as le32 = 640 | 480 << 16 = 31457920,
                // above the limit, and splits back into 640 and 480.
                width = v & 0xFFFF;
                height = v >> 16;
            }
            size = le32(h + 2);
            break;
        }
        case PROBE_JPEG: {
            // Walk the segments from offset 2 to the first SOF0 or SOF2.
            size_t at = 2;
            // The 32-byte read left the position at n; the skip moves it back to offset 2.
            if (n < at) return false;
            src.skip(static_cast<long>(at) - static_cast<long>(n));
            for (;;) {
                // Each segment starts with 0xFF and a marker, then a big-endian length that counts
                // its own two bytes, hence length - 2 skipped and lengths below 2 refused.
                if (src.get() != 0xFF) return false;
                int marker = src.get();
                int hi = src.get(), lo = src.get();
                if (marker < 0 || hi < 0 || lo < 0) return false;
                int length = (hi << 8) | lo;
                // Clearing bit 1 lets both 0xC0 (baseline) and 0xC2 (progressive) match.
                if ((marker & ~2) == 0xC0) break;
                if (length < 2) return false;
                src.skip(length - 2);
            }
            // The SOF payload starts with a precision byte, then height before width, each 16-bit
            // big-endian.
            src.skip(1);
            int b[4];
            for (int& x : b)
                if ((x = src.get()) < 0) return false;
            height = (b[0] << 8) | b[1];
            width = (b[2] << 8) | b[3];
            break;
        }
    }
    // Rejects zero or failed sizes and zero dimensions; no case here can yield a negative height.
    if (size <= 0 || width <= 0 || height == 0) return false;
    out->type = type_name(code);
    out->width = static_cast<int>(width);
    out->height = static_cast<int>(height);
    out->file_size = size;
    return true;
}

template <typename Source>
bool gif_layout(Source& src, GifLayout* out) {
    unsigned char head[13] = {};
    // Requires all 13 header bytes and "GI"; the version is not checked here.
    if (src.read(head, sizeof head) != sizeof head || head[0] != 'G' || head[1] != 'I')
        return false;
    out->width = le16(head + 6);
    out->height = le16(head + 8);
    out->images = 0;
    // Steps over the global colour table, sized as in probe.
    if (head[10] & 0x80) src.skip(3L << ((head[10] & 7) + 1));
    // Counts image descriptors up to the trailer or the end of the data.
    for (;;) {
        int c = src.get();
        if (c == ',') {
            ++out->images;
            src.skip(8);
            int packed = src.get();
            // Data cut off after a descriptor still returns true, with the count reached so far.
            if (packed < 0) return true;
            if (packed & 0x80) src.skip(3L << ((packed & 7) + 1));
            src.skip(1);
            skip_sub_blocks(src);
        } else if (c == '!') {
            // After the label, the extension's block size byte is read as the first sub-block
            // length, so one skip_sub_blocks passes any extension kind.
            if (src.get() < 0) return true;
            skip_sub_blocks(src);
        } else {
            return true;  // the trailer, the end, or bytes we do not know
        }
    }
}

}  // namespace

// The || short-circuits, so the product is formed only when both sides are at most 16384 (at most
// 268435456). Example: 16384 x 8192 = 134217728 is refused; 10000 x 10000 = 100000000 is allowed.
bool picture_too_large(int64_t width, int64_t height) {
    return width > kMaxPictureSide || height > kMaxPictureSide ||
           width * height > kMaxPicturePixels;
}

// The header must read first, so a file without a valid header fails. PNG is then reopened to take
// the full 32-bit IHDR fields at 16 and 20; other kinds keep read_image_header's values.
bool read_declared_size(const std::string& path, int64_t* width, int64_t* height) {
    ImageHeader h;
    if (!read_image_header(path, &h)) return false;
    *width = h.width;
    *height = h.height;
    if (h.type == "PNG") {
        FilePtr f = open_file(path);
        unsigned char b[24] = {};
        if (!f || std::fread(b, 1, sizeof b, f.get()) != sizeof b) return false;
        auto be32 = [](const unsigned char* p) {
            return static_cast<int64_t>((static_cast<uint32_t>(p[0]) << 24) |
                                        (static_cast<uint32_t>(p[1]) << 16) |
                                        (static_cast<uint32_t>(p[2]) << 8) | p[3]);
        };
        *width = be32(b + 16);
        *height = be32(b + 20);
    }
    return true;
}

bool read_gif_layout(const std::string& path, GifLayout* out) {
    FilePtr f = open_file(path);
    if (!f) return false;
    FileSource src(f.get());
    return gif_layout(src, out);
}

bool read_gif_layout_bytes(std::span<const unsigned char> bytes, GifLayout* out) {
    MemorySource src(bytes.data(), bytes.size());
    return gif_layout(src, out);
}

int probe_image_file(const std::string& path) {
    FilePtr f = open_file(path);
    // Open failure gets its own code, 0, apart from PROBE_UNKNOWN for files that opened but were
    // not recognised.
    if (!f) return PROBE_UNREADABLE;
    FileSource src(f.get());
    return probe(src);
}

int probe_image_bytes(std::span<const unsigned char> bytes) {
    MemorySource src(bytes.data(), bytes.size());
    return probe(src);
}

bool read_image_header(const std::string& path, ImageHeader* out) {
    FilePtr f = open_file(path);
    if (!f) return false;
    FileSource src(f.get());
    return read_header(src, out);
}

bool read_image_header_bytes(std::span<const unsigned char> bytes, ImageHeader* out) {
    MemorySource src(bytes.data(), bytes.size());
    return read_header(src, out);
}

std::string describe_size_text(int width, int height, const std::string& type, long long size,
                               bool single_precision) {
    const std::string head = "尺寸: " + std::to_string(width) + " x " + std::to_string(height) +
                             ", 类型: " + type + " 图片, 大小: ";
    // Example: 1536 bytes gives 1.5 KB; 3000000 bytes gives 2.86, written 2.9 MB.
    if (size <= 1023) return head + std::to_string(size) + " 字节";
    // "%0.1f" as the "C" locale writes it, under any locale.
    if (size <= 1048575)
        return head + support::format_fixed(static_cast<double>(size) / 1024.0, 1) + " KB";
    // Divides in float, twice, rather than once in double.
    if (single_precision) {
        float mb = static_cast<float>(size) / 1024.0f / 1024.0f;
        return head + support::format_fixed(static_cast<double>(mb), 1) + " MB";
    }
    return head + support::format_fixed(static_cast<double>(size) / 1048576.0, 1) + " MB";
}

bool describe_image_header(const std::string& path, std::string* text) {
    ImageHeader h;
    if (!read_image_header(path, &h)) return false;
    *text = describe_size_text(h.width, h.height, h.type, h.file_size, false);
    return true;
}

}  // namespace lumivex::image
