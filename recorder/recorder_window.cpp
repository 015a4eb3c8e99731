#include "recorder/recorder_window.hpp"

#include <QtGui/qguiapplication_platform.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>

#include "output/recording.hpp"
#include "recorder/options_dialog.hpp"
#include "recorder/rules.hpp"
#include "recorder/session_reports.hpp"
#include "recorder/x11_hotkeys.hpp"
#include "recorder/x11_shape.hpp"
#include "support/prompter.hpp"

namespace lumivex::recorder {

namespace {

support::PromptOwner owner_of(const QWidget* w) {
    return static_cast<support::PromptOwner>(w);
}

QLineEdit* size_edit(QWidget* parent, const char* name, int x) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, 4, 32, 19);
    e->setMaxLength(4);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

// The frames-per-second box: two digits may be typed, a number above 30
// included, so "45" can become 30; leaving the box, Enter or a recording makes
// it 1..30, and anything else (empty, 0) the number it had before.
class FpsBox : public QSpinBox {
  public:
    explicit FpsBox(QWidget* parent) : QSpinBox(parent) {
        setRange(1, 30);
        // The number it had before stays the value until the typing is done.
        setKeyboardTracking(false);
    }

  protected:
    QValidator::State validate(QString& text, int&) const override {
        if (text.size() > 2) return QValidator::Invalid;
        for (QChar c : text)
            if (c.unicode() < '0' || c.unicode() > '9') return QValidator::Invalid;
        const int v = text.toInt();
        return v >= minimum() && v <= maximum() ? QValidator::Acceptable : QValidator::Intermediate;
    }
    void fixup(QString& text) const override {
        text = QString::number(clamp_fps(text.toStdString(), value()));
    }
};

}  // namespace

std::string recording_unavailable_reason() {
    // What counts is the platform Qt runs on: XWayland alone would miss every
    // Wayland window, so there the desktop's portal records instead.
    const QString platform = QGuiApplication::platformName();
    if (platform != "xcb" && platform != "wayland")
        return "屏幕录制需要本程序在 X11 或 Wayland 桌面上运行，当前的显示环境（" +
               platform.toStdString() + "）无法录制屏幕。";
    return std::string();
}

RecorderWindow::RecorderWindow(platform::RegistryStore& store, SaveActions actions)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), store_(store) {
    setObjectName("Screen_Record");
    setWindowTitle("Lumivex屏幕录制工具");
    setAttribute(Qt::WA_TranslucentBackground, false);
    options_ = platform::load_recorder_settings(store_);
    // An edit waiting for the focus after the strip moved gives up its claim
    // as soon as anything else takes the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now != refocus_) refocus_ = nullptr;
    });
    strip_ = new QWidget(this);
    strip_->setObjectName("strip");
    strip_->setAutoFillBackground(true);
    settings_ = new QToolButton(strip_);
    settings_->setObjectName("settings");
    settings_->setGeometry(4, 5, 16, 16);
    settings_->setIcon(QIcon(":/icons/settings.svg"));
    settings_->setAutoRaise(true);
    settings_->setToolTip("设置");
    (new QLabel("每秒帧数：", strip_))->setGeometry(25, 7, 61, 19);
    fps_ = new FpsBox(strip_);
    fps_->setObjectName("fps");
    fps_->setGeometry(85, 4, 44, 19);
    fps_->setValue(10);
    (new QLabel("尺寸：", strip_))->setGeometry(133, 7, 37, 19);
    width_ = size_edit(strip_, "width", 169);
    (new QLabel("x", strip_))->setGeometry(204, 7, 8, 19);
    height_ = size_edit(strip_, "height", 213);
    seconds_ = new QLabel(strip_);
    seconds_->setObjectName("seconds");
    seconds_->setAlignment(Qt::AlignCenter);
    record_ = new QPushButton("录制(F8)", strip_);
    record_->setObjectName("record");
    stop_ = new QPushButton("停止(F9)", strip_);
    stop_->setObjectName("stop");
    stop_->setEnabled(false);
    pause_ = new QPushButton("暂停", strip_);
    pause_->setObjectName("pause");
    pause_->hide();
    popup_ = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popup_->setObjectName("Screen_Record_Control_Window");
    popup_->resize(446, 29);
    save_dialog_ = new SaveDialog(this, std::move(actions));
    options_dialog_ = new OptionsDialog(this, store_);
    connect(record_, &QPushButton::clicked, this, [this] { start_recording(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop_recording(); });
    connect(pause_, &QPushButton::clicked, this, [this] { toggle_pause(); });
    connect(settings_, &QToolButton::clicked, this, [this] {
        if (can_start()) with_box([this] { options_dialog_->edit(&options_); });
    });
    // Tab, Enter, Ctrl + arrows and leaving: see eventFilter.
    fps_->installEventFilter(this);
    width_->installEventFilter(this);
    height_->installEventFilter(this);
    setMinimumSize(kClientMinWidth, client_min_height(kStripMinWidth));
    resize(440, 263);
}

