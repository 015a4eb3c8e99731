/*
 * Copies a rectangle of the X root window into an RGB frame, three bytes per pixel. State holds
 * the display connection, the default visual and one shared-memory XImage that is reused while the
 * grabbed size stays the same. grab clips the rectangle to the screen, reads the visible part
 * through XShmGetImage or XGetImage, converts each pixel to RGB and can then draw the XFixes
 * cursor on top. Protocol errors are noticed by reading g_x_errors before and after a synced
 * request; that counter moves only once install_x_error_handler has run.
 */
#include "recorder/x11_capture.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace lumivex::recorder {

namespace {

// Only differences matter: callers read it before a request, sync, and compare afterwards.
std::atomic<int> g_x_errors{0};

// Returning 0 lets Xlib carry on after the error instead of ending the process.
extern "C" int count_x_error(Display*, XErrorEvent*) {
    g_x_errors.fetch_add(1);
    return 0;
}

// Shifts of a visual's colour mask: where its 8 top bits start.
int top_shift(unsigned long mask) {
    // Examples: mask 0xff0000 gives shift 16 and 8 bits, so 16; mask 0xf800 gives 11 + 5 - 8 = 8;
    // mask 0x1f gives -3, so the value is shifted left by 3. An empty mask gives -8, but it also
    // yields a zero value.
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    int bits = 0;
    while (mask & 1) {
        mask >>= 1;
        ++bits;
    }
    return shift + bits - 8;
}

}  // namespace

// Until this runs, g_x_errors never changes, so a failed attach or XGetImage goes unnoticed.
void install_x_error_handler() {
    XSetErrorHandler(count_x_error);
}

void init_x_threads() {
    XInitThreads();
}

struct X11Capture::State {
    Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    int screen_w = 0;
    int screen_h = 0;
    bool shm = false;
    bool fixes = false;
    XImage* image = nullptr;  // the shared image, sized to the last grab
    XShmSegmentInfo segment{};
    int image_w = 0;
    int image_h = 0;

    // The server detaches first, and XSync waits for that before the local shmdt; the segment was
    // already marked for removal, so the last detach frees it.
    void drop_image() {
        if (!image) return;
        XShmDetach(display, &segment);
        XSync(display, False);
        XDestroyImage(image);
        shmdt(segment.shmaddr);
        image = nullptr;
    }
    bool make_image(int w, int h) {
        // The same size reuses the attached segment; any other size rebuilds it.
        if (image && image_w == w && image_h == h) return true;
        drop_image();
        image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                &segment, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!image) return false;
        // The segment holds h rows of bytes_per_line bytes each, which is the layout the server
        // writes into.
        segment.shmid =
            shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(h),
                   IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        void* attached = shmat(segment.shmid, nullptr, 0);
        if (attached == reinterpret_cast<void*>(-1)) {
            // No memory could be attached (a limit reached): the caller falls
            // back to plain XGetImage.
            shmctl(segment.shmid, IPC_RMID, nullptr);
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        segment.shmaddr = image->data = static_cast<char*>(attached);
        segment.readOnly = False;
        // XSync below makes the server answer the attach, so a refused attach has been counted
        // before the comparison.
        const int errors = g_x_errors.load();
        XShmAttach(display, &segment);
        XSync(display, False);
        // Marked for removal now: it goes away with the last detach, even after a crash.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (g_x_errors.load() != errors) {
            shmdt(segment.shmaddr);
            // The data pointer is cleared before the image is destroyed, because that memory has
            // just been detached.
            image->data = nullptr;
            XDestroyImage(image);
            image = nullptr;
            return false;
        }
        image_w = w;
        image_h = h;
        return true;
    }
};

// s_ is created even when the connection fails, so the accessors still answer (sizes 0) and ok()
// reports false.
X11Capture::X11Capture(const std::string& display) : s_(std::make_unique<State>()) {
    s_->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!s_->display) {
        error_ = "无法连接到 X11 显示";
        return;
    }
    const int screen = DefaultScreen(s_->display);
    s_->root = RootWindow(s_->display, screen);
    s_->visual = DefaultVisual(s_->display, screen);
    s_->depth = DefaultDepth(s_->display, screen);
    s_->screen_w = DisplayWidth(s_->display, screen);
    s_->screen_h = DisplayHeight(s_->display, screen);
    // Any value of LUMIVEX_NO_XSHM, set at all, turns shared memory off for this object.
    s_->shm = XShmQueryExtension(s_->display) == True && !std::getenv("LUMIVEX_NO_XSHM");
    int event_base = 0, error_base = 0;
    // Without XFixes the pointer is never drawn, whatever grab is asked.
    s_->fixes = XFixesQueryExtension(s_->display, &event_base, &error_base) == True;
}

X11Capture::~X11Capture() {
    // Without a connection there is no image or display to release.
    if (!s_->display) return;
    s_->drop_image();
    XCloseDisplay(s_->display);
}

