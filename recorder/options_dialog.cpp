/*
 * A modal dialog for the recorder's options: file format, JPEG quality, pointer capture and
 * caption hiding. edit() fills the dialog from the settings, runs it, and on acceptance writes the
 * choices into both the settings struct and the registry store under the settings key. On cancel
 * it changes neither.
 */
#include "recorder/options_dialog.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace lumivex::recorder {

OptionsDialog::OptionsDialog(QWidget* owner, platform::RegistryStore& store)
    : QDialog(owner), store_(store) {
    setObjectName("Screen_Record_Config");
    setWindowTitle("屏幕录制选项");
    setFixedSize(244, 162);
    (new QLabel("截图格式：", this))->setGeometry(16, 20, 62, 21);
    format_ = new QComboBox(this);
    format_->setObjectName("format");
    format_->setGeometry(78, 16, 51, 21);
    format_->addItems({"JPG", "PNG"});
    quality_label_ = new QLabel("质量：", this);
    quality_label_->setGeometry(142, 20, 38, 21);
    quality_ = new QComboBox(this);
    quality_->setObjectName("quality");
    quality_->setGeometry(180, 16, 50, 21);
    // The list holds 100 down to 80 and then 75, 70, 65, 60 and 50, which is 26 entries. Index 10
    // is 90.
    for (int q = 100; q >= 80; --q) quality_->addItem(QString::number(q));
    for (int q : {75, 70, 65, 60, 50}) quality_->addItem(QString::number(q));
    quality_->setCurrentIndex(10);
    pointer_ = new QCheckBox("录制鼠标指针移动", this);
    pointer_->setObjectName("pointer");
    pointer_->setGeometry(16, 45, 123, 21);
    hide_caption_ = new QCheckBox("最大化窗口时隐藏标题栏", this);
    hide_caption_->setObjectName("hide_caption");
    hide_caption_->setGeometry(16, 74, 159, 21);
    auto* ok = new QPushButton("确定", this);
    ok->setObjectName("ok");
    ok->setGeometry(47, 119, 71, 23);
    ok->setDefault(true);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("cancel");
    cancel->setGeometry(128, 119, 71, 23);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The quality widgets are shown only while JPG (index 0) is selected.
    connect(format_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
        quality_label_->setVisible(i == 0);
        quality_->setVisible(i == 0);
    });
}

bool OptionsDialog::edit(platform::RecorderSettings* o) {
    // Any stored format other than 1 is shown as JPG.
    format_->setCurrentIndex(o->screen_record_file_format == 1 ? 1 : 0);
    const int match = quality_->findText(QString::number(o->screen_record_jpg_compression_quality));
    // A quality that is not in the list, such as 55, leaves the combo on its current entry: 90 at
    // first, or whatever was chosen last time.
    if (match >= 0) quality_->setCurrentIndex(match);
    // These are set directly because setCurrentIndex does not emit currentIndexChanged when the
    // index stays the same.
    quality_label_->setVisible(format_->currentIndex() == 0);
    quality_->setVisible(format_->currentIndex() == 0);
    pointer_->setChecked(o->screen_record_save_mouse_pointer == 1);
    hide_caption_->setChecked(o->screen_record_maximized_hide_caption == 1);
    if (exec() != QDialog::Accepted) return false;
    const std::string& key = platform::kSettingsKey;
    // With PNG, the stored JPEG quality is left as it was in both the struct and the store.
    if (format_->currentIndex() == 1) {
        o->screen_record_file_format = 1;
    } else {
        o->screen_record_file_format = 0;
        int q = quality_->currentText().toInt();
        if (q > 100) q = 90;
        o->screen_record_jpg_compression_quality = q;
        store_.write_number(key, "screen_record_jpg_compression_quality", q);
    }
    // The format is written whichever branch ran.
    store_.write_number(key, "screen_record_file_format", o->screen_record_file_format);
    o->screen_record_save_mouse_pointer = pointer_->isChecked() ? 1 : 0;
    o->screen_record_maximized_hide_caption = hide_caption_->isChecked() ? 1 : 0;
    store_.write_number(key, "screen_record_save_mouse_pointer",
                        o->screen_record_save_mouse_pointer);
    store_.write_number(key, "screen_record_maximized_hide_caption",
                        o->screen_record_maximized_hide_caption);
    return true;
}

}  // namespace lumivex::recorder
