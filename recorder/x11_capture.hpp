// Grabbing a rectangle of the X screen with the pointer drawn in: shared
// memory (XShm) when the server offers it, XGetImage otherwise. The part of
// the rectangle outside the screen is black, so a region that leaves the
// screen still gives whole frames.
#pragma once

#include <memory>
#include <string>

#include "recorder/capture_backend.hpp"

namespace lumivex::recorder {

class X11Capture : public CaptureBackend {
  public:
    // Opens its own connection to the display ("" for $DISPLAY).
    explicit X11Capture(const std::string& display = std::string());
    ~X11Capture();
    X11Capture(const X11Capture&) = delete;
    X11Capture& operator=(const X11Capture&) = delete;

    bool ok() const override;
    std::string error() const override { return error_; }
    int screen_width() const;
    int screen_height() const;
    bool uses_shm() const;

    // Grabs the rectangle (screen pixels) into `out`, sized to it; with
    // `pointer`, the pointer image is drawn at the pointer's hot spot.
    bool grab(const Rect& rect, bool pointer, RgbFrame* out) override;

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
