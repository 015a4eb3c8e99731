/*
 * Drives recording on Wayland in steps that each hand over to the next: start_recording asks the
 * portal for a stream on a worker thread, portal_answered gets the result back on the window's
 * thread and shows an AreaSelector over one grabbed still, area_chosen turns the drawn area into
 * capture options and starts the session, and recording_ended runs the save dialog on the frames.
 * The flags asking_portal_, selector_, recording_ and saving_ mark the step in progress; busy()
 * reads them and set_controls() redraws the buttons from them after every change.
 */
#include "recorder/wayland_recorder.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStringList>
#include <QToolButton>

#include "recorder/area_selector.hpp"
#include "recorder/global_keys.hpp"
#include "recorder/options_dialog.hpp"
#include "recorder/session_reports.hpp"
#include "support/prompter.hpp"
#include "support/threads.hpp"

namespace lumivex::recorder {

namespace {

support::PromptOwner owner_of(const QWidget* w) {
    return static_cast<support::PromptOwner>(w);
}

// Shown in status_: the first at start and whenever the portal reports F8 and F9 not bound, the
// second once it reports them bound.
const char* const kKeysHint = "这个桌面不提供全局快捷键：请用这里的按钮开始、暂停和停止录制。";
const char* const kBoundHint = "F8 开始录制，F9 停止录制（桌面的全局快捷键）。";

// The monitor the stream shows: the one at its place, else the first.
QScreen* screen_at(const Rect& area) {
    for (QScreen* s : QGuiApplication::screens())
        if (s->geometry().topLeft() == QPoint(area.x, area.y)) return s;
    return QGuiApplication::primaryScreen();
}

}  // namespace

QRect WaylandRecorder::remembered_area() const {
    // Stored as "x,y,w,h"; any other count of parts, or a part that is not an integer, gives an
    // empty rect, which the selector receives as no remembered area.
    const QStringList v = QString::fromStdString(platform::load_recorder_area(store_)).split(',');
    if (v.size() != 4) return QRect();
    int n[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        n[i] = v[i].toInt(&ok);
        if (!ok) return QRect();
    }
    return QRect(n[0], n[1], n[2], n[3]);
}

WaylandRecorder::WaylandRecorder(platform::RegistryStore& store, SaveActions actions)
    : QWidget(nullptr, Qt::Window), store_(store) {
    setObjectName("Screen_Record");
    setWindowTitle("Lumivex屏幕录制工具");
    options_ = platform::load_recorder_settings(store_);
    settings_ = new QToolButton(this);
    settings_->setObjectName("settings");
    settings_->setIcon(QIcon(":/icons/settings.svg"));
    settings_->setAutoRaise(true);
    settings_->setToolTip("设置");
    fps_ = new QSpinBox(this);
    fps_->setObjectName("fps");
    fps_->setRange(1, 30);
    fps_->setValue(10);
    size_ = new QLabel(this);
    size_->setObjectName("size");
    seconds_ = new QLabel(this);
    seconds_->setObjectName("seconds");
    record_ = new QPushButton("录制", this);
    record_->setObjectName("record");
    pause_ = new QPushButton("暂停", this);
    pause_->setObjectName("pause");
    stop_ = new QPushButton("停止", this);
    stop_->setObjectName("stop");
    status_ = new QLabel(kKeysHint, this);
    status_->setObjectName("status");
    status_->setWordWrap(true);

    // A strip of fixed size: tiling desktops float a window that cannot be
    // resized, rather than stretch it over the screen.
    settings_->setGeometry(4, 5, 16, 16);
    (new QLabel("每秒帧数：", this))->setGeometry(25, 7, 61, 19);
    fps_->setGeometry(85, 4, 44, 19);
    size_->setGeometry(136, 7, 80, 19);
    seconds_->setGeometry(216, 7, 60, 19);
    seconds_->setAlignment(Qt::AlignCenter);
    record_->setGeometry(282, 3, 75, 23);
    // Record and pause share one place; set_controls shows one or the other.
    pause_->setGeometry(282, 3, 75, 23);
    stop_->setGeometry(364, 3, 75, 23);
    status_->setGeometry(6, 30, 434, 34);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setFixedSize(446, 66);

    save_dialog_ = new SaveDialog(this, std::move(actions));
    options_dialog_ = new OptionsDialog(this, store_);
    connect(record_, &QPushButton::clicked, this, [this] { start_recording(); });
    connect(pause_, &QPushButton::clicked, this, [this] { toggle_pause(); });
    connect(stop_, &QPushButton::clicked, this, [this] { stop_recording(); });
    connect(settings_, &QToolButton::clicked, this, [this] {
        if (!busy()) options_dialog_->edit(&options_);
    });
    set_controls();
}

WaylandRecorder::~WaylandRecorder() {
    // A chooser still open is given up; its answer is not waited for long.
    give_up_ = true;
    // The join blocks until PortalCapture::open on the thread returns.
    if (asking_.joinable()) asking_.join();
    delete selector_;
}

void WaylandRecorder::open() {
    // Reloaded on each open so settings saved since the last one apply.
    options_ = platform::load_recorder_settings(store_);
    if (!keys_) {
        keys_ = new PortalGlobalKeys(this);
        connect(keys_, &PortalGlobalKeys::pressed, this, [this](int key) { hotkey(key); });
        connect(keys_, &PortalGlobalKeys::bound_changed, this, [this](bool bound) {
            // While the portal request is out its own status text stays; portal_answered puts the
            // right hint back.
            if (!asking_portal_) status_->setText(bound ? kBoundHint : kKeysHint);
        });
        keys_->start();
    }
    set_controls();
    show();
    raise();
    activateWindow();
}

bool WaylandRecorder::busy() const {
    return asking_portal_ || selector_ || recording_ || saving_ || save_dialog_->isVisible() ||
           options_dialog_->isVisible();
}

void WaylandRecorder::set_controls() {
    const bool idle = !busy();
    record_->setEnabled(idle);
    record_->setVisible(!recording_);
    pause_->setVisible(recording_);
    pause_->setEnabled(recording_);
    pause_->setText(recording_ && session_.paused() ? "继续" : "暂停");
    // Stop also works while the portal is asked, as the way to give up the request.
    stop_->setEnabled(recording_ || asking_portal_);
    fps_->setEnabled(idle);
    settings_->setEnabled(idle);
    setCursor(asking_portal_ ? Qt::WaitCursor : Qt::ArrowCursor);
}

void WaylandRecorder::fail(const std::string& message) {
    // saving_ makes busy() true while the box is open, so record, F8, settings and closing are all
    // refused until it is dismissed.
    saving_ = true;
    set_controls();
    support::prompt(message, "提示", support::PromptIcon::Warning, owner_of(this));
    saving_ = false;
    set_controls();
}

void WaylandRecorder::start_recording() {
    if (busy()) return;
    // Commits any text still being typed in the spin box before area_chosen reads its value.
    fps_->interpretText();
    asking_portal_ = true;
    give_up_ = false;
    status_->setText("正在请求桌面录制屏幕：请在桌面的对话框中选择要录制的显示器…");
    set_controls();
    PortalRequest request;
    // The chooser offers a window too where the desktop can share one.
    request.window = true;
    request.pointer = options_.screen_record_save_mouse_pointer == 1;
    request.restore_token = platform::load_portal_token(store_);
    request.cancelled = [this] { return give_up_.load(); };
    // A previous thread has already queued its answer before asking_portal_ could become false, so
    // this join only waits for it to finish returning.
    if (asking_.joinable()) asking_.join();
    asking_ = support::start_jthread(
        [this, request] {
            auto cast =
                std::make_shared<std::unique_ptr<PortalCapture>>(PortalCapture::open(request));
            QMetaObject::invokeMethod(
                this, [this, cast] { portal_answered(cast); }, Qt::QueuedConnection);
        },
        owner_of(this));
}

void WaylandRecorder::portal_answered(std::shared_ptr<std::unique_ptr<PortalCapture>> cast) {
    asking_portal_ = false;
    status_->setText(keys_ && keys_->bound() ? kBoundHint : kKeysHint);
    PortalCapture& c = **cast;
    // The portal passes over a permission that no longer works and asks
    // again: what it gives now replaces it (none drops it).
    if (c.ok()) platform::save_portal_token(store_, c.restore_token());
    if (!c.ok()) {
        set_controls();
        // A stop while the chooser was open is the user's own choice.
        if (!(c.cancelled() && give_up_)) fail(c.error());
        return;
    }
    stream_area_ = c.area();
    RgbFrame first;
    // One still of the whole stream area is the picture the area is drawn on; a failure here ends
    // the attempt like a refused request.
    if (!c.grab(stream_area_, false, &first)) {
        set_controls();
        fail(c.error());
        return;
    }
    cast_ = std::move(cast);
    // QImage only wraps first's buffer, so the copy passed to the selector owns its pixels once
    // first is gone.
    QImage picture(first.pixels.data(), first.width, first.height, first.width * 3,
                   QImage::Format_RGB888);
    selector_ = new AreaSelector(picture.copy(), remembered_area());
    connect(selector_, &AreaSelector::accepted, this, [this](QRect area) { area_chosen(area); });
    connect(selector_, &AreaSelector::cancelled, this, [this] {
        // deleteLater, not delete, because this runs inside the selector's own signal.
        selector_->deleteLater();
        selector_ = nullptr;
        cast_.reset();
        set_controls();
    });
    set_controls();
    selector_->show_on(screen_at(stream_area_));
}

void WaylandRecorder::area_chosen(QRect area) {
    platform::save_recorder_area(store_, QString("%1,%2,%3,%4")
                                             .arg(area.x())
                                             .arg(area.y())
                                             .arg(area.width())
                                             .arg(area.height())
                                             .toStdString());
    selector_->hide();
    selector_->deleteLater();
    selector_ = nullptr;
    CaptureOptions o;
    // The drawn area is in picture pixels from the stream's corner: a stream at (1920,0) and an
    // area at (100,50) of 640×480 record the screen region (2020,50) of 640×480.
    o.region =
        Rect{stream_area_.x + area.x(), stream_area_.y + area.y(), area.width(), area.height()};
    o.fps = fps_->value();
    o.pointer = options_.screen_record_save_mouse_pointer == 1;
    o.png = options_.screen_record_file_format == 1;
    o.jpeg_quality = options_.screen_record_jpg_compression_quality;
    o.memory_budget = recording_memory_budget();
    o.backend = portal_backend(cast_);
    cast_.reset();
    size_->setText(QString("%1x%2").arg(area.width()).arg(area.height()));
    seconds_->clear();
    recording_ = true;
    set_controls();
    const bool started = start_for_window(session_, o, this, seconds_,
                                          [this](CaptureEnd end) { recording_ended(end); });
    if (!started) {
        recording_ = false;
        set_controls();
        fail("启动线程失败");
    }
}

void WaylandRecorder::stop_recording() {
    // During the portal request a stop only raises give_up_, which the request's cancelled
    // callback reports to the thread; the answer still arrives through portal_answered.
    if (asking_portal_) {
        give_up_ = true;
        stop_->setEnabled(false);
        return;
    }
    if (!recording_) return;
    stop_->setEnabled(false);
    pause_->setEnabled(false);
    // Stop and pause stay disabled until recording_ended, which arrives queued once the session
    // has finished; toggle_pause checks stop_ for this.
    session_.stop();
}

void WaylandRecorder::toggle_pause() {
    if (!recording_ || !stop_->isEnabled()) return;
    session_.set_paused(!session_.paused());
    pause_->setText(session_.paused() ? "继续" : "暂停");
}

void WaylandRecorder::recording_ended(CaptureEnd end) {
    // Frames and error are taken from the session first; saving_ then keeps busy() true through
    // the prompts and the save dialog.
    pipeline::RecordedFrames frames = session_.take_frames();
    const std::string error = session_.error();
    recording_ = false;
    saving_ = true;
    set_controls();
    if (end == CaptureEnd::Memory)
        support::prompt("录制的画面已占用可用内存的一半，录制已停止。", "提示",
                        support::PromptIcon::Warning, owner_of(this));
    // A failure with frames is a warning and the frames go on to the save dialog; with none it is
    // an error and no dialog follows.
    if (end == CaptureEnd::Failed)
        support::prompt(
            error + (frames.empty() ? std::string() : "\n\n已录制的画面照常保留，可以保存。"),
            frames.empty() ? "错误" : "提示",
            frames.empty() ? support::PromptIcon::Error : support::PromptIcon::Warning,
            owner_of(this));
    bool imported = false;
    if (!frames.empty()) imported = save_dialog_->run(std::move(frames));
    saving_ = false;
    seconds_->clear();
    set_controls();
    // saving_ is already false here, so the close is accepted when the frames went to the editor.
    if (imported) close();
}

void WaylandRecorder::hotkey(int key) {
    // F8 starts only when nothing is in progress; F9 goes to stop_recording in any state, which
    // gives up a portal request, stops a recording or does nothing.
    if (key == 8 && !busy()) start_recording();
    if (key == 9) stop_recording();
}

void WaylandRecorder::closeEvent(QCloseEvent* event) {
    // Closing is refused while busy, so a request, an area choice, a recording or a save is never
    // left behind.
    if (busy()) {
        event->ignore();
        return;
    }
    event->accept();
    emit closed();
}

}  // namespace lumivex::recorder
