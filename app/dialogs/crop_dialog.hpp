// "裁剪": the part of every frame the output keeps, chosen over the first
// frame as the output composes it. Drag a rectangle on the picture, drag it
// to move it, or type its four numbers.
#pragma once

#include <QDialog>
#include <QImage>
#include <QWidget>
#include <string>

#include "output/crop.hpp"

class QSpinBox;

namespace lumivex::app {

// The picture, scaled to fit, with the chosen rectangle and the rest dimmed.
class CropCanvas : public QWidget {
    Q_OBJECT
  public:
    CropCanvas(QWidget* parent, QImage picture);
    // In the picture's pixels.
    void set_rect(const QRect& r);
    QRect rect_chosen() const { return rect_; }
    // Widget point to picture pixel and back.
    QPoint to_picture(QPoint p) const;
    QRect to_widget(const QRect& r) const;

  signals:
    void changed(QRect r);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QImage picture_;
    double scale_ = 1;
    QRect rect_;
    enum class Drag { None, New, Move } drag_ = Drag::None;
    QPoint anchor_;  // the picture pixel the drag began on
    QRect rect_at_press_;
};

class CropDialog : public QDialog {
    Q_OBJECT
  public:
    // `rgba16`: width x height pixels, 16 bits a channel (as the output
    // composes them). `current`: the crop now (none: the whole frame).
    CropDialog(QWidget* parent, const std::string& rgba16, int width, int height,
               const output::Crop& current);
    // None when the whole frame is kept.
    output::Crop chosen() const;

    CropCanvas* canvas() const { return canvas_; }
    QSpinBox* box(int i) const { return boxes_[i]; }  // 0 宽, 1 高, 2 X, 3 Y

  private:
    void show_rect(const QRect& r);
    void typed();

    int width_;
    int height_;
    CropCanvas* canvas_ = nullptr;
    QSpinBox* boxes_[4] = {nullptr, nullptr, nullptr, nullptr};
    bool showing_ = false;
    bool none_ = false;
};

}  // namespace lumivex::app
