// Fast header probes: what kind of picture a file is, and its size, from its
// first bytes, before ImageMagick sees it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lumivex::image {

// Probe result codes.
constexpr int PROBE_UNREADABLE = 0;     // the file cannot be opened
constexpr int PROBE_ANIMATED_GIF = -1;  // a GIF with more than one image
constexpr int PROBE_UNKNOWN = -2;       // unknown signature or GIF block structure
constexpr int PROBE_JPEG = 113;
constexpr int PROBE_PNG = 114;
constexpr int PROBE_GIF = 115;  // one image, or any GIF87a
constexpr int PROBE_BMP = 116;

int probe_image_file(const std::string& path);
// The same on bytes in memory.
int probe_image_bytes(std::span<const unsigned char> bytes);

struct ImageHeader {
    std::string type;  // "BMP", "JPEG", "GIF", "PNG"
    int width = 0;
    int height = 0;
    int64_t file_size = 0;
};
// True when type, size and file size were read and are positive.
bool read_image_header(const std::string& path, ImageHeader* out);
// The same on bytes in memory; `file_size` is the length the file would have.
bool read_image_header_bytes(std::span<const unsigned char> bytes, ImageHeader* out);

// Pictures are refused above these sizes before anything decodes them: a few
// bytes of header can declare a picture of many gigabytes.
constexpr int64_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = 100'000'000;
bool picture_too_large(int64_t width, int64_t height);
// The size the file declares, at full width (the PNG header's 32-bit numbers,
// where read_image_header takes 16 bits); false when there is no header.
bool read_declared_size(const std::string& path, int64_t* width, int64_t* height);

// A GIF's logical screen and how many images it holds, from its blocks.
struct GifLayout {
    int width = 0;
    int height = 0;
    int64_t images = 0;
};
bool read_gif_layout(const std::string& path, GifLayout* out);
bool read_gif_layout_bytes(std::span<const unsigned char> bytes, GifLayout* out);

// "尺寸: W x H, 类型: T 图片, 大小: ..." from the header, or false.
bool describe_image_header(const std::string& path, std::string* text);

// Size texts shared with the ImageMagick-based description: bytes up to 1023,
// KB up to 1048575, MB from there; `single_precision` divides the MB in float,
// as the ImageMagick-based description does.
std::string describe_size_text(int width, int height, const std::string& type, long long size,
                               bool single_precision);

}  // namespace lumivex::image
