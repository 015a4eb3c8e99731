/*
 * Helpers shared by the capture sources. One clips a rectangle to the screen, two decide whether a
 * pointer image goes into an RGB frame and blend it in, and one builds an opener that creates the
 * X source only when it is called, which happens on the grabbing thread.
 */
#include "recorder/capture_backend.hpp"

#include <algorithm>

#include "recorder/x11_capture.hpp"

namespace lumivex::recorder {

// An empty result keeps the clipped left and top. For example, {-10, 5, 30, 20} on 1920x1080 gives
// {0, 5, 20, 20}, and {2000, 0, 50, 50} gives {2000, 0, 0, 0}.
Rect clip_to_screen(const Rect& r, int screen_width, int screen_height) {
    const int left = std::max(r.x, 0);
    const int top = std::max(r.y, 0);
    const int right = std::min(r.x + r.width, screen_width);
    const int bottom = std::min(r.y + r.height, screen_height);
    if (right <= left || bottom <= top) return Rect{left, top, 0, 0};
    return Rect{left, top, right - left, bottom - top};
}

// The test is half-open, so a hot spot at exactly x + width or y + height counts as outside.
bool pointer_shown(const Rect& region, int hot_x, int hot_y) {
    return hot_x >= region.x && hot_x < region.x + region.width && hot_y >= region.y &&
           hot_y < region.y + region.height;
}

void draw_pointer(RgbFrame* frame, std::span<const uint32_t> argb, int width, int height, int x,
                  int y) {
    // Each cut row and column is skipped on its own, so a pointer partly off the frame still draws
    // its inside part.
    if (width <= 0 || height <= 0 ||
        argb.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
        return;
    for (int py = 0; py < height; ++py) {
        const int fy = y + py;
        if (fy < 0 || fy >= frame->height) continue;
        for (int px = 0; px < width; ++px) {
            const int fx = x + px;
            if (fx < 0 || fx >= frame->width) continue;
            const uint32_t p = argb[static_cast<size_t>(py) * static_cast<size_t>(width) +
                                    static_cast<size_t>(px)];
            const uint32_t a = p >> 24;
            if (a == 0) continue;
            uint8_t* d =
                &frame->pixels[(static_cast<size_t>(fy) * static_cast<size_t>(frame->width) +
                                static_cast<size_t>(fx)) *
                               3];
            const uint32_t c[3] = {(p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff};
            // Premultiplied: source + destination x (1 - alpha).
            for (int k = 0; k < 3; ++k)
                d[k] = static_cast<uint8_t>(std::min<uint32_t>(255, c[k] + d[k] * (255 - a) / 255));
        }
    }
}

BackendOpener x11_backend(const std::string& display) {
    // The display name is captured by value, so the opener stays usable after the caller's string
    // is gone.
    return [display]() -> std::unique_ptr<CaptureBackend> {
        return std::make_unique<X11Capture>(display);
    };
}

}  // namespace lumivex::recorder
