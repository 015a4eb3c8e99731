// Holds a grab of F8 on the root window until killed: another program that
// took the recorder's key first.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <initializer_list>

int main() {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    const KeyCode f8 = XKeysymToKeycode(d, XK_F8);
    for (unsigned mods : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                          static_cast<unsigned>(LockMask | Mod2Mask)})
        XGrabKey(d, f8, mods, DefaultRootWindow(d), True, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    std::puts("grabbed");
    std::fflush(stdout);
    for (;;) pause();
}
