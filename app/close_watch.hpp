// Qt passes over a close request for a window that a modal dialog blocks (the
// progress window of an output runs modal over the main window), so the user
// closing the program during a long build would see nothing happen. On X11
// the window manager's request (WM_DELETE_WINDOW) is seen here first and
// handed to the window, which asks.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>
#include <functional>

namespace lumivex::app {

class CloseWatch : public QAbstractNativeEventFilter {
  public:
    // Installs itself on the application when it runs on X11 (xcb), for
    // `window`; `on_blocked_close` runs queued on the window's thread.
    CloseWatch(QWidget* window, std::function<void()> on_blocked_close);
    ~CloseWatch() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

  private:
    QPointer<QWidget> window_;
    std::function<void()> on_blocked_close_;
    unsigned long protocols_ = 0;
    unsigned long delete_window_ = 0;
    bool installed_ = false;
};

}  // namespace lumivex::app
