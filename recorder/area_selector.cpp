/*
 * A full-screen selector for a rectangle of a still picture. The picture is stretched over the
 * whole widget, the chosen area is kept in picture pixels in area_, and each mouse position is
 * turned into a widget pixel and then scaled into picture coordinates. A press fixes the mode for
 * the drag: drawing a new area, moving the area, or resizing it by the edges under the pointer.
 * Later moves rebuild the area from the press pixel and press_area_, and set_area clips the result
 * and refreshes the edits, the bar and the painting. Each showing ends in exactly one accepted or
 * cancelled signal, guarded by finished_.
 */
#include "recorder/area_selector.hpp"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace lumivex::recorder {

namespace {

// How far from an edge, in widget pixels, a press still grabs it.
constexpr double kGrab = 6.0;
// Gap between the control bar and the top or bottom of the widget.
constexpr int kBarMargin = 12;
const QColor kBorder(30, 144, 255);

// The edge of `to` pixels at edge `at` of `from` pixels, rounded to nearest:
// 0 and `from` land on 0 and `to`, whatever the ratio.
int scale_edge(int at, int from, int to) {
    // The doubled numerator plus from, divided by 2*from, rounds to nearest. Edge 3 of 4 widget
    // pixels into 10 picture pixels gives (60+4)/8 = 8, which is 7.5 rounded up. The 64-bit
    // product keeps large sizes from overflowing int.
    if (from <= 0) return 0;
    at = std::clamp(at, 0, from);
    const auto num = static_cast<std::int64_t>(at) * to * 2 + from;
    return static_cast<int>(num / (static_cast<std::int64_t>(from) * 2));
}

// Scales a distance rather than an edge, so it keeps its sign and is not clamped: -3 of 4 widget
// pixels over 10 picture pixels gives lround(-7.5) = -8.
int scale_delta(int delta, int from, int to) {
    if (from <= 0) return 0;
    return static_cast<int>(std::lround(static_cast<double>(delta) * to / from));
}

}  // namespace

AreaSelector::AreaSelector(QImage picture, QRect remembered, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      picture_(QPixmap::fromImage(std::move(picture))),
      picture_size_(picture_.size()) {
    setWindowTitle(QStringLiteral("选择录制区域"));
    // Closing only hides the widget, so the owner can show it again for another session.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Tracking delivers moves with no button pressed, which update_cursor needs.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);

    bar_ = new QFrame(this);
    bar_->setAutoFillBackground(true);
    bar_->setFrameShape(QFrame::StyledPanel);
    bar_->setCursor(Qt::ArrowCursor);
    hint_ =
        new QLabel(QStringLiteral("拖动鼠标选择录制区域，按 Enter 或双击确定，按 Esc 取消"), bar_);
    width_edit_ = new QLineEdit(bar_);
    height_edit_ = new QLineEdit(bar_);
    accept_button_ = new QPushButton(QStringLiteral("确定"), bar_);
    cancel_button_ = new QPushButton(QStringLiteral("取消"), bar_);
    // The edits are wide enough for seven digits plus padding, although they take at most six
    // characters.
    const int edit_width = width_edit_->fontMetrics().horizontalAdvance(QStringLiteral("0000000"));
    for (QLineEdit* edit : {width_edit_, height_edit_}) {
        edit->setFixedWidth(edit_width + 12);
        edit->setMaxLength(6);
        edit->setAlignment(Qt::AlignRight);
        // Enter and Esc in an edit are ours, not the edit's.
        edit->installEventFilter(this);
        // Leaving an edit applies its number to the width or the height it holds.
        connect(edit, &QLineEdit::editingFinished, this,
                [this, edit] { apply_typed(edit == width_edit_); });
    }
    // The keyboard stays with the area and the edits.
    accept_button_->setFocusPolicy(Qt::NoFocus);
    cancel_button_->setFocusPolicy(Qt::NoFocus);
    connect(accept_button_, &QPushButton::clicked, this, [this] { finish(true); });
    connect(cancel_button_, &QPushButton::clicked, this, [this] { finish(false); });

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("宽"), bar_));
    controls->addWidget(width_edit_);
    controls->addSpacing(8);
    controls->addWidget(new QLabel(QStringLiteral("高"), bar_));
    controls->addWidget(height_edit_);
    controls->addStretch(1);
    controls->addWidget(accept_button_);
    controls->addWidget(cancel_button_);
    auto* layout = new QVBoxLayout(bar_);
    layout->setContentsMargins(10, 6, 10, 6);
    layout->addWidget(hint_);
    layout->addLayout(controls);

    // A remembered area is turned to a positive size and cut to the picture. One lying wholly
    // outside the picture, or of zero size, starts with no area.
    area_ = remembered.normalized() & QRect(QPoint(0, 0), picture_size_);
    if (area_.isEmpty()) area_ = QRect();
    show_size();
}

