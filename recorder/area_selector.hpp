// The recording area picked over a still picture of one monitor: on Wayland
// the program cannot see where its windows are, so the user draws the area on
// the first frame of the screen cast instead. Drag to draw, drag inside to
// move, drag an edge or corner to resize, or type the size; Enter or a double
// click inside accepts, Esc or closing cancels.
#pragma once

#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScreen;

namespace lumivex::recorder {

class AreaSelector : public QWidget {
    Q_OBJECT
  public:
    // `picture` is in the screen's own (physical) pixels; `remembered` is the
    // last area chosen, in the same pixels (empty: none yet).
    explicit AreaSelector(QImage picture, QRect remembered = {}, QWidget* parent = nullptr);
    // Full screen on that screen.
    void show_on(QScreen* screen);
    // The area in picture pixels (empty while none).
    QRect area() const;
    void set_area(const QRect& area);  // clipped to the picture
    QLineEdit* width_edit() const;
    QLineEdit* height_edit() const;

    QWidget* bar() const;
    QPushButton* accept_button() const { return accept_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    // The area in widget coordinates, as drawn.
    QRectF area_on_widget() const;

  signals:
    void accepted(QRect area);  // picture pixels
    void cancelled();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // What a press at a point grabs: bits of Edge, or a move, or a new area.
    enum Edge { kLeft = 1, kTop = 2, kRight = 4, kBottom = 8 };
    enum class Mode { kNone, kDraw, kMove, kResize };

    // The widget pixel under a position, kept inside the widget.
    QPoint pixel_at(QPointF pos) const;
    // The picture edge at a widget edge (0..width() gives 0..picture width).
    int picture_x(int widget_x) const;
    int picture_y(int widget_y) const;
    int edges_at(QPointF pos) const;
    void update_cursor(QPointF pos);
    void drag_to(QPointF pos);
    void apply_typed(bool width);
    void show_size();
    void place_bar();
    void finish(bool accept);

    QPixmap picture_;
    QSize picture_size_;
    QRect area_;
    Mode mode_ = Mode::kNone;
    int grabbed_edges_ = 0;
    QPoint press_pixel_;
    QRect press_area_;
    bool moved_ = false;
    bool finished_ = false;

    QFrame* bar_;
    QLabel* hint_;
    QLineEdit* width_edit_;
    QLineEdit* height_edit_;
    QPushButton* accept_button_;
    QPushButton* cancel_button_;
};

}  // namespace lumivex::recorder
