// The recorder's window with nothing of it shown: an empty X Shape, so the
// screen below shows through all of it and takes the clicks. Qt cannot ask for
// this: an empty mask means "no mask" to it, the whole window.
#pragma once

namespace lumivex::recorder {

// `display` is the Xlib display of the connection the window was made on (so
// the request follows Qt's own in order); false when there is no display.
bool clear_window_shape(void* display, unsigned long window);

// Where the window's top-left corner is on the screen, in the screen's own
// pixels (with Qt's scaling a logical position is only near it); false when
// there is no display.
bool window_origin_on_screen(void* display, unsigned long window, int* x, int* y);

}  // namespace lumivex::recorder