void AreaSelector::show_on(QScreen* screen) {
    if (screen) {
        setScreen(screen);
        setGeometry(screen->geometry());
    }
    showFullScreen();
    raise();
    activateWindow();
}

QRect AreaSelector::area() const {
    return area_;
}

QLineEdit* AreaSelector::width_edit() const {
    return width_edit_;
}

QLineEdit* AreaSelector::height_edit() const {
    return height_edit_;
}

QWidget* AreaSelector::bar() const {
    return bar_;
}

void AreaSelector::set_area(const QRect& area) {
    // Every change of the area passes through here. The rectangle is normalised and clipped to the
    // picture, and an empty result is stored as a null QRect. The edits, the bar position and the
    // painting then follow it.
    QRect clipped = area.normalized() & QRect(QPoint(0, 0), picture_size_);
    if (clipped.isEmpty()) clipped = QRect();
    area_ = clipped;
    show_size();
    place_bar();
    update();
}

QRectF AreaSelector::area_on_widget() const {
    if (area_.isEmpty() || picture_size_.isEmpty()) return {};
    // The factors are per axis because the picture is stretched over the widget: a 3840-pixel-wide
    // picture on a 1920-pixel widget gives sx = 0.5.
    const double sx = static_cast<double>(width()) / picture_size_.width();
    const double sy = static_cast<double>(height()) / picture_size_.height();
    return {area_.x() * sx, area_.y() * sy, area_.width() * sx, area_.height() * sy};
}

QPoint AreaSelector::pixel_at(QPointF pos) const {
    // Floors the position to a pixel and clamps it into the widget, so a drag past the screen's
    // edge still lands on the first or last pixel.
    const int x = static_cast<int>(std::floor(pos.x()));
    const int y = static_cast<int>(std::floor(pos.y()));
    return {std::clamp(x, 0, std::max(0, width() - 1)),
            std::clamp(y, 0, std::max(0, height() - 1))};
}

int AreaSelector::picture_x(int widget_x) const {
    return scale_edge(widget_x, width(), picture_size_.width());
}

int AreaSelector::picture_y(int widget_y) const {
    return scale_edge(widget_y, height(), picture_size_.height());
}

// Returns a bit set of the edges within the grab band of the pointer, with a corner as two bits.
// It returns 0 outside the band, in the area's middle, or with no area.
int AreaSelector::edges_at(QPointF pos) const {
    const QRectF a = area_on_widget();
    if (a.isEmpty()) return 0;
    // A small area keeps a middle to move it by.
    const double inside_x = std::min(kGrab, a.width() / 4);
    const double inside_y = std::min(kGrab, a.height() / 4);
    if (pos.x() < a.left() - kGrab || pos.x() > a.right() + kGrab || pos.y() < a.top() - kGrab ||
        pos.y() > a.bottom() + kGrab)
        return 0;
    int edges = 0;
    // Left is tested before right and top before bottom, so a point near both edges of an axis
    // takes the first one.
    if (pos.x() <= a.left() + inside_x)
        edges |= kLeft;
    else if (pos.x() >= a.right() - inside_x)
        edges |= kRight;
    if (pos.y() <= a.top() + inside_y)
        edges |= kTop;
    else if (pos.y() >= a.bottom() - inside_y)
        edges |= kBottom;
    return edges;
}

