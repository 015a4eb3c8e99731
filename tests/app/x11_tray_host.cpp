// A minimal system tray on a bare X server, for the tray tests: it owns the
// tray selection, docks the icon that asks (XEmbed) at the top left corner of
// the screen, in a strip of its own, and says so on stdout (one program, one
// icon at a time: a new icon takes the place of the one before). `x11_tray_host close
// WINDOW` instead asks a window to close, as a window manager's close button
// does (WM_DELETE_WINDOW).
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int ignore_errors(Display*, XErrorEvent*) {
    // An icon may go away between its request and our answer.
    return 0;
}

void send_message(Display* d, Window to, Atom type, long a, long b, long c, long e, long f,
                  long mask) {
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = a;
    ev.xclient.data.l[1] = b;
    ev.xclient.data.l[2] = c;
    ev.xclient.data.l[3] = e;
    ev.xclient.data.l[4] = f;
    XSendEvent(d, to, False, mask, &ev);
}

int close_window(Display* d, Window w) {
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(d, "WM_DELETE_WINDOW", False);
    send_message(d, w, protocols, static_cast<long>(del), CurrentTime, 0, 0, 0, NoEventMask);
    XSync(d, False);
    XCloseDisplay(d);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 1;
    XSetErrorHandler(ignore_errors);
    if (argc == 3 && std::strcmp(argv[1], "close") == 0)
        return close_window(d, static_cast<Window>(std::strtoul(argv[2], nullptr, 0)));

    const int screen = DefaultScreen(d);
    const Window root = RootWindow(d, screen);
    const Window tray = XCreateSimpleWindow(d, root, 0, 0, 240, 24, 0, 0, WhitePixel(d, screen));
    XSelectInput(d, tray, SubstructureNotifyMask | StructureNotifyMask);
    XMapWindow(d, tray);
    const long horizontal = 0;
    XChangeProperty(d, tray, XInternAtom(d, "_NET_SYSTEM_TRAY_ORIENTATION", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&horizontal), 1);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(d, name.c_str(), False);
    XSetSelectionOwner(d, selection, tray, CurrentTime);
    if (XGetSelectionOwner(d, selection) != tray) return 2;
    send_message(d, root, XInternAtom(d, "MANAGER", False), CurrentTime,
                 static_cast<long>(selection), static_cast<long>(tray), 0, 0, StructureNotifyMask);
    XSync(d, False);
    std::puts("tray");
    std::fflush(stdout);

    const Atom opcode = XInternAtom(d, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom xembed = XInternAtom(d, "_XEMBED", False);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != ClientMessage || e.xclient.message_type != opcode ||
            e.xclient.data.l[1] != 0)  // SYSTEM_TRAY_REQUEST_DOCK
            continue;
        const Window icon = static_cast<Window>(e.xclient.data.l[2]);
        XReparentWindow(d, icon, tray, 0, 0);
        XResizeWindow(d, icon, 24, 24);
        // XEMBED_EMBEDDED_NOTIFY: the icon now lives in our strip.
        send_message(d, icon, xembed, CurrentTime, 0, 0, static_cast<long>(tray), 0, NoEventMask);
        XMapRaised(d, icon);
        XSync(d, False);
        std::printf("docked %lu\n", static_cast<unsigned long>(icon));
        std::fflush(stdout);
    }
}
