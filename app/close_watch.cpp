/*
 * Watches raw X11 events for the window manager's WM_DELETE_WINDOW request aimed at one window.
 * When a modal dialog is active, it queues on_blocked_close on that window's thread. The
 * constructor looks up both atoms over the application's xcb connection and installs the filter
 * only if both are found. The destructor removes the filter only if it was installed, so off X11
 * this does nothing.
 */
#include "app/close_watch.hpp"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <cstring>

namespace lumivex::app {

CloseWatch::CloseWatch(QWidget* window, std::function<void()> on_blocked_close)
    : window_(window), on_blocked_close_(std::move(on_blocked_close)) {
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    // Looks up the atom synchronously and creates it if it is missing. A failed reply gives 0,
    // which the check below treats as not found. xcb allocates the reply with malloc, hence the
    // call to free.
    auto atom = [connection](const char* name) {
        const xcb_intern_atom_cookie_t cookie =
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const unsigned long value = reply ? reply->atom : 0;
        std::free(reply);
        return value;
    };
    protocols_ = atom("WM_PROTOCOLS");
    delete_window_ = atom("WM_DELETE_WINDOW");
    if (!protocols_ || !delete_window_) return;
    qApp->installNativeEventFilter(this);
    installed_ = true;
}

CloseWatch::~CloseWatch() {
    if (installed_ && qApp) qApp->removeNativeEventFilter(this);
}

bool CloseWatch::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t" || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks an event sent by another client, as the window manager's request is, so
    // it is masked off before the type is compared.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* m = static_cast<const xcb_client_message_event_t*>(message);
    // A WM_PROTOCOLS client message carries the protocol atom in its first 32-bit word. Only
    // WM_DELETE_WINDOW sent to this window is handled.
    if (m->format != 32 || m->type != protocols_ || m->data.data32[0] != delete_window_ ||
        m->window != static_cast<xcb_window_t>(window_->winId()))
        return false;
    // Unblocked, the window's own close event serves it.
    if (!QApplication::activeModalWidget()) return false;
    // The call is queued, so the callback runs after the filter returns. The event is still passed
    // on, because the filter returns false.
    QMetaObject::invokeMethod(window_, on_blocked_close_, Qt::QueuedConnection);
    return false;
}

}  // namespace lumivex::app
