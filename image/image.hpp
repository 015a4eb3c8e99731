// The thin layer every image passes through on its way in and out of
// ImageMagick: reading with normalisation (profiles stripped, BMP alpha dropped,
// CMYK made sRGB), writing, canvases, centring a frame on the output canvas,
// thumbnails and one-line descriptions.
#pragma once

#include <cstddef>
#include <string>

#include "platform/magick_handles.hpp"
#include "support/prompter.hpp"

namespace lumivex::image {

using platform::WandPtr;

// List-view thumbnails are THUMB_ICON_SIZE x THUMB_ICON_SIZE.
constexpr int THUMB_ICON_SIZE = 82;

// "MagickReadImage() 发生错误：\n\n<source> unknown <line> <exception>" and twins:
// `what` is the call's name as shown, e.g. "MagickReadImage()".
// What an ImageMagick failure on `wand` means for the user, from the error
// kind and the system's error number at the time (call it right after the
// failed call); its own text goes to the message log.
std::string magick_failure_reason(MagickWand* wand, bool writing);
// Why a picture could not be read, for the user: the file, and what is wrong
// with it in plain words (missing, a folder, no permission, too large,
// damaged). ImageMagick's own text, when `wand` holds it, goes to the log.
std::string read_failure_text(const std::string& path, MagickWand* wand);
std::string magick_error_text(const std::string& what, const char* source, unsigned long line,
                              MagickWand* wand);
// The exception description of a wand ("" when none).
std::string magick_exception(MagickWand* wand);

void ensure_srgb(MagickWand* wand);
// Reads a file into an existing handle, strips it, drops a BMP's alpha and
// makes it sRGB. No message on failure.
bool read_image_into(MagickWand* wand, const std::string& path);
// The format follows from the file name's extension.
bool write_image(MagickWand* wand, const std::string& path);
// The loader of the output pipelines; shows the read error and returns null.
WandPtr load_for_compose(const std::string& path, support::PromptOwner owner = nullptr);
// The same, leaving the error text (which names the file) to the caller: a
// build reading on several threads shows one message, not one per thread.
WandPtr try_load_for_compose(const std::string& path, std::string* error);
WandPtr new_canvas(size_t width, size_t height, const std::string& color);
// Centres `image` on a W x H canvas of `color`, shrinking it (never enlarging)
// to fit. An image of exactly the canvas size without alpha (or on "none") comes
// back as the same handle.
WandPtr fit_to_canvas(size_t width, size_t height, WandPtr image, const std::string& color);
// The scaled size fit_to_canvas gives a w x h picture on a W x H canvas.
void fit_size(size_t w, size_t h, size_t width, size_t height, size_t* out_w, size_t* out_h);
bool is_cmyk_file(const std::string& path);
// False for an animation: a sequence of several images with a delay.
bool is_still_image(MagickWand* wand);

struct Thumbnail {
    int code = 0;         // 1 made, 0 the file could not be read, -1 an animation
    std::string png;      // the THUMB_ICON_SIZE square picture, PNG-encoded
    std::string message;  // for code 0: what went wrong
};
// Whether a file decodes whole as the thumbnail reads it, without making one:
// the Thumbnail codes (1 a still picture, 0 unreadable, -1 an animation).
int check_picture(const std::string& path);
// The thumbnail of a file: the picture fitted into the box less 2 pixels, on a
// white 80 x 80 canvas, an optional badge at (bx, by), a grey 1-pixel frame.
Thumbnail make_thumbnail_icon(const std::string& path, int box_w, int box_h,
                              MagickWand* badge = nullptr, long bx = 0, long by = 0);

// The status text of a file read through ImageMagick: true and "尺寸: ...", or
// false and "注意: 这不是一个有效的图片".
bool describe_image(const std::string& path, std::string* text);

}  // namespace lumivex::image
