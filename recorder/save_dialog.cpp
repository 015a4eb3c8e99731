/*
 * A fixed-layout modal dialog for a finished recording: run() takes the frames and blocks in
 * exec(), the radio buttons switch the combo boxes between GIF and MP4 settings, Save hands the
 * current choices to actions_.save without closing, and Import closes the dialog only when
 * actions_.import reports success.
 */
#include "recorder/save_dialog.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "output/compose.hpp"
#include "output/recording.hpp"

namespace lumivex::recorder {

namespace {

// Each row puts its label left of a combo box at x 100, the label 3 pixels lower so their text
// lines up.
QComboBox* list(QWidget* parent, const char* name, const char* label, int y, int label_x,
                int label_w, const QStringList& entries) {
    (new QLabel(label, parent))->setGeometry(label_x, y + 3, label_w, 19);
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setGeometry(100, y, 86, 21);
    c->addItems(entries);
    return c;
}

}  // namespace

SaveDialog::SaveDialog(QWidget* owner, SaveActions actions)
    : QDialog(owner), actions_(std::move(actions)) {
    setObjectName("Screen_Record_Save");
    setWindowTitle("保存");
    setFixedSize(346, 229);
    gif_ = new QRadioButton("保存为 gif 动态图", this);
    gif_->setObjectName("gif");
    gif_->setGeometry(21, 21, 132, 21);
    mp4_ = new QRadioButton("保存为 mp4 视频", this);
    mp4_->setObjectName("mp4");
    mp4_->setGeometry(161, 21, 121, 21);
    loop_ = list(this, "loop", "循环播放：", 68, 35, 63,
                 {"无限次", "   1次", "   2次", "   3次", "   4次", "   5次", "   6次", "   7次",
                  "   8次", "   9次"});
    colors_ = list(this, "colors", "颜色：", 100, 59, 38,
                   {" 默认", "512色", "384色", "256色", "192色", "128色", " 96色", " 64色", " 32色",
                    " 16色", "  8色", "  4色", "  2色"});
    uniformity_ =
        list(this, "uniformity", "色彩均匀：", 132, 35, 64,
             {"", "100%", " 90%", " 80%", " 70%", " 60%", " 50%", " 40%", " 30%", " 20%", " 10%"});
    save_ = new QPushButton("保存", this);
    save_->setObjectName("save");
    save_->setGeometry(33, 181, 64, 23);
    save_->setDefault(true);
    import_ = new QPushButton("导入gif编辑器", this);
    import_->setObjectName("import");
    import_->setGeometry(109, 181, 132, 23);
    auto* close = new QPushButton("关闭", this);
    close->setObjectName("close");
    close->setGeometry(253, 181, 64, 23);
    connect(gif_, &QRadioButton::clicked, this, [this] { choose_kind(true); });
    connect(mp4_, &QRadioButton::clicked, this, [this] { choose_kind(false); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, [this] {
        const bool gif = gif_->isChecked();
        // Combo indices go through the output helpers; posterize levels are passed only for GIF
        // and 0 for MP4. The dialog stays open afterwards, so the same frames can be saved again.
        actions_.save(this, gif, recording_, loop_->currentIndex(),
                      output::color_count_for_index(colors_->currentIndex()),
                      gif ? output::posterize_levels_for_index(uniformity_->currentIndex()) : 0);
    });
    connect(import_, &QPushButton::clicked, this, [this] {
        if (actions_.import(this, recording_)) {
            imported_ = true;
            accept();
        }
    });
}

void SaveDialog::choose_kind(bool gif) {
    gif_->setChecked(gif);
    mp4_->setChecked(!gif);
    loop_->setEnabled(gif);
    uniformity_->setEnabled(gif);
    // The colour list stays enabled for both kinds: GIF starts at its fourth entry, MP4 at the
    // first.
    colors_->setCurrentIndex(gif ? 3 : 0);
}

bool SaveDialog::run(pipeline::RecordedFrames&& recording) {
    // A second run while one is open returns false at once, and the caller's frames are not moved
    // from.
    if (running_) return false;
    running_ = true;
    recording_ = std::move(recording);
    // Cleared on each run, so a result never carries over from an earlier recording.
    imported_ = false;
    choose_kind(true);
    save_->setFocus();
    // Blocks until Close, Escape or a successful import ends the dialog.
    exec();
    // The recording is let go with the dialog.
    recording_ = pipeline::RecordedFrames();
    running_ = false;
    return imported_;
}

}  // namespace lumivex::recorder
