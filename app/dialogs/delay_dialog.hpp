// "设置帧延迟": a delay in seconds from 0 to 60.
#pragma once

#include <QDialog>

class QLineEdit;

namespace lumivex::app {

class DelayDialog : public QDialog {
    Q_OBJECT
  public:
    explicit DelayDialog(QWidget* parent);
    // Empties the box, runs the dialog; true with the typed delay on OK.
    bool ask(double* seconds);
    double chosen() const { return value_; }
    QLineEdit* edit() const { return edit_; }

  public slots:
    void accept() override;

  private:
    QLineEdit* edit_;
    double value_ = 0;
};

}  // namespace lumivex::app