void AreaSelector::update_cursor(QPointF pos) {
    const int edges = edges_at(pos);
    if (edges == (kLeft | kTop) || edges == (kRight | kBottom))
        setCursor(Qt::SizeFDiagCursor);
    else if (edges == (kRight | kTop) || edges == (kLeft | kBottom))
        setCursor(Qt::SizeBDiagCursor);
    else if (edges & (kLeft | kRight))
        setCursor(Qt::SizeHorCursor);
    else if (edges & (kTop | kBottom))
        setCursor(Qt::SizeVerCursor);
    else if (area_on_widget().contains(pos))
        setCursor(Qt::SizeAllCursor);
    else
        setCursor(Qt::CrossCursor);
}

// A left press fixes the mode for the whole drag and records the press pixel and the area at that
// moment. drag_to measures every move from these, not from the previous move.
void AreaSelector::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Takes the keyboard from an edit, which applies what was typed there.
    setFocus(Qt::MouseFocusReason);
    const QPointF pos = event->position();
    grabbed_edges_ = edges_at(pos);
    if (grabbed_edges_ != 0)
        mode_ = Mode::kResize;
    else if (area_on_widget().contains(pos))
        mode_ = Mode::kMove;
    else
        mode_ = Mode::kDraw;
    press_pixel_ = pixel_at(pos);
    press_area_ = area_;
    moved_ = false;
}

void AreaSelector::mouseMoveEvent(QMouseEvent* event) {
    if (mode_ == Mode::kNone)
        update_cursor(event->position());
    else
        drag_to(event->position());
}

void AreaSelector::mouseReleaseEvent(QMouseEvent* event) {
    // A release of another button, or one that ends no drag, is ignored.
    if (event->button() != Qt::LeftButton || mode_ == Mode::kNone) return;
    // The release position is applied like a last move before the mode ends.
    drag_to(event->position());
    mode_ = Mode::kNone;
    update_cursor(event->position());
}

void AreaSelector::mouseDoubleClickEvent(QMouseEvent* event) {
    // A double click inside the area accepts it. Anywhere else it acts as a new press.
    if (event->button() == Qt::LeftButton && area_on_widget().contains(event->position())) {
        mode_ = Mode::kNone;
        finish(true);
        return;
    }
    mousePressEvent(event);
}

