/*
 * Shows a video's properties and lets the user pick a time range, an output size and a 1/n frame
 * ratio, then extracts frames on a BackgroundJob while showing progress. import() reads the video
 * info, resets the controls and blocks in exec(). Edits to the time range or ratio re-run
 * imports::recalculate to refresh the frame count and hint, and the width and height boxes keep
 * the video's aspect. start() validates with check_start, copies what the worker needs into its
 * lambda and queues status reports to the dialog. ended() records whether the import completed and
 * closes the dialog; while a run is going, cancel and the close box only ask whether to stop it.
 */
#include "app/dialogs/video_dialog.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app/qt_ports.hpp"
#include "support/files.hpp"

namespace lumivex::app {

namespace {

QLineEdit* number_edit(QWidget* parent, const char* name, int x, int y) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, 48, 20);
    e->setMaxLength(4);
    e->setAlignment(Qt::AlignRight);
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

QLabel* label(QWidget* parent, const QString& text, int x, int y, int w) {
    auto* l = new QLabel(text, parent);
    l->setGeometry(x, y, w, 19);
    return l;
}

}  // namespace

VideoDialog::VideoDialog(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      job_(std::make_unique<BackgroundJob>()) {
    setObjectName("Import_Video");
    setWindowTitle("导入视频");
    setFixedSize(459, 290);
    setModal(true);
    label(this, "视频信息：", 18, 21, 61);
    info_ = new QLineEdit(this);
    info_->setObjectName("info");
    info_->setGeometry(80, 17, 352, 20);
    info_->setReadOnly(true);
    label(this, "开始时间：", 18, 74, 60);
    start_ = number_edit(this, "start", 80, 69);
    label(this, "秒", 132, 74, 18);
    label(this, "结束时间：", 167, 74, 60);
    end_ = number_edit(this, "end", 229, 69);
    label(this, "秒", 281, 74, 18);
    frames_label_ = label(this, QString(), 312, 74, 119);
    frames_label_->setObjectName("frames");
    frames_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label(this, "宽度：", 42, 127, 37);
    width_ = number_edit(this, "width", 80, 122);
    label(this, "高度：", 191, 127, 37);
    height_ = number_edit(this, "height", 229, 122);
    label(this, "图帧比例：", 18, 180, 60);
    ratio_ = new QComboBox(this);
    ratio_->setObjectName("ratio");
    ratio_->setGeometry(80, 175, 56, 21);
    for (int n = 1; n <= 9; ++n) ratio_->addItem(QString("1/%1").arg(n));
    hint_ = label(this, QString(), 140, 180, 300);
    hint_->setObjectName("hint");
    bar_ = new QProgressBar(this);
    bar_->setObjectName("bar");
    bar_->setGeometry(18, 231, 260, 21);
    bar_->setTextVisible(false);
    start_button_ = new QPushButton("开始", this);
    start_button_->setObjectName("start_button");
    start_button_->setGeometry(289, 230, 66, 23);
    start_button_->setDefault(true);
    cancel_ = new QPushButton("取消", this);
    cancel_->setObjectName("cancel");
    cancel_->setGeometry(367, 230, 66, 23);
    cancel_->setAutoDefault(false);
    status_ = label(this, "就绪...", 18, 262, 390);
    status_->setObjectName("status");

    connect(start_, &QLineEdit::textEdited, this, [this] { recalculate(); });
    connect(end_, &QLineEdit::textEdited, this, [this] { recalculate(); });
    connect(ratio_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this] { recalculate(); });
    // The aspect ratio is kept: typing one side sets the other.
    connect(width_, &QLineEdit::textEdited, this, [this](const QString& t) {
        // syncing_ keeps the width and height handlers from re-entering each other. An empty box
        // leaves the other side unchanged.
        if (syncing_ || t.isEmpty()) return;
        syncing_ = true;
        height_->setText(QString::number(imports::height_for_width(info_values_, t.toInt())));
        syncing_ = false;
    });
    connect(height_, &QLineEdit::textEdited, this, [this](const QString& t) {
        if (syncing_ || t.isEmpty()) return;
        syncing_ = true;
        width_->setText(QString::number(imports::width_for_height(info_values_, t.toInt())));
        syncing_ = false;
    });
    connect(start_button_, &QPushButton::clicked, this, [this] { start(); });
    connect(cancel_, &QPushButton::clicked, this, &VideoDialog::reject);
}

VideoDialog::~VideoDialog() {
    // A run still going (an exit under the dialog) is stopped and waited for
    // while the dialog is whole, answering the worker's calls meanwhile.
    job_->stop_and_wait();
}

bool VideoDialog::import(const std::string& path, const frames::AddContext& ctx,
                         frames::FramePort& port) {
    std::string error;
    // On failure the dialog is never shown and keeps its earlier state; the error is shown under
    // the parent window.
    if (!imports::read_video_info(path, &info_values_, &error)) {
        support::prompt(error, "错误", support::PromptIcon::Error, owner_of(parentWidget()));
        return false;
    }
    path_ = path;
    // ctx and port are held only for this exec() and cleared after it, so start() does nothing
    // once import() has returned.
    ctx_ = &ctx;
    port_ = &port;
    running_ = false;
    completed_ = false;
    set_inputs_enabled(true);
    cancel_->setEnabled(true);
    setWindowTitle(qs("导入视频 - " + std::string(support::file_name_of(path))));
    info_->setText(qs(imports::video_info_text(info_values_)));
    start_->clear();
    end_->clear();
    width_->setText(QString::number(info_values_.width));
    height_->setText(QString::number(info_values_.height));
    // Index 4 is the 1/5 ratio, since index n-1 holds 1/n.
    ratio_->setCurrentIndex(4);
    recalculate();
    // A range of 0..1 with value 0 shows an empty bar until start() sets the range to the expected
    // count.
    bar_->setRange(0, 1);
    bar_->setValue(0);
    status_->setText("就绪...");
    start_->setFocus();
    // Blocks until ended() closes the dialog or reject() closes it while idle; completed_ then
    // holds the answer.
    exec();
    ctx_ = nullptr;
    port_ = nullptr;
    return completed_;
}

