#include "recorder/recorder_window.hpp"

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
#include "recorder/x11_hotkeys.hpp"
#include "support/prompter.hpp"

namespace lumivex::recorder {

namespace {

constexpr int kMinWidth = 128;
constexpr int kMinHeight = 32;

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

}  // namespace

std::string recording_unavailable_reason() {
    // What counts is the platform Qt runs on: XWayland alone is not enough.
    if (QGuiApplication::platformName() != "xcb")
        return "屏幕录制需要本程序在 X11 上运行，当前的显示环境（" +
               QGuiApplication::platformName().toStdString() +
               "）无法录制屏幕。\n\n在 Wayland 会话中，可以用 QT_QPA_PLATFORM=xcb "
               "启动本程序，通过 XWayland 录制。";
    return std::string();
}

RecorderWindow::RecorderWindow(platform::RegistryStore& store, SaveActions actions)
    : QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint), store_(store) {
    setObjectName("Screen_Record");
    setWindowTitle("Lumivex屏幕录制工具");
    setAttribute(Qt::WA_TranslucentBackground, false);
    options_ = platform::load_recorder_settings(store_);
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
    fps_ = new QSpinBox(strip_);
    fps_->setObjectName("fps");
    fps_->setGeometry(85, 4, 44, 19);
    fps_->setRange(1, 30);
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
    popup_ = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popup_->setObjectName("Screen_Record_Control_Window");
    popup_->resize(446, 29);
    save_dialog_ = new SaveDialog(this, std::move(actions));
    options_dialog_ = new OptionsDialog(this, store_);
    connect(record_, &QPushButton::clicked, this, [this] { start_recording(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop_recording(); });
    connect(settings_, &QToolButton::clicked, this, [this] {
        if (!recording()) options_dialog_->edit(&options_);
    });
    width_->installEventFilter(this);
    height_->installEventFilter(this);
    // Tab goes round the three boxes.
    QWidget::setTabOrder(fps_, width_);
    QWidget::setTabOrder(width_, height_);
    QWidget::setTabOrder(height_, fps_);
    setMinimumSize(kMinWidth, kMinHeight);
    resize(440, 263);
}

RecorderWindow::~RecorderWindow() {
    delete notice_;
}

void RecorderWindow::open() {
    options_ = platform::load_recorder_settings(store_);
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
        support::prompt("快捷键 " + keys +
                            " 已被其它程序占用，无法在其它程序中使用该快捷键。\n\n"
                            "可以使用录制窗口中的按钮开始和停止录制。",
                        "提示", support::PromptIcon::Warning, owner_of(this));
    }
}

Rect RecorderWindow::region() const {
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const output::ScreenRect r = output::scaled_region(
        origin.x(), origin.y(), width(), output::region_height(width(), height()),
        output::measure_display_scale(devicePixelRatioF()));
    return Rect{r.x, r.y, r.width, r.height};
}

void RecorderWindow::layout_strip() {
    const bool inside = output::strip_inside(width());
    if (inside) {
        strip_->setParent(this);
        strip_->setGeometry(0, height() - output::kStripHeight, width(), output::kStripHeight);
        seconds_->setGeometry(245, 7, width() - 388, 19);
        record_->setGeometry(width() - 143, 3, 68, 21);
        stop_->setGeometry(width() - 71, 3, 68, 21);
        popup_->hide();
    } else {
        strip_->setParent(popup_);
        strip_->setGeometry(0, 1, 446, output::kStripHeight);
        seconds_->setGeometry(245, 7, 55, 21);
        record_->setGeometry(300, 3, 68, 21);
        stop_->setGeometry(372, 3, 68, 21);
        popup_->move(frameGeometry().left(), frameGeometry().bottom() + 1);
        if (isVisible()) popup_->show();
    }
    strip_->show();
    // The region is cut out of the window: the screen below shows and is clicked.
    const int region_h = output::region_height(width(), height());
    QRegion visible(rect());
    visible -= QRegion(0, 0, width(), region_h);
    if (visible.isEmpty()) visible = QRegion(0, 0, 1, 1);
    setMask(visible);
    show_size();
}

void RecorderWindow::show_size() {
    const Rect r = region();
    if (!width_->hasFocus()) width_->setText(QString::number(r.width));
    if (!height_->hasFocus()) height_->setText(QString::number(r.height));
}

void RecorderWindow::apply_typed_size(bool in_width) {
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    const int strip = output::strip_inside(width()) ? output::kStripHeight : 0;
    if (in_width) {
        const int w = output::typed_size(width_->text().toStdString(), width(), kMinWidth,
                                         area.right() + 1 - origin.x());
        resize(w, height());
    } else {
        const int h = output::typed_size(height_->text().toStdString(), height() - strip,
                                         kMinHeight, area.bottom() + 1 - origin.y());
        resize(width(), h + strip);
    }
    width_->setText(QString::number(region().width));
    height_->setText(QString::number(region().height));
}

bool RecorderWindow::eventFilter(QObject* watched, QEvent* event) {
    const bool is_width = watched == width_;
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            apply_typed_size(is_width);
            static_cast<QLineEdit*>(watched)->selectAll();
            return true;
        }
    } else if (event->type() == QEvent::FocusOut) {
        apply_typed_size(is_width);
    }
    return QWidget::eventFilter(watched, event);
}

void RecorderWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
}

void RecorderWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layout_strip();
}

void RecorderWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (popup_->isVisible()) popup_->move(frameGeometry().left(), frameGeometry().bottom() + 1);
    show_size();
}

void RecorderWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::WindowStateChange) return;
    // The region must not move or vanish while it is recorded.
    if (recording() && (isMinimized() || isMaximized()) &&
        !(static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowMaximized)) {
        QTimer::singleShot(0, this, [this] { showNormal(); });
        return;
    }
    if (isMaximized() && !caption_hidden_ && options_.screen_record_maximized_hide_caption == 1) {
        // Maximised without caption: the whole screen is the region; Esc leaves it.
        caption_hidden_ = true;
        QTimer::singleShot(0, this, [this] {
            setWindowFlag(Qt::FramelessWindowHint, true);
            showMaximized();
            if (!notice_) {
                notice_ = new QLabel("按 Esc 键退出无标题栏的最大化窗口", nullptr,
                                     Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
                notice_->setObjectName("notice");
                notice_->setAlignment(Qt::AlignCenter);
                notice_->setStyleSheet("QLabel { background: #303030; color: white; }");
                notice_->resize(293, 49);
            }
            if (QScreen* screen = QGuiApplication::primaryScreen()) {
                const QRect area = screen->geometry();
                notice_->move(area.center() - QPoint(146, 24));
            }
            notice_->show();
            QTimer::singleShot(2000, notice_, [this] { notice_->hide(); });
        });
    }
    set_idle_controls(!recording());
}

void RecorderWindow::keyPressEvent(QKeyEvent* event) {
    if (recording()) return;
    const int k = event->key();
    if (k == Qt::Key_Escape && caption_hidden_) {
        caption_hidden_ = false;
        if (notice_) notice_->hide();
        setWindowFlag(Qt::FramelessWindowHint, false);
        showNormal();
        return;
    }
    if (k != Qt::Key_Left && k != Qt::Key_Right && k != Qt::Key_Up && k != Qt::Key_Down) {
        QWidget::keyPressEvent(event);
        return;
    }
    const int dx = k == Qt::Key_Left ? -1 : (k == Qt::Key_Right ? 1 : 0);
    const int dy = k == Qt::Key_Up ? -1 : (k == Qt::Key_Down ? 1 : 0);
    if (event->modifiers() & Qt::ControlModifier) {
        const int strip = output::strip_inside(width()) ? output::kStripHeight : 0;
        resize(std::max(kMinWidth, width() + dx), std::max(kMinHeight + strip, height() + dy));
    } else {
        move(pos() + QPoint(dx, dy));
    }
}

void RecorderWindow::set_idle_controls(bool idle) {
    record_->setEnabled(idle);
    stop_->setEnabled(!idle);
    fps_->setEnabled(idle);
    // Typed sizes are logical pixels: with scaling they would not be what is shown.
    const bool typed =
        idle && !output::measure_display_scale(devicePixelRatioF()).scaled && !isMaximized();
    width_->setEnabled(typed);
    height_->setEnabled(typed);
    settings_->setEnabled(idle);
}

void RecorderWindow::start_recording() {
    if (recording() || save_dialog_->isVisible() || options_dialog_->isVisible()) return;
    fps_->interpretText();
    recorded_fps_ = fps_->value();
    recorded_region_ = region();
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
    const bool started = session_.start(
        o,
        [this](int s) {
            QMetaObject::invokeMethod(
                this, [this, s] { seconds_->setText(QString("%1秒").arg(s)); },
                Qt::QueuedConnection);
        },
        [this](CaptureEnd end) {
            QMetaObject::invokeMethod(
                this, [this, end] { recording_ended(end); }, Qt::QueuedConnection);
        });
    if (!started) {
        recording_ = false;
        set_idle_controls(true);
        support::prompt("启动线程失败", "提示", support::PromptIcon::Error, owner_of(this));
    }
}

void RecorderWindow::stop_recording() {
    if (!recording_) return;
    stop_->setEnabled(false);
    session_.stop();
}

void RecorderWindow::recording_ended(CaptureEnd end) {
    std::vector<std::string> frames = session_.take_frames();
    recording_ = false;
    set_idle_controls(true);
    activateWindow();
    if (end == CaptureEnd::Memory)
        support::prompt("录制的画面已占用可用内存的一半，录制已停止。", "提示",
                        support::PromptIcon::Warning, owner_of(this));
    if (end == CaptureEnd::Failed && frames.empty())
        support::prompt("无法截取屏幕画面，录制已停止。", "错误", support::PromptIcon::Error,
                        owner_of(this));
    if (frames.empty()) return;
    // F8 stays idle while the dialog is open: the frames it saves stay as they are.
    record_->setEnabled(false);
    const bool imported = save_dialog_->run(std::move(frames), recorded_region_.width,
                                            recorded_region_.height, recorded_fps_);
    record_->setEnabled(true);
    seconds_->clear();
    if (imported) close();
}

void RecorderWindow::hotkey(int key) {
    if (key == X11Hotkeys::F8) {
        if (record_->isEnabled() && !recording() && !save_dialog_->isVisible() &&
            !options_dialog_->isVisible())
            start_recording();
    } else if (key == X11Hotkeys::F9) {
        stop_recording();
    }
}

void RecorderWindow::closeEvent(QCloseEvent* event) {
    if (recording() || save_dialog_->isVisible()) {
        event->ignore();
        return;
    }
    popup_->hide();
    hotkeys_.reset();
    event->accept();
    emit closed();
}

}  // namespace lumivex::recorder
