// A recording's reports (the seconds shown, its end) come on the session's
// threads; a window takes them on its own thread, and not after it is gone.
#pragma once

#include <QLabel>
#include <QObject>
#include <QString>
#include <functional>

#include "recorder/capture_session.hpp"

namespace lumivex::recorder {

inline bool start_for_window(CaptureSession& session, const CaptureOptions& options,
                             QObject* window, QLabel* seconds,
                             std::function<void(CaptureEnd)> ended) {
    return session.start(
        options,
        [window, seconds](int s) {
            QMetaObject::invokeMethod(
                window, [seconds, s] { seconds->setText(QString("%1秒").arg(s)); },
                Qt::QueuedConnection);
        },
        [window, ended = std::move(ended)](CaptureEnd end) {
            QMetaObject::invokeMethod(
                window, [ended, end] { ended(end); }, Qt::QueuedConnection);
        });
}

}  // namespace lumivex::recorder
