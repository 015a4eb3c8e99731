/*
 * Asks for a custom output width and height, optionally keeping the aspect of the first frame's
 * picture. prepare() clears the boxes and reads the first frame's header to set the reference size
 * and turn the lock on. While the lock is on, typing in one box fills the other through
 * locked_other_side. accept() keeps the dialog open until check_custom_size approves both texts,
 * then stores the sizes for chosen_width and chosen_height.
 */
#include "app/dialogs/size_dialog.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>

#include "app/qt_ports.hpp"
#include "frames/frame_list.hpp"
#include "frames/window_rules.hpp"
#include "image/image_probe.hpp"

namespace lumivex::app {

namespace {

QLineEdit* number_edit(QWidget* parent, int x, int y, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setGeometry(x, y, 38, 20);
    e->setMaxLength(4);
    e->setAlignment(Qt::AlignRight);
    // Only digits can be typed, at most four. An empty box is still possible and is left to the
    // check in accept().
    e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
    return e;
}

}  // namespace

SizeDialog::SizeDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("Custom_Gif_Size");
    setWindowTitle("自定义图片尺寸");
    setFixedSize(336, 120);
    (new QLabel("设置输出的图片尺寸：", this))->setGeometry(16, 16, 296, 21);
    (new QLabel("宽：", this))->setGeometry(16, 53, 26, 15);
    width_edit_ = number_edit(this, 44, 49, "width");
    (new QLabel("高：", this))->setGeometry(99, 53, 26, 15);
    height_edit_ = number_edit(this, 127, 49, "height");
    lock_ = new QCheckBox("约束比例 - 以第1张图片尺寸为准", this);
    lock_->setObjectName("lock");
    lock_->setGeometry(16, 89, 206, 17);
    auto* ok = new QPushButton("确定", this);
    ok->setObjectName("ok");
    ok->setGeometry(190, 48, 60, 23);
    ok->setDefault(true);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("cancel");
    cancel->setGeometry(259, 48, 60, 23);
    connect(ok, &QPushButton::clicked, this, &SizeDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &SizeDialog::reject);
    connect(width_edit_, &QLineEdit::textEdited, this, [this] { typed(true); });
    connect(height_edit_, &QLineEdit::textEdited, this, [this] { typed(false); });
    // Turning the lock on clears both boxes, so no size typed without the lock remains; turning it
    // off keeps what is there.
    connect(lock_, &QCheckBox::clicked, this, [this](bool checked) {
        if (!checked) return;
        width_edit_->clear();
        height_edit_->clear();
        width_edit_->setFocus();
    });
}

void SizeDialog::prepare(const frames::FrameList& list) {
    width_edit_->clear();
    height_edit_->clear();
    lock_->setChecked(false);
    // With no frames there is no reference size, so the lock stays off and disabled.
    lock_->setEnabled(!list.empty());
    if (list.empty()) return;
    image::ImageHeader header;
    if (image::read_image_header(list.entry(0)->item->path, &header)) {
        reference_width_ = header.width;
        reference_height_ = header.height;
        lock_->setChecked(true);
    } else {
        support::prompt("无法读取第1张图片的尺寸信息，请检查第1张图片文件是否存在。", "提示",
                        support::PromptIcon::Warning, owner_of(this));
        lock_->setEnabled(false);
    }
}

void SizeDialog::typed(bool in_width) {
    // Nothing is computed while recomputing_ is set, while the lock is off, or when no usable
    // reference size was read.
    if (recomputing_ || !lock_->isChecked() || reference_width_ <= 0 || reference_height_ <= 0)
        return;
    const QString text = (in_width ? width_edit_ : height_edit_)->text();
    if (text.isEmpty()) return;
    const int other =
        frames::locked_other_side(reference_width_, reference_height_, text.toInt(), in_width);
    // recomputing_ guards the write to the other box, so that write is not handled as typing.
    recomputing_ = true;
    (in_width ? height_edit_ : width_edit_)->setText(QString::number(other));
    recomputing_ = false;
}

void SizeDialog::accept() {
    const frames::SizeCheck check =
        frames::check_custom_size(ss(width_edit_->text()), ss(height_edit_->text()));
    if (!check.ok) {
        support::prompt(check.message, "提示", support::PromptIcon::Warning, owner_of(this));
        (check.focus_height ? height_edit_ : width_edit_)->setFocus();
        return;
    }
    width_ = check.width;
    height_ = check.height;
    QDialog::accept();
}

}  // namespace lumivex::app
