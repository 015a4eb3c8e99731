// Where a recording's pictures come from. The session grabs on its own
// schedule through this interface; the X server is one source, and a
// desktop without X (the portal's stream) is another. A backend is opened
// on the thread that grabs and used only there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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

// Whether the pointer is drawn into a frame of the region: only when its hot
// spot (where it points) is inside. A pointer outside leaves no trace, not
// even the part of its image that reaches in.
bool pointer_shown(const Rect& region, int hot_x, int hot_y);

// Lays an ARGB pointer image (premultiplied, as XFixes gives it) onto the
// frame with its top-left corner at (x, y) of the frame; parts outside are cut.
// An image shorter than width x height is not drawn.
void draw_pointer(RgbFrame* frame, std::span<const uint32_t> argb, int width, int height, int x,
                  int y);

class CaptureBackend {
  public:
    virtual ~CaptureBackend() = default;
    // Whether it opened; why not is in error().
    virtual bool ok() const = 0;
    virtual std::string error() const = 0;
    // The region (screen pixels) into `out`, sized to it; with `pointer`,
    // the pointer drawn at its hot spot. False when the source failed.
    virtual bool grab(const Rect& region, bool pointer, RgbFrame* out) = 0;
};

// Opens the source of a recording; called on the grabbing thread.
using BackendOpener = std::function<std::unique_ptr<CaptureBackend>()>;

// The X server named by `display` ("" for $DISPLAY).
BackendOpener x11_backend(const std::string& display);

}  // namespace lumivex::recorder
