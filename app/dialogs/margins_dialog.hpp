// "【加文字】边距设置": the five text margins as percentages.
#pragma once

#include <QDialog>
#include <array>

class QLineEdit;

namespace lumivex::platform {
class RegistryStore;
struct Settings;
}  // namespace lumivex::platform

namespace lumivex::app {

class MarginsDialog : public QDialog {
    Q_OBJECT
  public:
    MarginsDialog(QWidget* parent, platform::RegistryStore& store, platform::Settings& settings);
    // Fills the boxes with the current margins and runs the dialog.
    int open_for_margins();
    // Centre-bottom, left, right, top, bottom.
    QLineEdit* box(int i) const { return boxes_[static_cast<size_t>(i)]; }

  public slots:
    void accept() override;

  private:
    void fill(bool builtin);

    platform::RegistryStore& store_;
    platform::Settings& settings_;
    std::array<QLineEdit*, 5> boxes_{};
};

}  // namespace lumivex::app
