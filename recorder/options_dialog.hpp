// "屏幕录制选项": frame format, JPEG quality, pointer, caption when maximised.
#pragma once

#include <QDialog>

#include "platform/registry.hpp"
#include "platform/settings.hpp"

class QCheckBox;
class QComboBox;
class QLabel;

namespace lumivex::recorder {

class OptionsDialog : public QDialog {
    Q_OBJECT
  public:
    OptionsDialog(QWidget* owner, platform::RegistryStore& store);
    // Shows `options`; on OK they are changed and written.
    bool edit(platform::RecorderSettings* options);

    QComboBox* format() const { return format_; }
    QComboBox* quality() const { return quality_; }
    QCheckBox* pointer() const { return pointer_; }
    QCheckBox* hide_caption() const { return hide_caption_; }

  private:
    platform::RegistryStore& store_;
    QComboBox* format_;
    QLabel* quality_label_;
    QComboBox* quality_;
    QCheckBox* pointer_;
    QCheckBox* hide_caption_;
};

}  // namespace lumivex::recorder
