/*
 * Plays prepared preview frames in a window of its own. play takes the frames and the round count,
 * resets the counters and calls show_next. show_next decodes one blob, stores it as the picture to
 * paint and arms a single-shot timer with that frame's delay, so each timeout shows the next
 * frame. After the last frame of the last round the frames are dropped and finished_playing is
 * emitted, while the last picture stays painted. Closing the window, by Escape or otherwise, stops
 * the timer, drops frames and picture and emits closed.
 */
#include "preview/preview_window.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <string>

#include "support/prompter.hpp"

namespace lumivex::preview {

PreviewWindow::PreviewWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setObjectName("Gif_Preview");
    setWindowTitle("预览 - 提示：预览窗口显示的动画与最终生成的gif动画可能会有差异");
    setWindowModality(Qt::WindowModal);
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Sized to 85% of the available screen area and centred in it: an area of 1920×1040 gives
        // 1632×884 at offset (144, 78).
        resize(area.width() * 85 / 100, area.height() * 85 / 100);
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { show_next(); });
}

void PreviewWindow::play(output::PreviewFrames frames, int rounds) {
    timer_.stop();
    frames_ = std::move(frames);
    rounds_ = rounds;
    round_ = 0;
    next_ = 0;
    shown_ = 0;
    // No old picture while the first one loads.
    picture_ = QImage();
    showMaximized();
    raise();
    activateWindow();
    show_next();
}

void PreviewWindow::show_next() {
    // A hidden window, as after closeEvent, ends the chain of timeouts here. An empty frame list
    // shows nothing and emits no signal.
    if (!isVisible() || frames_.blobs.empty()) return;
    // Wrapping back to frame 0 counts a round. A round count of 0 or less ends after the first
    // pass, just as 1 does.
    if (next_ >= frames_.blobs.size()) {
        next_ = 0;
        if (++round_ >= rounds_) {
            // The last picture stays until the window is closed.
            frames_ = output::PreviewFrames();
            emit finished_playing();
            return;
        }
    }
    const std::string& blob = frames_.blobs[next_];
    QImage image;
    if (!image.loadFromData(reinterpret_cast<const uchar*>(blob.data()),
                            static_cast<int>(blob.size()))) {
        // A picture that cannot be shown ends the play rather than leaving an
        // empty window behind.
        timer_.stop();
        support::prompt("无法显示第 " + std::to_string(next_ + 1) + " 张预览图片。", "Error",
                        support::PromptIcon::Error, this);
        close();
        return;
    }
    picture_ = image;
    ++shown_;
    update();
    // The delay is read before next_ advances, and delays is indexed like blobs, so it needs at
    // least as many entries.
    timer_.start(output::preview_wait_ms(static_cast<double>(frames_.delays[next_])));
    ++next_;
}

void PreviewWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (picture_.isNull()) return;
    const output::PreviewPlace place =
        output::preview_place(width(), height(), picture_.width(), picture_.height());
    p.setPen(Qt::black);
    p.setBrush(Qt::NoBrush);
    // The one-pixel black frame surrounds the picture's place without overlapping it.
    p.drawRect(place.x - 1, place.y - 1, place.width + 1, place.height + 1);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(place.x, place.y, place.width, place.height), picture_);
}

void PreviewWindow::closeEvent(QCloseEvent* event) {
    timer_.stop();
    frames_ = output::PreviewFrames();
    picture_ = QImage();
    event->accept();
    emit closed();
}

void PreviewWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace lumivex::preview
