/*
 * Pure arithmetic behind the recorder window: text from the frame-rate and size boxes turned into
 * bounded numbers, the frame schedule and its limits, where the strip sits and how tall the region
 * is, how far a window may move or grow by arrow key, and the step from logical to physical
 * pixels. Each function reads only its arguments and the constants in rules.hpp.
 */
#include "recorder/rules.hpp"

#include <algorithm>
#include <cmath>

#include "support/text.hpp"

namespace lumivex::recorder {

int clamp_fps(const std::string& text, int last) {
    // Empty text, non-digits or more than four digits keep last; "0" also keeps it, and "45"
    // becomes 30.
    if (text.empty() || !support::is_digits(text) || text.size() > 4) return last;
    const int v = std::stoi(text);
    if (v < 1) return last;
    return v > 30 ? 30 : v;
}

int recording_interval_ms(int fps) {
    return 1000 / (fps > 0 ? fps : 1);
}

int recording_frame_limit(int fps) {
    // At 10 fps this is 600 frames of 100 ms, about sixty seconds of recording.
    return fps * 60;
}

long long frame_due_us(int k, int fps) {
    // The product is taken in 64 bits before dividing: frame 3 at 10 fps is due at 300000 us.
    return static_cast<long long>(k) * 1000000LL / (fps > 0 ? fps : 1);
}

bool strip_inside(int client_width) {
    return client_width >= kStripMinWidth;
}

int region_height(int client_width, int client_height) {
    return strip_inside(client_width) ? client_height - kStripHeight : client_height;
}

int typed_size(const std::string& text, int last, int min, int max) {
    if (text.empty() || !support::is_digits(text) || text.size() > 5) return last;
    int v = std::stoi(text);
    if (v < min) v = min;
    if (v > max) v = max;
    return v;
}

int client_min_height(int client_width) {
    return kRegionMinHeight + (strip_inside(client_width) ? kStripHeight : 0);
}

ClientRect keep_on_screen(const ClientRect& c, int screen_width, int screen_height) {
    ClientRect r = c;
    r.x = std::max(0, std::min(r.x, screen_width - r.width));
    // The left edge is bounded on both sides, the top only from above: with screen height 1080 and
    // a 500×300 client area, which holds the strip, y is at most 1080 − 273 = 807.
    r.y = std::min(r.y, screen_height - region_height(r.width, r.height));
    return r;
}

ClientRect arrow_key(const ClientRect& c, int dx, int dy, bool ctrl, int screen_width,
                     int screen_height) {
    ClientRect r = c;
    if (!ctrl) {
        if ((dx < 0 && c.x > 0) || (dx > 0 && c.x + c.width < screen_width)) r.x += dx;
        if ((dy < 0 && c.y > 0) ||
            (dy > 0 && c.y + 1 + region_height(c.width, c.height) <= screen_height))
            r.y += dy;
        return r;
    }
    if ((dx < 0 && c.width > kClientMinWidth) || (dx > 0 && c.x + c.width < screen_width))
        r.width += dx;
    if ((dy < 0 && c.height > client_min_height(c.width)) ||
        (dy > 0 && c.y + region_height(c.width, c.height + 1) <= screen_height))
        r.height += dy;
    return r;
}

DisplayScale measure_display_scale(double device_pixel_ratio) {
    DisplayScale s;
    if (device_pixel_ratio > 0 && std::abs(device_pixel_ratio - 1.0) > 1e-6) {
        s.scaled = true;
        s.x_scale = static_cast<float>(device_pixel_ratio);
        s.y_scale = static_cast<float>(device_pixel_ratio);
    }
    return s;
}

ScreenRect scaled_region(int x, int y, int width, int height, const DisplayScale& scale) {
    if (!scale.scaled) return {x, y, width, height};
    auto at = [](int v, float f) {
        // Halves round away from zero, so a width of 333 at a scale of 1.5 gives 500.
        return static_cast<int>(std::lround(static_cast<double>(v) * static_cast<double>(f)));
    };
    return {at(x, scale.x_scale), at(y, scale.y_scale), at(width, scale.x_scale),
            at(height, scale.y_scale)};
}

int recorded_seconds(int frames, int fps) {
    // Uses the rounded interval, so at 7 fps 70 frames show 142 × 70 / 1000 = 9 seconds.
    return recording_interval_ms(fps) * frames / 1000;
}

}  // namespace lumivex::recorder