void AreaSelector::drag_to(QPointF pos) {
    const QPoint at = pixel_at(pos);
    // A press without a move leaves the area alone (a click, or a double
    // click's first half).
    if (at != press_pixel_) moved_ = true;
    // moved_ stays set for the rest of the drag, so returning to the press pixel still rebuilds
    // the area.
    if (!moved_) return;
    const int pw = picture_size_.width();
    const int ph = picture_size_.height();
    QRect next;
    if (mode_ == Mode::kDraw) {
        // Both the pressed and the current pixel are inside: a drag across
        // the whole widget takes the whole picture.
        const int left = picture_x(std::min(at.x(), press_pixel_.x()));
        const int top = picture_y(std::min(at.y(), press_pixel_.y()));
        // The right edge is the far side of the pixel after the larger x, and at least one past
        // left. With the widget 100 and the picture 200 wide, a drag within widget column 5 gives
        // left 10, right picture_x(6) = 12, and width 2.
        const int right = std::max(picture_x(std::max(at.x(), press_pixel_.x()) + 1), left + 1);
        const int bottom = std::max(picture_y(std::max(at.y(), press_pixel_.y()) + 1), top + 1);
        next = QRect(left, top, right - left, bottom - top);
    } else {
        // Moves and resizes add the scaled pointer distance to the area as it was at the press.
        const int dx = scale_delta(at.x() - press_pixel_.x(), width(), pw);
        const int dy = scale_delta(at.y() - press_pixel_.y(), height(), ph);
        int left = press_area_.x();
        int top = press_area_.y();
        int right = left + press_area_.width();
        int bottom = top + press_area_.height();
        if (mode_ == Mode::kMove) {
            // Stops at the picture's edge, keeping its size.
            const int x = std::clamp(left + dx, 0, std::max(0, pw - press_area_.width()));
            const int y = std::clamp(top + dy, 0, std::max(0, ph - press_area_.height()));
            next = QRect(x, y, press_area_.width(), press_area_.height());
        } else {
            // The pointer can get no further than the widget's last pixel,
            // which may be short of the picture's edge by the grab offset:
            // there the edge goes all the way.
            const bool at_left = at.x() == 0;
            const bool at_right = at.x() == width() - 1;
            const bool at_top = at.y() == 0;
            const bool at_bottom = at.y() == height() - 1;
            // An edge stops one pixel short of the opposite one.
            if (grabbed_edges_ & kLeft) left = std::clamp(at_left ? 0 : left + dx, 0, right - 1);
            // With a widget half the picture's width, dragging the right edge 3 pixels gives dx =
            // 6, so a right edge at 50 goes to 56, capped at pw.
            if (grabbed_edges_ & kRight)
                right = std::clamp(at_right ? pw : right + dx, left + 1, pw);
            if (grabbed_edges_ & kTop) top = std::clamp(at_top ? 0 : top + dy, 0, bottom - 1);
            if (grabbed_edges_ & kBottom)
                bottom = std::clamp(at_bottom ? ph : bottom + dy, top + 1, ph);
            next = QRect(left, top, right - left, bottom - top);
        }
    }
    set_area(next);
}

// Keeps the area's top-left corner and changes one side. set_area then clips a size reaching past
// the picture: typing 5000 on a 1920-wide picture with the area at x 100 gives width 1820.
void AreaSelector::apply_typed(bool width) {
    QLineEdit* edit = width ? width_edit_ : height_edit_;
    bool ok = false;
    const int value = edit->text().trimmed().toInt(&ok);
    // Text that is not a positive whole number is dropped, and the edit shows the current size
    // again.
    if (!ok || value <= 0) {
        show_size();
        return;
    }
    // With no area yet a typed size is cut from the whole picture.
    QRect next = area_.isEmpty() ? QRect(QPoint(0, 0), picture_size_) : area_;
    if (width)
        next.setWidth(value);
    else
        next.setHeight(value);
    set_area(next);
}

void AreaSelector::show_size() {
    // With no area the edits are blank and accept is disabled, in line with finish, which refuses
    // to accept an empty area.
    width_edit_->setText(area_.isEmpty() ? QString() : QString::number(area_.width()));
    height_edit_->setText(area_.isEmpty() ? QString() : QString::number(area_.height()));
    accept_button_->setEnabled(!area_.isEmpty());
}

// Centres the bar at the top, or at the bottom when only the top place would cover the area with
// its border and label. When both places would cover it, the bar stays at the top.
void AreaSelector::place_bar() {
    bar_->adjustSize();
    const QSize size = bar_->size();
    const int x = std::max(0, (width() - size.width()) / 2);
    const QRect top(QPoint(x, kBarMargin), size);
    const QRect bottom(QPoint(x, std::max(0, height() - kBarMargin - size.height())), size);
    // The border and the size label sit just outside the area.
    const QRectF area = area_on_widget().adjusted(-4, -28, 4, 4);
    const bool over_top = !area.isEmpty() && area.intersects(QRectF(top));
    const bool over_bottom = !area.isEmpty() && area.intersects(QRectF(bottom));
    bar_->move(over_top && !over_bottom ? bottom.topLeft() : top.topLeft());
    bar_->raise();
}

void AreaSelector::finish(bool accept) {
    // Runs at most once per showing. Later calls, and an accept with no area, do nothing.
    if (finished_ || (accept && area_.isEmpty())) return;
    // finished_ is set before close() so that closeEvent does not send a cancelled signal of its
    // own.
    finished_ = true;
    mode_ = Mode::kNone;
    const QRect chosen = area_;
    close();
    // Last: the owner may delete the selector from its slot.
    if (accept)
        emit accepted(chosen);
    else
        emit cancelled();
}

