/*
 * Builds the image test inputs and reads results back, using ImageMagick wands held by the
 * platform layer's owning pointers. start_magick initialises the library once for the binary.
 * write_solid and write_animated_gif make input files. pixel_at, differing_pixels and near turn
 * output into 8-bit RGBA values for comparison.
 */
#include "tests/image_fixtures.hpp"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "platform/folders.hpp"
#include "platform/magick_setup.hpp"

namespace lumivex::test {

void start_magick() {
    static std::once_flag once;
    // call_once makes repeated calls from every suite's setup start the library a single time.
    // That one run also silences libav logging.
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        platform::magick_start(platform::magick_config_folder(platform::program_folder()));
    });
}

void write_solid(const std::string& path, size_t w, size_t h, const std::string& color) {
    platform::WandPtr wand = platform::new_wand();
    platform::PixelWandPtr pixel = platform::new_pixel_wand();
    PixelSetColor(pixel.get(), color.c_str());
    MagickNewImage(wand.get(), w, h, pixel.get());
    MagickWriteImage(wand.get(), path.c_str());
}

void write_animated_gif(const std::string& path, int frames) {
    platform::WandPtr wand = platform::new_wand();
    const char* colors[] = {"#ff0000", "#00ff00", "#0000ff"};
    // Frames cycle red, green, blue. Each MagickNewImage adds a frame, and the delay of 10 is set
    // on the frame just added.
    for (int i = 0; i < frames; ++i) {
        platform::PixelWandPtr pixel = platform::new_pixel_wand();
        PixelSetColor(pixel.get(), colors[i % 3]);
        MagickNewImage(wand.get(), 8, 8, pixel.get());
        MagickSetImageDelay(wand.get(), 10);
    }
    MagickSetImageFormat(wand.get(), "GIF");
    // MagickTrue writes every frame into the one file rather than a file per frame.
    MagickWriteImages(wand.get(), path.c_str(), MagickTrue);
}

Rgba pixel_at(MagickWand* wand, long x, long y) {
    platform::PixelWandPtr p = platform::new_pixel_wand();
    MagickGetImagePixelColor(wand, x, y, p.get());
    // Channels come as 0..1 and are rounded, so 0.5 becomes 127.5 and then 128.
    auto to8 = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
    return Rgba{to8(PixelGetRed(p.get())), to8(PixelGetGreen(p.get())), to8(PixelGetBlue(p.get())),
                to8(PixelGetAlpha(p.get()))};
}

namespace {

std::vector<unsigned char> rgba_as_shown(MagickWand* w) {
    const size_t width = MagickGetImageWidth(w), height = MagickGetImageHeight(w);
    std::vector<unsigned char> px(width * height * 4);
    MagickExportImagePixels(w, 0, 0, width, height, "RGBA", CharPixel, px.data());
    // Without an alpha channel the exported alpha is forced to 255, so an opaque picture equals
    // one whose alpha is fully opaque.
    if (MagickGetImageAlphaChannel(w) != MagickTrue)
        for (size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    return px;
}

}  // namespace

size_t differing_pixels(MagickWand* a, MagickWand* b) {
    const size_t w = MagickGetImageWidth(a), h = MagickGetImageHeight(a);
    // For different sizes it returns w*h+1, more than any count possible at a's size.
    if (w != MagickGetImageWidth(b) || h != MagickGetImageHeight(b)) return w * h + 1;
    const std::vector<unsigned char> p = rgba_as_shown(a), q = rgba_as_shown(b);
    size_t n = 0;
    // A pixel differs when alpha differs, or when alpha is nonzero and a colour differs; two fully
    // transparent pixels of different colours match.
    for (size_t i = 0; i < p.size(); i += 4)
        if (p[i + 3] != q[i + 3] ||
            (p[i + 3] != 0 && (p[i] != q[i] || p[i + 1] != q[i + 1] || p[i + 2] != q[i + 2])))
            ++n;
    return n;
}

bool near(const Rgba& got, const Rgba& want, int tolerance) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

}  // namespace lumivex::test
