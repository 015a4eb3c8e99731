// "自定义图片尺寸": the custom output size, optionally locked to the aspect of
// the first frame's picture.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

namespace lumivex::frames {
class FrameList;
}

namespace lumivex::app {

class SizeDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SizeDialog(QWidget* parent);
    // Empties the boxes and sets the lock from the list's first frame.
    void prepare(const frames::FrameList& list);
    int chosen_width() const { return width_; }
    int chosen_height() const { return height_; }

    QLineEdit* width_edit() const { return width_edit_; }
    QLineEdit* height_edit() const { return height_edit_; }
    QCheckBox* lock_box() const { return lock_; }

  public slots:
    void accept() override;

  private:
    void typed(bool in_width);

    QLineEdit* width_edit_;
    QLineEdit* height_edit_;
    QCheckBox* lock_;
    int reference_width_ = 0;
    int reference_height_ = 0;
    int width_ = 0;
    int height_ = 0;
    bool recomputing_ = false;
};

}  // namespace lumivex::app