RecorderWindow::~RecorderWindow() {
    delete notice_;
}

void RecorderWindow::open() {
    options_ = platform::load_recorder_settings(store_);
    // A window left maximised (or without its caption) last time opens as a
    // normal one: the region is where the user sees it before recording.
    if (caption_hidden_) leave_captionless();
    setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        if (width() == 440 && height() == 263)
            move(area.x() + (area.width() - width()) / 2,
                 area.y() + (area.height() - height()) / 2);
    }
    layout_strip();
    set_idle_controls(true);
    show();
    raise();
    activateWindow();
    // F8 and F9 anywhere; a key another program holds is said once, and the
    // buttons keep working.
    hotkeys_ = std::make_unique<X11Hotkeys>([this](X11Hotkeys::Key key) {
        QMetaObject::invokeMethod(
            this, [this, key] { hotkey(key); }, Qt::QueuedConnection);
    });
    if (!hotkeys_->taken().empty() && !told_taken_) {
        told_taken_ = true;
        std::string keys;
        for (const std::string& k : hotkeys_->taken()) keys += (keys.empty() ? "" : ", ") + k;
        with_box([&] {
            support::prompt("快捷键 " + keys +
                                " 已被其它程序占用，无法在其它程序中使用该快捷键。\n\n"
                                "可以使用录制窗口中的按钮开始和停止录制。",
                            "提示", support::PromptIcon::Warning, owner_of(this));
        });
    }
    update_key_grabs();
}

Rect RecorderWindow::region() const {
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const DisplayScale scale = measure_display_scale(devicePixelRatioF());
    const ScreenRect r =
        scaled_region(origin.x(), origin.y(), width(), region_height(width(), height()), scale);
    Rect out{r.x, r.y, r.width, r.height};
    // Scaled, the X server knows where the window's pixels start.
    if (scale.scaled && testAttribute(Qt::WA_WState_Created))
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            window_origin_on_screen(x11->display(), winId(), &out.x, &out.y);
    return out;
}

void RecorderWindow::layout_strip() {
    const bool inside = strip_inside(width());
    // Only crossing the strip's width moves it: a move takes the focus out of
    // an edit, which would apply or lose what is being typed there.
    if (!strip_placed_ || inside != strip_inside_) move_strip(inside);
    if (inside) {
        strip_->setGeometry(0, height() - kStripHeight, width(), kStripHeight);
        seconds_->setGeometry(245, 7, width() - 388, 19);
        record_->setGeometry(width() - 143, 3, 68, 21);
        pause_->setGeometry(record_->geometry());
        stop_->setGeometry(width() - 71, 3, 68, 21);
    } else {
        strip_->setGeometry(0, 1, 446, kStripHeight);
        seconds_->setGeometry(245, 7, 55, 21);
        record_->setGeometry(300, 3, 68, 21);
        pause_->setGeometry(record_->geometry());
        stop_->setGeometry(372, 3, 68, 21);
        popup_->move(frameGeometry().left(), frameGeometry().bottom() + 1);
        // Also when the window opens again narrow: the popup was hidden with it.
        if (isVisible()) popup_->show();
    }
    apply_mask();
    show_size();
}

