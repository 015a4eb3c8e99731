/*
 * Listens for F8 and F9 system-wide on a display connection of its own. The constructor grabs both
 * keys on the root window under four lock-modifier combinations, records in taken_ the keys whose
 * grab got BadAccess, and starts a thread that runs serve. serve passes KeyPress events to on_key_
 * and reads one-byte commands from a pipe, written by set_grabbed and the destructor, to grab,
 * release or stop. From then until the join, only that thread calls Xlib on this connection.
 */
#include "recorder/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>

namespace lumivex::recorder {

namespace {

// Compared before and after each key's grabs to tell whether another client holds that key.
std::atomic<int> g_access_errors{0};
XErrorHandler g_previous = nullptr;

// Other errors go on to the handler that was installed before, or are ignored when there was none.
extern "C" int note_access_error(Display* d, XErrorEvent* e) {
    if (e->error_code == BadAccess) {
        g_access_errors.fetch_add(1);
        return 0;
    }
    return g_previous ? g_previous(d, e) : 0;
}

// A key grab matches one exact modifier state, so each key is grabbed under none, Caps Lock, Num
// Lock and both.
const unsigned kLockCombinations[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

}  // namespace

struct X11Hotkeys::State {
    Display* display = nullptr;
    Window root = 0;
    KeyCode f8 = 0;
    KeyCode f9 = 0;
    // Read end [0] is polled by serve; write end [1] takes the commands.
    int wake[2] = {-1, -1};
};

X11Hotkeys::X11Hotkeys(std::function<void(Key)> on_key, const std::string& display)
    : s_(std::make_unique<State>()), on_key_(std::move(on_key)) {
    s_->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    // On either failure ok_ stays false and no thread starts, so set_grabbed does nothing.
    if (!s_->display || ::pipe2(s_->wake, O_CLOEXEC) != 0) return;
    s_->root = DefaultRootWindow(s_->display);
    s_->f8 = XKeysymToKeycode(s_->display, XK_F8);
    s_->f9 = XKeysymToKeycode(s_->display, XK_F9);
    // A grab another client holds answers BadAccess: noted, not fatal.
    XSync(s_->display, False);
    // The sync before the swap hands errors from earlier requests to the previous handler; this
    // process-wide handler is restored after both keys.
    g_previous = XSetErrorHandler(note_access_error);
    for (KeyCode code : {s_->f8, s_->f9}) {
        const int before = g_access_errors.load();
        for (unsigned mods : kLockCombinations)
            XGrabKey(s_->display, code, mods, s_->root, True, GrabModeAsync, GrabModeAsync);
        // The sync brings any BadAccess from the four grabs in before the comparison; a key is
        // listed at most once.
        XSync(s_->display, False);
        if (g_access_errors.load() != before) taken_.push_back(code == s_->f8 ? "F8" : "F9");
    }
    XSetErrorHandler(g_previous);
    XSelectInput(s_->display, s_->root, KeyPressMask);
    ok_ = true;
    // The thread starts last, so every field it reads is already set.
    thread_ = support::start_thread([this] { serve(); });
}

void X11Hotkeys::set_grabbed(Key key, bool grabbed) {
    if (!thread_.joinable()) return;
    // '8'/'9' grab, 'a'/'b' let go; the thread serves them in order.
    const char byte = grabbed ? (key == F8 ? '8' : '9') : (key == F8 ? 'a' : 'b');
    // Bytes are served in the order they were written.
    [[maybe_unused]] ssize_t n = ::write(s_->wake[1], &byte, 1);
}

X11Hotkeys::~X11Hotkeys() {
    // 'q' ends serve, and any bytes after it are not read.
    if (thread_.joinable()) {
        const char byte = 'q';
        [[maybe_unused]] ssize_t n = ::write(s_->wake[1], &byte, 1);
        thread_.join();
    }
    if (s_->display) {
        // Ungrabbing happens after the join, so the thread no longer uses the connection.
        for (KeyCode code : {s_->f8, s_->f9})
            for (unsigned mods : kLockCombinations) XUngrabKey(s_->display, code, mods, s_->root);
        XCloseDisplay(s_->display);
    }
    for (int fd : s_->wake)
        if (fd >= 0) ::close(fd);
}

void X11Hotkeys::serve() {
    pollfd fds[2] = {{ConnectionNumber(s_->display), POLLIN, 0}, {s_->wake[0], POLLIN, 0}};
    for (;;) {
        // Events already in Xlib's queue do not show on the socket, so they are handled before
        // poll blocks.
        while (XPending(s_->display) > 0) {
            XEvent e;
            XNextEvent(s_->display, &e);
            if (e.type != KeyPress) continue;
            if (e.xkey.keycode == s_->f8) on_key_(F8);
            if (e.xkey.keycode == s_->f9) on_key_(F9);
        }
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        // Only the socket was ready, so the loop goes back to reading events.
        if (!fds[1].revents) continue;
        char asks[16];
        const ssize_t got = ::read(s_->wake[0], asks, sizeof asks);
        if (got <= 0) return;
        for (ssize_t i = 0; i < got; ++i) {
            const char a = asks[i];
            if (a == 'q') return;
            // '8' and 'a' name F8; every other byte names F9.
            const KeyCode code = a == '8' || a == 'a' ? s_->f8 : s_->f9;
            for (unsigned mods : kLockCombinations) {
                if (a == '8' || a == '9')
                    XGrabKey(s_->display, code, mods, s_->root, True, GrabModeAsync, GrabModeAsync);
                else
                    XUngrabKey(s_->display, code, mods, s_->root);
            }
        }
        // A grab another program holds meanwhile answers BadAccess, which the
        // process's handler notes and lets pass.
        XSync(s_->display, False);
    }
}

}  // namespace lumivex::recorder
