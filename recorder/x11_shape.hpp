// The recorder's window with nothing of it shown: an empty X Shape, so the
// screen below shows through all of it and takes the clicks. Qt cannot ask for
// this: an empty mask means "no mask" to it, the whole window.
#pragma once

namespace lumivex::recorder {

// `display` is the Xlib display of the connection the window was made on (so
// the request follows Qt's own in order); false when there is no display.
bool clear_window_shape(void* display, unsigned long window);

}  // namespace lumivex::recorder