void AreaSelector::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finish(true);
            return;
        case Qt::Key_Escape:
            finish(false);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

bool AreaSelector::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && (watched == width_edit_ || watched == height_edit_)) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter applies the size and hands the keyboard back, so the
            // next Enter accepts what the user now sees.
            apply_typed(watched == width_edit_);
            setFocus(Qt::OtherFocusReason);
            return true;
        }
        // Esc in an edit cancels the whole selection, not just the typing.
        if (key == Qt::Key_Escape) {
            finish(false);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AreaSelector::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place_bar();
}

void AreaSelector::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each showing is a session of its own, ending in one signal.
    if (!event->spontaneous()) {
        finished_ = false;
        mode_ = Mode::kNone;
    }
    // The bar is placed for the current size and the keyboard goes to the widget, so Enter and Esc
    // work at once.
    place_bar();
    setFocus(Qt::OtherFocusReason);
}

void AreaSelector::closeEvent(QCloseEvent* event) {
    // A close that does not come from finish, such as one from the window system, counts as a
    // cancel, so the showing still ends in one signal.
    if (!finished_) {
        finished_ = true;
        mode_ = Mode::kNone;
        emit cancelled();
    }
    QWidget::closeEvent(event);
}

void AreaSelector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF whole(rect());
    // The picture fills the whole widget, so painting uses the same scale as area_on_widget.
    painter.drawPixmap(whole, picture_, QRectF(picture_.rect()));

    const QColor dim(0, 0, 0, 120);
    const QRectF a = area_on_widget();
    if (a.isEmpty()) {
        painter.fillRect(whole, dim);
        return;
    }
    // Four bands dim everything outside the area: one above it, one below it, and one on each side
    // at the area's height.
    painter.fillRect(QRectF(0, 0, whole.width(), a.top()), dim);
    painter.fillRect(QRectF(0, a.bottom(), whole.width(), whole.height() - a.bottom()), dim);
    painter.fillRect(QRectF(0, a.top(), a.left(), a.height()), dim);
    painter.fillRect(QRectF(a.right(), a.top(), whole.width() - a.right(), a.height()), dim);

    // The border and handles go just outside, leaving the area's pixels seen.
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kBorder, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(a.adjusted(-1, -1, 1, 1));
    painter.setBrush(Qt::white);
    painter.setPen(QPen(kBorder, 1));
    const double mx = a.center().x();
    const double my = a.center().y();
    // Eight handles sit on the corners and the edge middles, each a 6×6 square centred on its
    // point.
    for (const QPointF& handle :
         {a.topLeft(), QPointF(mx, a.top()), a.topRight(), QPointF(a.right(), my), a.bottomRight(),
          QPointF(mx, a.bottom()), a.bottomLeft(), QPointF(a.left(), my)})
        painter.drawRect(QRectF(handle.x() - 3, handle.y() - 3, 6, 6));

    // The label gives the size in picture pixels, not in widget pixels.
    const QString size = QStringLiteral("%1 × %2").arg(area_.width()).arg(area_.height());
    const QFontMetrics metrics(font());
    const QSizeF box(metrics.horizontalAdvance(size) + 12, metrics.height() + 6);
    // The label sits 6 pixels above the area. It moves inside the area's top-left corner when it
    // would leave the top, and is kept within the widget's width.
    QPointF at(a.left(), a.top() - box.height() - 6);
    if (at.y() < 0) at = QPointF(a.left() + 6, a.top() + 6);
    at.setX(std::clamp(at.x(), 0.0, std::max(0.0, whole.width() - box.width())));
    const QRectF label(at, box);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 180));
    painter.drawRoundedRect(label, 4, 4);
    painter.setPen(Qt::white);
    painter.drawText(label, Qt::AlignCenter, size);
}

}  // namespace lumivex::recorder
