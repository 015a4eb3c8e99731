// The recorder's rules that need no window and no X server: the frame rate
// box, the schedule and its limits, the region's geometry and the screen's
// scaling. Table-tested without X.
#pragma once

#include <string>

namespace lumivex::recorder {

// The frames-per-second box: 1..30; above 30 is 30; anything else keeps `last`.
int clamp_fps(const std::string& text, int last);
// Milliseconds between frames, and the frames after which a recording stops.
int recording_interval_ms(int fps);
int recording_frame_limit(int fps);
// When frame k (from 0) of a recording that started at 0 is due, in
// microseconds: a fixed schedule, so a late frame does not shift the ones after.
long long frame_due_us(int k, int fps);

// The control strip under the region (client width 440 or more) or in the
// popup below the window (narrower); the region is the client area less the
// strip when it is inside.
constexpr int kStripHeight = 27;
constexpr int kStripMinWidth = 440;
bool strip_inside(int client_width);
int region_height(int client_width, int client_height);
// The typed width or height: at least `min`, at most `max`; text that is not
// all digits keeps `last`.
int typed_size(const std::string& text, int last, int min, int max);
// The smallest client area: 128 wide, the region at least 32 high, plus the
// strip when it is inside.
constexpr int kClientMinWidth = 128;
constexpr int kRegionMinHeight = 32;
int client_min_height(int client_width);

// A client area on the screen: its corner in screen pixels and its size.
struct ClientRect {
    int x = 0, y = 0, width = 0, height = 0;
};
// Where a moved window's client area may be: its left edge at 0 or more, its
// right edge at most the screen width, the region's bottom at most the screen
// height (the left edge wins on a screen too narrow).
ClientRect keep_on_screen(const ClientRect& c, int screen_width, int screen_height);
// An arrow key on the window: a move by one pixel, or with Ctrl the right or
// bottom edge by one pixel; a key that would leave the screen or go below the
// smallest size does nothing.
ClientRect arrow_key(const ClientRect& c, int dx, int dy, bool ctrl, int screen_width,
                     int screen_height);

// The screen's scaling: physical over logical pixels.
struct DisplayScale {
    bool scaled = false;
    float x_scale = 1;
    float y_scale = 1;
};
DisplayScale measure_display_scale(double device_pixel_ratio);
// The region in physical pixels from the client area's logical origin and
// size: each scaled and rounded to the nearest pixel, so with scaling the
// frames are the screen's own pixels under the region, edge to edge.
struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
};
ScreenRect scaled_region(int x, int y, int width, int height, const DisplayScale& scale);

// Seconds shown while recording: frames x interval, not the time elapsed.
int recorded_seconds(int frames, int fps);

}  // namespace lumivex::recorder
