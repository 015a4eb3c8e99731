/*
 * Runs a piece of work on a BackgroundJob while this modal window shows its progress. The nested
 * Port is handed to the worker, and each of its calls queues a lambda to the dialog, so widgets
 * are touched only on the window's thread. run() resets the widgets, starts the job and blocks in
 * exec() until the job's end callback stores the result and calls done(). The stop button and
 * request_stop only raise the job's stop level.
 */
#include "app/dialogs/progress_dialog.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "app/qt_ports.hpp"

namespace lumivex::app {

// The worker's reports, applied on the window's thread in the order sent.
class ProgressDialog::Port : public pipeline::ProgressPort {
  public:
    explicit Port(ProgressDialog* dialog) : dialog_(dialog) {}
    // The text is converted on the worker's thread and copied into the queued call; a negative
    // position changes only the text.
    void report(const std::string& text, int position) override {
        // The dialog is the call's context: a call left after it is gone is dropped.
        ProgressDialog* d = dialog_;
        const QString line = qs(text);
        QMetaObject::invokeMethod(
            d,
            [d, line, position] {
                d->text_->setText(line);
                if (position >= 0) d->bar_->setValue(position);
            },
            Qt::QueuedConnection);
    }
    void stop_enabled(bool enabled) override {
        ProgressDialog* d = dialog_;
        QMetaObject::invokeMethod(
            d, [d, enabled] { d->stop_->setEnabled(enabled); }, Qt::QueuedConnection);
    }

  private:
    ProgressDialog* dialog_;
};

ProgressDialog::ProgressDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      port_(std::make_unique<Port>(this)) {
    setObjectName("Process");
    setWindowTitle("处理进度");
    setFixedSize(353, 82);
    setModal(true);
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progress_bar");
    bar_->setGeometry(16, 22, 239, 23);
    bar_->setTextVisible(false);
    stop_ = new QPushButton("停止", this);
    stop_->setObjectName("stop");
    stop_->setGeometry(265, 21, 66, 25);
    stop_->setAutoDefault(false);
    text_ = new QLabel("共 0 张图片，正在处理第 0 张。", this);
    text_->setObjectName("progress_text");
    text_->setGeometry(16, 55, 318, 21);
    // Level 1 asks the work to stop and keep what it can. The button is disabled so the request is
    // made once per run.
    connect(stop_, &QPushButton::clicked, this, [this] {
        stop_->setText("停止中...");
        stop_->setEnabled(false);
        job_.request_stop(1);
    });
}

ProgressDialog::~ProgressDialog() = default;

pipeline::BuildResult ProgressDialog::run(int total, Work work, const std::string& first_line,
                                          support::PromptOwner owner) {
    stop_->setText("停止");
    stop_->setEnabled(true);
    // ended_ is cleared before the job starts, so reject() refuses to close the window until this
    // run's end callback sets it.
    ended_ = false;
    // std::max keeps the range non-empty: a total of 0 gives a range of 0..1 instead of 0..0.
    bar_->setRange(0, std::max(total, 1));
    bar_->setValue(0);
    text_->setText(qs(first_line.empty() ? pipeline::starting_text(total) : first_line));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window in the available area: a 1920-wide area and the 353-wide dialog put x
        // at (1920 - 353) / 2 = 783.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    running_ = true;
    emit started();
    auto result = std::make_shared<pipeline::BuildResult>();
    job_.start([result, work = std::move(work),
                port = port_.get()](std::atomic<int>* stop) { *result = work(port, stop); },
               [this, result] {
                   result_ = *result;
                   ended_ = true;
                   done(QDialog::Accepted);
               },
               owner);
    // The end may have arrived before the window is up: it is queued, so exec sees it.
    exec();
    running_ = false;
    if (parentWidget()) parentWidget()->raise();
    return result_;
}

void ProgressDialog::reject() {
    // Neither Escape nor the window manager's close ends a running output.
    if (ended_) QDialog::reject();
}

void ProgressDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
}

}  // namespace lumivex::app
