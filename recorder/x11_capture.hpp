// Grabbing a rectangle of the X screen with the pointer drawn in: shared
// memory (XShm) when the server offers it, XGetImage otherwise. The part of
// the rectangle outside the screen is black, so a region that leaves the
// screen still gives whole frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace lumivex::recorder {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The part of `r` on a screen of w x h (empty when none).
Rect clip_to_screen(const Rect& r, int screen_width, int screen_height);

// A frame as grabbed: RGB, 3 bytes a pixel, rows top to bottom.
struct RgbFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Lays an ARGB pointer image (premultiplied, as XFixes gives it) onto the
// frame with its top-left corner at (x, y) of the frame; parts outside are cut.
void draw_pointer(RgbFrame* frame, const uint32_t* argb, int width, int height, int x, int y);

class X11Capture {
  public:
    // Opens its own connection to the display ("" for $DISPLAY).
    explicit X11Capture(const std::string& display = std::string());
    ~X11Capture();
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    bool ok() const;
    std::string error() const { return error_; }
    int screen_width() const;
    int screen_height() const;
    bool uses_shm() const;

    // Grabs the rectangle (screen pixels) into `out`, sized to it; with
    // `pointer`, the pointer image is drawn at the pointer's hot spot.
    bool grab(const Rect& rect, bool pointer, RgbFrame* out);

  private:
    struct State;
    std::unique_ptr<State> s_;
    std::string error_;
};

// Makes Xlib report protocol errors instead of ending the process (a grab
// racing a screen change must not end a recording, let alone the program).
void install_x_error_handler();
// Before any other Xlib call of the process: threads may then use Xlib.
void init_x_threads();

}  // namespace lumivex::recorder