void RecorderWindow::move_strip(bool inside) {
    QWidget* focused = nullptr;
    for (QWidget* e : {static_cast<QWidget*>(fps_), static_cast<QWidget*>(width_),
                       static_cast<QWidget*>(height_)})
        if (e->hasFocus() || e == refocus_) focused = e;
    moving_strip_ = true;
    strip_->setParent(inside ? static_cast<QWidget*>(this) : popup_);
    strip_->show();
    if (inside)
        popup_->hide();
    else if (isVisible())
        popup_->show();
    strip_placed_ = true;
    strip_inside_ = inside;
    setMinimumSize(kClientMinWidth, client_min_height(width()));
    if (isVisible()) {
        // The recorder is activated unless an edit of the strip has the focus:
        // that one keeps it, in whichever window now holds the strip.
        if (focused) {
            (inside ? static_cast<QWidget*>(this) : popup_)->activateWindow();
            focused->setFocus(Qt::OtherFocusReason);
            refocus_ = focused->hasFocus() ? nullptr : focused;
        } else if (!inside) {
            activateWindow();
        }
    }
    moving_strip_ = false;
}

void RecorderWindow::apply_mask() {
    // The region is cut out of the window: the screen below shows and is clicked.
    const int region_h = region_height(width(), height());
    QRegion visible(rect());
    visible -= QRegion(0, 0, width(), region_h);
    if (!visible.isEmpty()) {
        setMask(visible);
        return;
    }
    // The whole window is the region (the strip is in the popup): nothing of
    // it may show, or it would be in every frame. To Qt an empty mask is no
    // mask, so it keeps one pixel and the X shape is emptied after it, on the
    // same connection.
    setMask(QRegion(0, 0, 1, 1));
    if (!testAttribute(Qt::WA_WState_Created)) return;
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        clear_window_shape(x11->display(), winId());
}

void RecorderWindow::show_size() {
    const Rect r = region();
    // What is being typed stays.
    auto typing = [this](QWidget* e) { return e->hasFocus() || e == refocus_; };
    if (!typing(width_)) width_->setText(QString::number(r.width));
    if (!typing(height_)) height_->setText(QString::number(r.height));
}

void RecorderWindow::apply_typed_size(bool in_width) {
    // The X screen the region is grabbed from, every monitor of it: on a
    // second monitor the first one's edge is no limit.
    const QRect area = screen_area();
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const int strip = strip_inside(width()) ? kStripHeight : 0;
    if (in_width) {
        const int w = typed_size(width_->text().toStdString(), width(), kClientMinWidth,
                                 area.right() + 1 - origin.x());
        resize(w, height());
    } else {
        const int h = typed_size(height_->text().toStdString(), height() - strip, kRegionMinHeight,
                                 area.bottom() + 1 - origin.y());
        resize(width(), h + strip);
    }
    width_->setText(QString::number(region().width));
    height_->setText(QString::number(region().height));
}