bool X11Capture::ok() const {
    return s_->display != nullptr;
}
int X11Capture::screen_width() const {
    return s_->screen_w;
}
int X11Capture::screen_height() const {
    return s_->screen_h;
}
bool X11Capture::uses_shm() const {
    return s_->shm;
}

bool X11Capture::grab(const Rect& rect, bool pointer, RgbFrame* out) {
    // On these early failures `out` is left untouched.
    if (!s_->display || rect.width <= 0 || rect.height <= 0) return false;
    out->width = rect.width;
    out->height = rect.height;
    // Zero-filled first, so the part of the rectangle that lies off the screen stays black.
    out->pixels.assign(static_cast<size_t>(rect.width) * static_cast<size_t>(rect.height) * 3, 0);
    const Rect on = clip_to_screen(rect, s_->screen_w, s_->screen_h);
    // When the rectangle lies wholly off the screen, the frame stays black and grab still
    // succeeds.
    if (on.width > 0) {
        XImage* img = nullptr;
        bool owned = false;
        if (s_->shm && s_->make_image(on.width, on.height) &&
            XShmGetImage(s_->display, s_->root, s_->image, on.x, on.y, AllPlanes) == True) {
            img = s_->image;
        } else {
            // Shared memory that fails once (no segment to spare, another
            // namespace) is not tried again: the plain request always works.
            if (s_->shm) {
                s_->drop_image();
                s_->shm = false;
            }
            // XGetImage waits for its reply, so an error it caused has been counted by the time it
            // returns.
            const int errors = g_x_errors.load();
            img = XGetImage(s_->display, s_->root, on.x, on.y, static_cast<unsigned>(on.width),
                            static_cast<unsigned>(on.height), AllPlanes, ZPixmap);
            if (g_x_errors.load() != errors && img) {
                XDestroyImage(img);
                img = nullptr;
            }
            // Only this fallback image belongs to the call and is freed at the end; the shared
            // image stays in State.
            owned = true;
        }
        if (!img) {
            error_ = "XGetImage() 失败";
            return false;
        }
        const int rs = top_shift(img->red_mask), gs = top_shift(img->green_mask),
                  bs = top_shift(img->blue_mask);
        // Under these conditions each pixel's bytes in memory are blue, green, red and one unused
        // byte, so s[2] is red.
        const bool fast = img->bits_per_pixel == 32 && img->byte_order == LSBFirst && rs == 16 &&
                          gs == 8 && bs == 0;
        for (int y = 0; y < on.height; ++y) {
            // d starts at the visible part's place in the frame. Example: with rect.x = -10, on.x
            // = 0 and on.y = rect.y, row y starts 10 pixels into the frame's row y.
            uint8_t* d = &out->pixels[(static_cast<size_t>(y + on.y - rect.y) *
                                           static_cast<size_t>(rect.width) +
                                       static_cast<size_t>(on.x - rect.x)) *
                                      3];
            if (fast) {
                const uint8_t* s =
                    reinterpret_cast<const uint8_t*>(img->data) +
                    static_cast<size_t>(y) * static_cast<size_t>(img->bytes_per_line);
                for (int x = 0; x < on.width; ++x, s += 4, d += 3) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                }
            } else {
                for (int x = 0; x < on.width; ++x, d += 3) {
                    // The general path reads each pixel through XGetPixel and scales every channel
                    // with its mask's shift.
                    const unsigned long p = XGetPixel(img, x, y);
                    auto part = [&](unsigned long mask, int shift) {
                        const unsigned long v = p & mask;
                        // For a 565 red channel, p & 0xf800 shifted right by 8 leaves its 5 bits
                        // at the top of the byte.
                        return static_cast<uint8_t>(shift >= 0 ? v >> shift : v << -shift);
                    };
                    d[0] = part(img->red_mask, rs);
                    d[1] = part(img->green_mask, gs);
                    d[2] = part(img->blue_mask, bs);
                }
            }
        }
        if (owned) XDestroyImage(img);
    }
    if (pointer && s_->fixes) {
        if (XFixesCursorImage* c = XFixesGetCursorImage(s_->display)) {
            if (pointer_shown(rect, c->x, c->y)) {
                // Xlib hands the pixels as longs; the image wants 32-bit ARGB.
                std::vector<uint32_t> argb(static_cast<size_t>(c->width) * c->height);
                for (size_t i = 0; i < argb.size(); ++i)
                    argb[i] = static_cast<uint32_t>(c->pixels[i]);
                // The cursor image's top-left corner is the pointer position minus the hot spot,
                // taken relative to the rectangle.
                draw_pointer(out, argb, c->width, c->height, c->x - c->xhot - rect.x,
                             c->y - c->yhot - rect.y);
            }
            // Freed whether or not it was drawn.
            XFree(c);
        }
    }
    return true;
}

}  // namespace lumivex::recorder
