#include "image/gif_frames.hpp"

#include <algorithm>
#include <cstring>

#include "image/image.hpp"
#include "platform/magick_handles.hpp"
#include "platform/magick_setup.hpp"
#include "support/text.hpp"

namespace lumivex::image {

namespace {

unsigned char to8(Quantum q) {
    return static_cast<unsigned char>(q / 257);
}

// The part of a w x h rectangle at (x, y) that lies on a W x H screen.
struct Span {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};
Span on_screen(long x, long y, int w, int h, int W, int H) {
    Span s;
    s.x0 = static_cast<int>(std::clamp<long>(x, 0, W));
    s.y0 = static_cast<int>(std::clamp<long>(y, 0, H));
    s.x1 = static_cast<int>(std::clamp<long>(x + w, 0, W));
    s.y1 = static_cast<int>(std::clamp<long>(y + h, 0, H));
    return s;
}

// Gives a screen without alpha an opaque one: what was hidden stays hidden.
void make_opaque(std::vector<unsigned char>* rgba, bool* matte) {
    for (size_t i = 3; i < rgba->size(); i += 4) (*rgba)[i] = 255;
    *matte = true;
}

}  // namespace

bool decode_gif_layer(std::string_view file, GifLayer* out, std::string* why) {
    platform::WandPtr w = platform::new_wand();
    MagickSetFormat(w.get(), "GIF");
    if (MagickReadImageBlob(w.get(), file.data(), file.size()) != MagickTrue ||
        MagickGetNumberImages(w.get()) < 1) {
        *why = magick_exception(w.get());
        if (why->empty()) *why = "MagickReadImageBlob()";
        return false;
    }
    MagickResetIterator(w.get());
    MagickNextImage(w.get());
    GifLayer& l = *out;
    l.width = static_cast<int>(MagickGetImageWidth(w.get()));
    l.height = static_cast<int>(MagickGetImageHeight(w.get()));
    ssize_t x = 0, y = 0;
    MagickGetImagePage(w.get(), &l.screen_width, &l.screen_height, &x, &y);
    l.x = x;
    l.y = y;
    l.matte = MagickGetImageAlphaChannel(w.get()) == MagickTrue;
    l.disposal = static_cast<int>(MagickGetImageDispose(w.get()));
    l.ticks = MagickGetImageDelay(w.get());
    platform::PixelWandPtr bg = platform::new_pixel_wand();
    MagickGetImageBackgroundColor(w.get(), bg.get());
    l.background[0] = to8(PixelGetRedQuantum(bg.get()));
    l.background[1] = to8(PixelGetGreenQuantum(bg.get()));
    l.background[2] = to8(PixelGetBlueQuantum(bg.get()));
    l.rgba.resize(static_cast<size_t>(l.width) * static_cast<size_t>(l.height) * 4u);
    if (MagickExportImagePixels(w.get(), 0, 0, static_cast<size_t>(l.width),
                                static_cast<size_t>(l.height), "RGBA", CharPixel,
                                l.rgba.data()) != MagickTrue) {
        *why = magick_exception(w.get());
        if (why->empty()) *why = "MagickExportImagePixels()";
        return false;
    }
    return true;
}

void GifCoalescer::add(const GifLayer& l) {
    const bool first = !started_;
    if (first) {
        // The screen: the first picture's page, else the picture and its offset.
        width_ = static_cast<int>(l.screen_width);
        height_ = static_cast<int>(l.screen_height);
        if (width_ == 0) width_ = l.width + static_cast<int>(std::max<long>(l.x, 0));
        if (height_ == 0) height_ = l.height + static_cast<int>(std::max<long>(l.y, 0));
        // The background colour, transparent: where no picture lies the
        // screen is empty, once the screen has alpha at all.
        const size_t n = static_cast<size_t>(width_) * static_cast<size_t>(height_);
        screen_.resize(n * 4);
        for (size_t i = 0; i < n; ++i) {
            unsigned char* p = &screen_[i * 4];
            p[0] = l.background[0];
            p[1] = l.background[1];
            p[2] = l.background[2];
            p[3] = 0;
        }
        matte_ = l.matte;
        restore_ = screen_;
        restore_matte_ = matte_;
        started_ = true;
    } else {
        // What the previous picture leaves: the screen as it was before it
        // (previous), or as it is, cleared where it lay (background).
        if (previous_disposal_ != 3) {
            restore_ = screen_;
            restore_matte_ = matte_;
        }
        if (previous_disposal_ == 2) {
            if (!restore_matte_) make_opaque(&restore_, &restore_matte_);
            const Span s = on_screen(prev_x_, prev_y_, prev_w_, prev_h_, width_, height_);
            for (int yy = s.y0; yy < s.y1; ++yy)
                for (int xx = s.x0; xx < s.x1; ++xx)
                    restore_[(static_cast<size_t>(yy) * static_cast<size_t>(width_) +
                              static_cast<size_t>(xx)) *
                                 4 +
                             3] = 0;
        }
        screen_ = restore_;
        matte_ = restore_matte_;
    }
    // The picture laid on: copied whole when it is the first or has no
    // transparent colour; otherwise its transparent pixels let the screen show.
    const bool over = !first && l.matte;
    // Laying a picture with alpha on a screen without gives the screen alpha,
    // opaque everywhere.
    if (over && !matte_) make_opaque(&screen_, &matte_);
    const Span s = on_screen(l.x, l.y, l.width, l.height, width_, height_);
    for (int yy = s.y0; yy < s.y1; ++yy) {
        const unsigned char* src =
            &l.rgba[(static_cast<size_t>(yy - l.y) * static_cast<size_t>(l.width) +
                     static_cast<size_t>(s.x0 - l.x)) *
                    4];
        unsigned char* dst = &screen_[(static_cast<size_t>(yy) * static_cast<size_t>(width_) +
                                       static_cast<size_t>(s.x0)) *
                                      4];
        const size_t count = static_cast<size_t>(s.x1 - s.x0);
        if (!over) {
            std::memcpy(dst, src, count * 4);
            continue;
        }
        for (size_t k = 0; k < count; ++k, src += 4, dst += 4)
            if (src[3] != 0) std::memcpy(dst, src, 4);
    }
    previous_disposal_ = l.disposal;
    prev_x_ = l.x;
    prev_y_ = l.y;
    prev_w_ = l.width;
    prev_h_ = l.height;
}

void GifCoalescer::copy_screen(std::vector<unsigned char>* out) const {
    *out = screen_;
    if (matte_) return;
    // Without alpha the background left where no picture lay shows opaque.
    for (size_t i = 3; i < out->size(); i += 4) (*out)[i] = 255;
}

}  // namespace lumivex::image