bool RecorderWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched != fps_ && watched != width_ && watched != height_)
        return QWidget::eventFilter(watched, event);
    auto* edit = static_cast<QWidget*>(watched);
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int k = key->key();
        if (k == Qt::Key_Tab || k == Qt::Key_Backtab) {
            // Tab goes round the three boxes, fps, width, height, and selects
            // the text; the buttons are left out.
            QWidget* const ring[] = {fps_, width_, height_};
            int i = edit == fps_ ? 0 : (edit == width_ ? 1 : 2);
            for (int n = 0; n < 2; ++n) {
                i = (i + (k == Qt::Key_Tab ? 1 : 2)) % 3;
                if (ring[i]->isEnabled()) break;
            }
            ring[i]->setFocus(k == Qt::Key_Tab ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            if (ring[i] == fps_)
                fps_->selectAll();
            else
                static_cast<QLineEdit*>(ring[i])->selectAll();
            return true;
        }
        const bool arrow =
            k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down;
        if (arrow && (key->modifiers() & Qt::ControlModifier)) {
            keyPressEvent(key);  // the window's size keys
            return true;
        }
        if ((k == Qt::Key_Return || k == Qt::Key_Enter) && edit != fps_) {
            apply_typed_size(edit == width_);
            static_cast<QLineEdit*>(edit)->selectAll();
            return true;
        }
    } else if (event->type() == QEvent::FocusIn) {
        if (edit == refocus_) refocus_ = nullptr;
    } else if (event->type() == QEvent::FocusOut) {
        // The strip moving to or from the popup is not the user leaving the box.
        if (moving_strip_) return true;
        if (edit != fps_) apply_typed_size(edit == width_);
    }
    return QWidget::eventFilter(watched, event);
}

void RecorderWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
}

void RecorderWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (strip_placed_ && !strip_inside_) {
        popup_->move(frameGeometry().left(), frameGeometry().bottom() + 1);
        popup_->show();
    }
    // A window made anew (the caption hidden or shown) gets Qt's mask back.
    apply_mask();
}

void RecorderWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layout_strip();
}

void RecorderWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (popup_->isVisible()) popup_->move(frameGeometry().left(), frameGeometry().bottom() + 1);
    if (!correcting_move_ && isVisible() && !isMaximized() && !isMinimized() && !caption_hidden_) {
        // While recording the region is fixed: any move puts the window back.
        // Otherwise the client area stays left and right within the screen and
        // the region's bottom above the screen's.
        const QRect client = geometry();
        QPoint want = recorded_corner_;
        if (!recording()) {
            const QRect area = screen_area();
            const ClientRect r = keep_on_screen(client_on_screen(), area.width(), area.height());
            want = QPoint(r.x + area.x(), r.y + area.y());
        }
        if (want != client.topLeft()) {
            correcting_move_ = true;
            move(pos() + (want - client.topLeft()));
            correcting_move_ = false;
        }
    }
    show_size();
}

ClientRect RecorderWindow::client_on_screen() const {
    const QRect area = screen_area();
    const QRect client = geometry();
    return {client.x() - area.x(), client.y() - area.y(), client.width(), client.height()};
}

QRect RecorderWindow::screen_area() const {
    // The X screen: the root window the region is grabbed from.
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? s->virtualGeometry() : QRect(0, 0, 1920, 1080);
}

void RecorderWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // The region must not move or vanish while it is recorded: the state it
    // had at the start is put back, whoever changed it (the window manager's
    // buttons and keys as well).
    if (recording()) {
        if ((windowState() & ~Qt::WindowActive) != (recorded_state_ & ~Qt::WindowActive))
            QTimer::singleShot(0, this, [this] {
                if (recording()) setWindowState(recorded_state_);
            });
        return;
    }
    // Restored some other way than Esc: the caption comes back, and with it
    // the move limits.
    // Made anew without its caption, the window passes through states of its
    // own until the window manager has maximised it again: only a restore
    // after that is the user's.
    if (caption_hidden_ && awaiting_maximized_) {
        if (isMaximized()) awaiting_maximized_ = false;
        return;
    }
    if (caption_hidden_ && !changing_caption_ && !isMaximized() && !isMinimized()) {
        QTimer::singleShot(0, this, [this] {
            if (caption_hidden_ && !isMaximized()) leave_captionless();
        });
        return;
    }
    if (isMaximized() && !caption_hidden_ && options_.screen_record_maximized_hide_caption == 1) {
        // Maximised without caption: the whole screen is the region; Esc leaves it.
        caption_hidden_ = true;
        normal_geometry_ = normalGeometry();
        // A window manager may map the new window before it takes the
        // maximised state (openbox, now and then): asked again; one that
        // never says so does not keep it waiting. Without a window manager
        // (no X11) the state is the window's own at once.
        awaiting_maximized_ = QGuiApplication::platformName() == "xcb";
        for (int ms : {300, 800, 1500})
            QTimer::singleShot(ms, this, [this] {
                if (caption_hidden_ && awaiting_maximized_ && !isMaximized()) showMaximized();
            });
        QTimer::singleShot(2500, this, [this] { awaiting_maximized_ = false; });
        QTimer::singleShot(0, this, [this] {
            changing_caption_ = true;
            setWindowFlag(Qt::FramelessWindowHint, true);
            showMaximized();
            changing_caption_ = false;
            if (!notice_) {
                notice_ = new QLabel("按 Esc 键退出无标题栏的最大化窗口", nullptr,
                                     Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
                notice_->setObjectName("notice");
                notice_->setAlignment(Qt::AlignCenter);
                notice_->setStyleSheet("QLabel { background: #303030; color: white; }");
                notice_->resize(293, 49);
            }
            // On the monitor the window covers.
            if (QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen()) {
                const QRect area = s->geometry();
                notice_->move(area.center() - QPoint(146, 24));
            }
            notice_->show();
            QTimer::singleShot(2000, notice_, [this] { notice_->hide(); });
        });
    }
    set_idle_controls(!recording());
}

void RecorderWindow::leave_captionless() {
    caption_hidden_ = false;
    awaiting_maximized_ = false;
    if (notice_) notice_->hide();
    changing_caption_ = true;
    setWindowFlag(Qt::FramelessWindowHint, false);
    showNormal();
    if (normal_geometry_.isValid()) setGeometry(normal_geometry_);
    changing_caption_ = false;
}

void RecorderWindow::keyPressEvent(QKeyEvent* event) {
    if (recording()) return;
    const int k = event->key();
    if (k == Qt::Key_Escape && caption_hidden_) {
        leave_captionless();
        return;
    }
    if (k != Qt::Key_Left && k != Qt::Key_Right && k != Qt::Key_Up && k != Qt::Key_Down) {
        QWidget::keyPressEvent(event);
        return;
    }
    if (isMaximized()) return;
    const int dx = k == Qt::Key_Left ? -1 : (k == Qt::Key_Right ? 1 : 0);
    const int dy = k == Qt::Key_Up ? -1 : (k == Qt::Key_Down ? 1 : 0);
    const QRect area = screen_area();
    const ClientRect c = client_on_screen();
    const ClientRect r = arrow_key(c, dx, dy, (event->modifiers() & Qt::ControlModifier) != 0,
                                   area.width(), area.height());
    if (r.width != c.width || r.height != c.height) resize(r.width, r.height);
    if (r.x != c.x || r.y != c.y) move(pos() + QPoint(r.x - c.x, r.y - c.y));
}

void RecorderWindow::set_idle_controls(bool idle) {
    record_->setEnabled(idle && boxes_ == 0);
    record_->setVisible(idle);
    pause_->setText(!idle && session_.paused() ? "继续" : "暂停");
    pause_->setEnabled(!idle);
    pause_->setVisible(!idle);
    stop_->setEnabled(!idle);
    update_key_grabs();
    fps_->setEnabled(idle);
    // Typed sizes are logical pixels: with scaling they would not be what is shown.
    const bool typed = idle && !measure_display_scale(devicePixelRatioF()).scaled && !isMaximized();
    width_->setEnabled(typed);
    height_->setEnabled(typed);
    settings_->setEnabled(idle);
}

bool RecorderWindow::can_start() const {
    return !recording() && boxes_ == 0 && !save_dialog_->running() && !save_dialog_->isVisible() &&
           !options_dialog_->isVisible();
}

