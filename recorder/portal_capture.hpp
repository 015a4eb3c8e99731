// Recording on a Wayland desktop: the desktop's ScreenCast portal asks the
// user which monitor or window to share and hands out a PipeWire stream of
// it. The stream sends a picture when the screen changes; the newest one is
// held, so a grab on the recording's own schedule repeats it while nothing
// moves and the frame times stay true.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "recorder/capture_backend.hpp"

namespace lumivex::recorder {

// Layouts of a stream's pixels the capture converts from.
enum class StreamFormat { BGRx, RGBx, xRGB, xBGR, RGB, BGR };

// Bytes a pixel of `format` takes.
int stream_format_bytes(StreamFormat format);

// Copies `region` (stream pixels) of a picture of w x h with rows `stride`
// bytes apart into `out` as RGB, sized to the region; what lies outside the
// picture is black.
void copy_stream_region(const uint8_t* data, int width, int height, int stride, StreamFormat format,
                        const Rect& region, RgbFrame* out);

// What the portal is asked for.
struct PortalRequest {
    bool monitor = true;
    bool window = false;
    // The pointer in the pictures (where the portal can draw it).
    bool pointer = false;
    // A permission the portal gave before ("" none): it may skip the chooser.
    std::string restore_token;
    // Polled while waiting for the user's choice: true gives up.
    std::function<bool()> cancelled;
};

class PortalCapture : public CaptureBackend {
  public:
    // Talks to the portal and connects to the stream; waits for the first
    // picture. Never fails by throwing: see ok() and error().
    static std::unique_ptr<PortalCapture> open(const PortalRequest& request);
    ~PortalCapture() override;
    PortalCapture(const PortalCapture&) = delete;
    PortalCapture& operator=(const PortalCapture&) = delete;

    bool ok() const override;
    std::string error() const override;
    // `region` is in the desktop's coordinates: the stream's position where
    // the portal gives one, else its top-left corner is 0,0.
    bool grab(const Rect& region, bool pointer, RgbFrame* out) override;

    // Where the stream lies (position and size in pixels).
    Rect area() const;
    // The permission to keep for the next recording ("" when the portal
    // gave none).
    std::string restore_token() const;
    // The user closed the chooser.
    bool cancelled() const;

    // The stream's side, shared with PipeWire's callbacks.
    struct State;

  private:
    PortalCapture();
    std::unique_ptr<State> s_;
};

// Opens a portal capture once, on the thread that first grabs; the same
// object is handed out when it was opened before (the command line opens it
// early to learn the stream's size).
BackendOpener portal_backend(std::shared_ptr<std::unique_ptr<PortalCapture>> opened);

// Which source a recording uses by default: the portal when this program
// talks to a Wayland compositor, X11 otherwise.
bool portal_preferred();

}  // namespace lumivex::recorder
