// Holds a grab of F8 on the root window until killed: another program that
// took the recorder's key first. Prints "grabbed", or "taken" when another
// client holds the key already.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

namespace {

bool g_refused = false;

extern "C" int note_error(Display*, XErrorEvent* e) {
    if (e->error_code == BadAccess) g_refused = true;
    return 0;
}

}  // namespace

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSetErrorHandler(note_error);
    const KeyCode f8 = XKeysymToKeycode(d, XK_F8);
    for (unsigned mods : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                          static_cast<unsigned>(LockMask | Mod2Mask)})
        XGrabKey(d, f8, mods, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSetErrorHandler(note_error);
    XSync(d, False);
    std::puts(g_refused ? "taken" : "grabbed");
    std::fflush(stdout);
    for (;;) pause();
}