void RecorderWindow::update_key_grabs() {
    if (!hotkeys_) return;
    hotkeys_->set_grabbed(X11Hotkeys::F8, can_start());
    hotkeys_->set_grabbed(X11Hotkeys::F9, recording_);
}

void RecorderWindow::with_box(const std::function<void()>& show) {
    ++boxes_;
    record_->setEnabled(false);
    update_key_grabs();
    show();
    --boxes_;
    set_idle_controls(!recording());
}

void RecorderWindow::release_size() {
    setMinimumSize(kClientMinWidth, client_min_height(width()));
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void RecorderWindow::start_recording() {
    if (!can_start()) return;
    fps_->interpretText();
    recorded_fps_ = fps_->value();
    recorded_region_ = region();
    recorded_corner_ = geometry().topLeft();
    CaptureOptions o;
    o.region = recorded_region_;
    o.fps = recorded_fps_;
    o.pointer = options_.screen_record_save_mouse_pointer == 1;
    o.png = options_.screen_record_file_format == 1;
    o.jpeg_quality = options_.screen_record_jpg_compression_quality;
    o.memory_budget = recording_memory_budget();
    o.display = qgetenv("DISPLAY").toStdString();
    set_idle_controls(false);
    seconds_->clear();
    recording_ = true;
    update_key_grabs();
    // The region is fixed at the start: no edge drag changes it meanwhile
    // (moves are put back in moveEvent).
    recorded_state_ = windowState();
    if (!isMaximized()) setFixedSize(size());
    const bool started = start_for_window(session_, o, this, seconds_,
                                          [this](CaptureEnd end) { recording_ended(end); });
    if (!started) {
        recording_ = false;
        release_size();
        set_idle_controls(true);
        with_box([this] {
            support::prompt("启动线程失败", "提示", support::PromptIcon::Error, owner_of(this));
        });
    }
}

void RecorderWindow::stop_recording() {
    if (!recording_) return;
    stop_->setEnabled(false);
    pause_->setEnabled(false);
    session_.stop();
}

void RecorderWindow::toggle_pause() {
    if (!recording_ || !stop_->isEnabled()) return;
    const bool pause = !session_.paused();
    session_.set_paused(pause);
    pause_->setText(pause ? "继续" : "暂停");
}

void RecorderWindow::recording_ended(CaptureEnd end) {
    pipeline::RecordedFrames frames = session_.take_frames();
    recording_ = false;
    release_size();
    set_idle_controls(true);
    activateWindow();
    const bool saved = !frames.empty();
    bool imported = false;
    // Until this recording is saved or let go, F8 and the record button wait:
    // a new recording meanwhile would take the place of its frames.
    with_box([&] {
        if (end == CaptureEnd::Memory)
            support::prompt("录制的画面已占用可用内存的一半，录制已停止。", "提示",
                            support::PromptIcon::Warning, owner_of(this));
        if (end == CaptureEnd::Failed && frames.empty())
            support::prompt("无法截取屏幕画面，录制已停止。", "错误", support::PromptIcon::Error,
                            owner_of(this));
        if (frames.empty()) return;
        imported = save_dialog_->run(std::move(frames));
    });
    if (!saved) return;
    seconds_->clear();
    if (imported) close();
}

void RecorderWindow::hotkey(int key) {
    if (key == X11Hotkeys::F8) {
        if (!can_start()) return;
        activateWindow();
        start_recording();
    } else if (key == X11Hotkeys::F9) {
        stop_recording();
    }
}

void RecorderWindow::closeEvent(QCloseEvent* event) {
    if (recording() || boxes_ > 0 || save_dialog_->isVisible()) {
        event->ignore();
        return;
    }
    popup_->hide();
    hotkeys_.reset();
    event->accept();
    emit closed();
}

}  // namespace lumivex::recorder