imports::VideoChoices VideoDialog::choices() const {
    imports::VideoChoices c;
    c.start = ss(start_->text());
    c.end = ss(end_->text());
    c.width = ss(width_->text());
    c.height = ss(height_->text());
    c.ratio_index = ratio_->currentIndex();
    return c;
}

void VideoDialog::recalculate() {
    // plan_ holds the expected frame count and the label texts derived from the current inputs;
    // start() reuses it for the run.
    plan_ = imports::recalculate(info_values_, choices());
    frames_label_->setText(qs(plan_.frames_text));
    hint_->setText(qs(plan_.hint_text));
}

void VideoDialog::set_inputs_enabled(bool enabled) {
    for (QWidget* w : {static_cast<QWidget*>(start_button_), static_cast<QWidget*>(start_),
                       static_cast<QWidget*>(end_), static_cast<QWidget*>(width_),
                       static_cast<QWidget*>(height_), static_cast<QWidget*>(ratio_)})
        w->setEnabled(enabled);
}

void VideoDialog::start() {
    // A second click during a run, or any click outside import(), is ignored.
    if (running_ || !ctx_) return;
    // Width and height edits do not call recalculate(), so the plan is recomputed here to match
    // every input at the moment of starting.
    recalculate();
    const imports::StartCheck check =
        imports::check_start(info_values_, choices(), plan_, port_->frame_count());
    if (!check.ok) {
        support::prompt(check.message, "提示", support::PromptIcon::Warning, owner_of(this));
        if (check.focus == imports::Focus::Width) width_->setFocus();
        if (check.focus == imports::Focus::Height) height_->setFocus();
        return;
    }
    // std::max keeps the bar's range non-empty when the plan expects no frames.
    bar_->setRange(0, std::max(plan_.expected, 1));
    bar_->setValue(0);
    set_inputs_enabled(false);
    running_ = true;
    // The end messages of the run belong to this dialog.
    frames::AddContext ctx = *ctx_;
    ctx.owner = owner_of(this);
    // The dialog is each report's context, and it outlives its run.
    VideoDialog* self = this;
    auto result = std::make_shared<imports::ExtractResult>();
    // The worker gets copies of the context, path, info, plan and check, so later edits in the
    // dialog cannot reach it. The result is shared with the end callback through a shared_ptr.
    job_->start(
        [ctx, port = port_, path = path_, info = info_values_, plan = plan_, check, self,
         result](std::atomic<int>* stop) {
            *result = imports::extract_video_frames(ctx, *port, path, info, plan, check, stop,
                                                    [self](const std::string& status, int made) {
                                                        // The text is converted on the worker's thread; a
                                                        // negative count updates only the status line.
                                                        const QString text = qs(status);
                                                        QMetaObject::invokeMethod(
                                                            self,
                                                            [self, text, made] {
                                                                self->status_->setText(text);
                                                                if (made >= 0)
                                                                    self->bar_->setValue(made);
                                                            },
                                                            Qt::QueuedConnection);
                                                    });
        },
        [this, result] { ended(*result); }, owner_of(this));
}

void VideoDialog::ended(const imports::ExtractResult& result) {
    running_ = false;
    // An import counts as completed only when it finished and no stop was ever requested. A stop
    // that arrives after the last frame still yields false.
    completed_ = result.state == pipeline::EndState::Finished && job_->stop_level() == 0;
    // The cancel question has nothing left to stop: it goes with the dialog.
    for (QMessageBox* box : findChildren<QMessageBox*>("prompt_box")) box->done(QMessageBox::No);
    QDialog::done(completed_ ? QDialog::Accepted : QDialog::Rejected);
}

void VideoDialog::reject() {
    // Outside a run, cancel simply closes the dialog with completed_ false.
    if (!running_) {
        completed_ = false;
        QDialog::reject();
        return;
    }
    const support::PromptAnswer answer = support::prompter().show(
        owner_of(this),
        "正在导入图片，如需停止导入请点击 [是] 按钮。\n\n如需继续导入，请点击 [否] 按钮。", "确认",
        support::PromptIcon::Question, support::PromptButtons::YesNo);
    // running_ is checked again because the run can end while the question is shown.
    if (answer == support::PromptAnswer::Yes && running_) {
        job_->request_stop(1);
        // Cancel is disabled so the stop is asked for once; the dialog closes when the worker's
        // end callback runs.
        cancel_->setEnabled(false);
    }
}

void VideoDialog::closeEvent(QCloseEvent* event) {
    // The close box asks as the cancel button does; the dialog ends with its worker.
    event->ignore();
    reject();
}

}  // namespace lumivex::app
