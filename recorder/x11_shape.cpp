#include "recorder/x11_shape.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace lumivex::recorder {

bool clear_window_shape(void* display, unsigned long window) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return false;
    int event_base = 0, error_base = 0;
    if (!XShapeQueryExtension(d, &event_base, &error_base)) return false;
    // No rectangles: nothing of the window is drawn, and with the bounding
    // shape empty no pointer event lands on it either.
    XShapeCombineRectangles(d, window, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    XFlush(d);
    return true;
}

bool window_origin_on_screen(void* display, unsigned long window, int* x, int* y) {
    auto* d = static_cast<Display*>(display);
    if (!d || !window) return false;
    Window child = 0;
    return XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, x, y, &child) != 0;
}

}  // namespace lumivex::recorder
