/*
 * Edits the five text margins, as percentages, in a fixed-layout dialog. open_for_margins fills
 * the boxes from the current settings and runs the dialog. The defaults button refills the boxes
 * from the built-in margins without saving them. accept passes the five texts to confirm_margins,
 * along with the store and the settings, and closes only if that reports success. fill, accept and
 * the object names margin_0 to margin_4 all use the same box order: centre-bottom, left, right,
 * top, bottom.
 */
#include "app/dialogs/margins_dialog.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/qt_ports.hpp"
#include "image/overlay.hpp"
#include "platform/settings.hpp"

namespace lumivex::app {

MarginsDialog::MarginsDialog(QWidget* parent, platform::RegistryStore& store,
                             platform::Settings& settings)
    : QDialog(parent), store_(store), settings_(settings) {
    setObjectName("Watermark_Margin_Config");
    setWindowTitle("【加文字】边距设置");
    setFixedSize(396, 326);
    // Every label is 19 pixels tall; only its position and width vary.
    auto label = [this](const char* text, int x, int y, int w) {
        (new QLabel(text, this))->setGeometry(x, y, w, 19);
    };
    auto edit = [this](int i, int x, int y) {
        auto* e = new QLineEdit(this);
        e->setObjectName(QString("margin_%1").arg(i));
        e->setGeometry(x, y, 48, 20);
        e->setMaxLength(5);
        e->setAlignment(Qt::AlignRight);
        // Index i also sets the object name, so the top margin, at index 3, is margin_3.
        boxes_[static_cast<size_t>(i)] = e;
    };
    label("说明：边距的值以gif动态图的宽度与高度做为参照依据。", 16, 16, 364);
    label("【加文字】 位置：【中间下方】的下边距设置", 16, 56, 364);
    label("下边距：", 32, 90, 56);
    edit(0, 88, 88);
    label("% (gif高度的百分比)", 140, 90, 130);
    label("【加文字】 位置：左上角、左下角、右上角、右下角的边距设置", 16, 140, 370);
    label("左边距：", 32, 174, 56);
    edit(1, 88, 172);
    label("%", 140, 174, 16);
    label("右边距：", 200, 174, 56);
    edit(2, 256, 172);
    label("%", 308, 174, 16);
    label("上边距：", 32, 210, 56);
    edit(3, 88, 208);
    label("%", 140, 210, 16);
    label("下边距：", 200, 210, 56);
    edit(4, 256, 208);
    label("%", 308, 210, 16);
    auto* defaults = new QPushButton("全部使用默认值", this);
    defaults->setObjectName("defaults");
    defaults->setGeometry(270, 86, 110, 24);
    auto* ok = new QPushButton("确定", this);
    ok->setObjectName("ok");
    ok->setGeometry(200, 280, 80, 26);
    ok->setDefault(true);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("cancel");
    cancel->setGeometry(296, 280, 80, 26);
    connect(defaults, &QPushButton::clicked, this, [this] { fill(true); });
    connect(ok, &QPushButton::clicked, this, &MarginsDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &MarginsDialog::reject);
}

// builtin picks the built-in margins rather than the current ones. margin_box_texts gives their
// texts in box order.
void MarginsDialog::fill(bool builtin) {
    const image::MarginBoxes texts =
        image::margin_box_texts(builtin ? settings_.builtin_margins : settings_.margins);
    for (size_t i = 0; i < texts.size(); ++i) boxes_[i]->setText(qs(texts[i]));
}

int MarginsDialog::open_for_margins() {
    fill(false);
    boxes_[0]->setFocus();
    return exec();
}

void MarginsDialog::accept() {
    image::MarginBoxes texts;
    // Read back in the same order fill wrote them.
    for (size_t i = 0; i < texts.size(); ++i) texts[i] = ss(boxes_[i]->text());
    // The texts are checked by confirm_margins, which is given the store and the settings as well.
    // This dialog acts only on the result.
    const image::MarginCheck check =
        image::confirm_margins(texts, store_, settings_, owner_of(this));
    if (!check.ok) {
        // A bad_box that is not negative is the index of the box to correct. A failure with a
        // negative index moves no focus, and in every failure the dialog stays open.
        if (check.bad_box >= 0) boxes_[static_cast<size_t>(check.bad_box)]->setFocus();
        return;
    }
    QDialog::accept();
}

}  // namespace lumivex::app
