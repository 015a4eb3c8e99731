#include "output/layer_optimiser.hpp"

#include <algorithm>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "pixels are exported as four 16-bit values read as one 64-bit word");

namespace lumivex::output {

namespace {

constexpr uint16_t kTransparent = 65535;
// ImageMagick's half-way opacity: at most this is "opaque" when it tells
// whether a pixel was cleared.
constexpr uint16_t kHalf = 32767;

uint16_t opacity_of(uint64_t p) {
    return static_cast<uint16_t>(p >> 48);
}

constexpr uint64_t kColour = 0x0000FFFFFFFFFFFFull;

// What a comparison sees of a frame's pixel: without an alpha channel, opaque.
uint64_t mask_of(const FramePixels& f) {
    return f.matte ? ~uint64_t{0} : kColour;
}

// Two pixels the same: the same opacity, and the same colour unless both are
// fully transparent.
bool same(uint64_t a, uint64_t b) {
    return a == b || (opacity_of(a) == kTransparent && opacity_of(b) == kTransparent);
}

// The three ways of comparing two frames, on the pixels as seen.
enum class Compare { Any, Clear, Overlay };

template <Compare kind>
bool differs(uint64_t a, uint64_t b) {
    if constexpr (kind == Compare::Any) {
        return !same(a, b);
    } else if constexpr (kind == Compare::Clear) {
        return opacity_of(a) <= kHalf && opacity_of(b) > kHalf;
    } else {
        return opacity_of(b) <= kHalf && !same(a, b);
    }
}

template <Compare kind>
bool row_differs(const uint64_t* a, const uint64_t* b, int width, uint64_t ma, uint64_t mb) {
    for (int x = 0; x < width; ++x)
        if (differs<kind>(a[x] & ma, b[x] & mb)) return true;
    return false;
}

// The bounding box of the pixels that differ, or the null rectangle.
template <Compare kind>
LayerRect bounds_of(const FramePixels& one, const FramePixels& two) {
    const int w = one.width;
    const int h = one.height;
    const uint64_t* a = one.px.data();
    const uint64_t* b = two.px.data();
    const uint64_t ma = mask_of(one);
    const uint64_t mb = mask_of(two);
    auto row = [&](int y) { return static_cast<size_t>(y) * static_cast<size_t>(w); };
    int top = 0;
    while (top < h && !row_differs<kind>(a + row(top), b + row(top), w, ma, mb)) ++top;
    if (top == h) return LayerRect{-1, -1, 1, 1};
    int bottom = h - 1;
    while (bottom > top && !row_differs<kind>(a + row(bottom), b + row(bottom), w, ma, mb))
        --bottom;
    int left = w;
    int right = -1;
    for (int y = top; y <= bottom; ++y) {
        const uint64_t* p = a + row(y);
        const uint64_t* q = b + row(y);
        for (int x = 0; x < left; ++x)
            if (differs<kind>(p[x] & ma, q[x] & mb)) {
                left = x;
                break;
            }
        for (int x = w - 1; x > right; --x)
            if (differs<kind>(p[x] & ma, q[x] & mb)) {
                right = x;
                break;
            }
    }
    return LayerRect{left, top, static_cast<unsigned long>(right - left + 1),
                     static_cast<unsigned long>(bottom - top + 1)};
}

// Whether going from `one` to `two` clears a pixel (opaque to transparent)
// inside `rect`, by the stored opacity even of a frame without alpha channel,
// as ImageMagick asks it.
bool clears(const FramePixels& one, const FramePixels& two, const LayerRect& rect) {
    if (rect.null()) return false;
    for (unsigned long y = 0; y < rect.height; ++y) {
        const size_t start = (static_cast<size_t>(rect.y) + y) * static_cast<size_t>(one.width) +
                             static_cast<size_t>(rect.x);
        for (unsigned long x = 0; x < rect.width; ++x)
            if (differs<Compare::Clear>(one.px[start + x], two.px[start + x])) return true;
    }
    return false;
}

// Background disposal: the rectangle made fully transparent, colours kept; a
// frame without alpha channel gets one, opaque, first.
void clear_rect(FramePixels* image, const LayerRect& rect) {
    if (rect.null()) return;
    if (!image->matte) {
        for (uint64_t& p : image->px) p &= kColour;
        image->matte = true;
    }
    const uint64_t mask = uint64_t{kTransparent} << 48;
    for (unsigned long y = 0; y < rect.height; ++y) {
        uint64_t* p = image->px.data() +
                      (static_cast<size_t>(rect.y) + y) * static_cast<size_t>(image->width) +
                      static_cast<size_t>(rect.x);
        for (unsigned long x = 0; x < rect.width; ++x) p[x] |= mask;
    }
}

// ImageMagick's test of two colours being the same (no fuzz): equal opacity,
// and the colour equal where the pixels are opaque; partly transparent
// pixels compare their colours weighted by their alpha.
bool similar(uint64_t p, uint64_t q) {
    if (p == q) return true;
    const double ap = 65535.0 - opacity_of(p);
    const double aq = 65535.0 - opacity_of(q);
    const double da = ap - aq;
    if (da * da > 0.5) return false;
    const double scale = (ap / 65535.0) * (aq / 65535.0);
    if (scale <= 1.0e-12) return true;
    double distance = 3.0 * da * da;
    for (int shift = 0; shift < 48; shift += 16) {
        const double d =
            static_cast<double>((p >> shift) & 0xFFFF) - static_cast<double>((q >> shift) & 0xFFFF);
        distance += d * d * scale;
        if (distance > 1.5) return false;
    }
    return true;
}

// `src` drawn over `dst` (ImageMagick's "over" on 16-bit values).
uint64_t over(uint64_t src, uint64_t dst) {
    const uint16_t so = opacity_of(src);
    if (so == 0) return src;
    if (so == kTransparent) return dst;
    const double sa = 1.0 - so / 65535.0;
    const double da = 1.0 - opacity_of(dst) / 65535.0;
    const double gamma = sa + da - sa * da;
    uint64_t out = 0;
    for (int shift = 0; shift < 48; shift += 16) {
        const double sc = static_cast<double>((src >> shift) & 0xFFFF);
        const double dc = static_cast<double>((dst >> shift) & 0xFFFF);
        const double c = (sc * sa + dc * da * (1.0 - sa)) / gamma;
        out |= static_cast<uint64_t>(std::clamp(c + 0.5, 0.0, 65535.0)) << shift;
    }
    const double opacity = 65535.0 * (1.0 - gamma);
    return out | (static_cast<uint64_t>(std::clamp(opacity + 0.5, 0.0, 65535.0)) << 48);
}

}  // namespace

std::vector<unsigned char> ShownPicture::unchanged(const FramePixels& frame,
                                                   const LayerRect& rect) const {
    std::vector<unsigned char> mask;
    if (shown_.px.empty() || rect.null()) return mask;
    mask.resize(rect.area());
    const uint64_t m = mask_of(frame);
    size_t k = 0;
    for (unsigned long y = 0; y < rect.height; ++y) {
        const size_t row = (static_cast<size_t>(rect.y) + y) * static_cast<size_t>(frame.width) +
                           static_cast<size_t>(rect.x);
        for (unsigned long x = 0; x < rect.width; ++x, ++k) {
            const uint64_t p = frame.px[row + x] & m;
            mask[k] = opacity_of(p) > kHalf || similar(p, shown_.px[row + x]);
        }
    }
    return mask;
}

void ShownPicture::draw(const FramePixels& frame, const LayerChoice& layer) {
    if (shown_.px.empty()) shown_ = FramePixels::transparent(frame.width, frame.height);
    if (layer.disposal == Disposal::Previous || layer.rect.null()) return;
    const LayerRect& r = layer.rect;
    const uint64_t m = mask_of(frame);
    for (unsigned long y = 0; y < r.height; ++y) {
        const size_t row = (static_cast<size_t>(r.y) + y) * static_cast<size_t>(frame.width) +
                           static_cast<size_t>(r.x);
        for (unsigned long x = 0; x < r.width; ++x) {
            uint64_t& d = shown_.px[row + x];
            d = layer.disposal == Disposal::Background ? uint64_t{kTransparent} << 48
                                                       : over(frame.px[row + x] & m, d);
        }
    }
}

FramePixels FramePixels::transparent(int width, int height) {
    FramePixels f;
    f.width = width;
    f.height = height;
    f.px.assign(static_cast<size_t>(width) * static_cast<size_t>(height),
                uint64_t{kTransparent} << 48);
    return f;
}

FramePixels export_pixels(MagickWand* wand) {
    FramePixels f;
    f.width = static_cast<int>(MagickGetImageWidth(wand));
    f.height = static_cast<int>(MagickGetImageHeight(wand));
    f.px.resize(static_cast<size_t>(f.width) * static_cast<size_t>(f.height));
    // "P" leaves the opacity 0: opaque.
    const char* map = MagickGetImageAlphaChannel(wand) == MagickTrue ? "RGBO" : "RGBP";
    MagickExportImagePixels(wand, 0, 0, static_cast<size_t>(f.width), static_cast<size_t>(f.height),
                            map, ShortPixel, f.px.data());
    return f;
}

std::optional<LayerChoice> LayerOptimiser::add(FramePixels frame) {
    const int i = count_++;
    if (i == 0) {
        // The first frame is drawn on a transparent canvas: only its pixels
        // that are not fully transparent count.
        disposed_ = FramePixels::transparent(frame.width, frame.height);
        last_rect_ = bounds_of<Compare::Any>(disposed_, frame);
        last_disposal_ = Disposal::None;
        previous_ = std::move(frame);
        return std::nullopt;
    }
    // None disposal of the previous frame first.
    LayerRect rect = bounds_of<Compare::Any>(previous_, frame);
    bool cleared = clears(previous_, frame, rect);
    Disposal disposal = Disposal::None;
    FramePixels background;
    if (!rect.null()) {
        // Previous disposal: the frame drawn over what the previous one was
        // drawn on.
        LayerRect tried = bounds_of<Compare::Any>(disposed_, frame);
        bool tried_clears = clears(disposed_, frame, tried);
        if ((!tried_clears && cleared) || tried.area() < rect.area()) {
            cleared = tried_clears;
            rect = tried;
            disposal = Disposal::Previous;
        }
        // Background disposal: the previous frame's rectangle cleared.
        background = previous_;
        LayerRect cleared_rect = last_rect_;
        clear_rect(&background, cleared_rect);
        tried = bounds_of<Compare::Any>(background, frame);
        tried_clears = clears(background, frame, tried);
        if (tried_clears) {
            // The cleared rectangle grows to take in the pixels this frame
            // clears.
            tried = bounds_of<Compare::Clear>(previous_, frame);
            if (cleared_rect.null()) {
                cleared_rect = tried;
            } else {
                if (tried.x < cleared_rect.x) {
                    cleared_rect.width += static_cast<unsigned long>(cleared_rect.x - tried.x);
                    if (cleared_rect.width < tried.width) cleared_rect.width = tried.width;
                    cleared_rect.x = tried.x;
                } else {
                    tried.width += static_cast<unsigned long>(tried.x - cleared_rect.x);
                    if (cleared_rect.width < tried.width) cleared_rect.width = tried.width;
                }
                if (tried.y < cleared_rect.y) {
                    cleared_rect.height += static_cast<unsigned long>(cleared_rect.y - tried.y);
                    if (cleared_rect.height < tried.height) cleared_rect.height = tried.height;
                    cleared_rect.y = tried.y;
                } else {
                    tried.height += static_cast<unsigned long>(tried.y - cleared_rect.y);
                    if (cleared_rect.height < tried.height) cleared_rect.height = tried.height;
                }
            }
            clear_rect(&background, cleared_rect);
            tried = bounds_of<Compare::Overlay>(background, frame);
        }
        if (cleared || cleared_rect.area() + tried.area() < last_rect_.area() + rect.area()) {
            last_rect_ = cleared_rect;
            rect = tried;
            disposal = Disposal::Background;
        }
    }
    const LayerChoice done{i - 1, last_rect_, disposal};
    // What the next frame is drawn on.
    if (disposal == Disposal::None)
        disposed_ = std::move(previous_);
    else if (disposal == Disposal::Background)
        disposed_ = std::move(background);
    previous_ = std::move(frame);
    last_rect_ = rect;
    last_disposal_ = disposal;
    return done;
}

std::optional<LayerChoice> LayerOptimiser::finish() {
    if (count_ == 0) return std::nullopt;
    // The last frame keeps the disposal chosen for the one before it.
    LayerChoice last{count_ - 1, last_rect_, last_disposal_};
    previous_ = FramePixels();
    disposed_ = FramePixels();
    count_ = 0;
    return last;
}

}  // namespace lumivex::output
