/*
 * Lets the user choose a crop rectangle, in picture pixels, over a scaled copy of one frame.
 * picture_of turns 16-bit RGBA bytes into an image. CropCanvas draws it at a scale of at most 1,
 * keeps the rectangle clipped to the picture, and emits changed while a drag draws or moves it.
 * CropDialog mirrors the rectangle in four spin boxes: canvas changes reach the boxes through
 * show_rect, and typed numbers reach the canvas through typed. The showing_ flag keeps these two
 * paths from feeding each other.
 */
#include "app/dialogs/crop_dialog.hpp"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace lumivex::app {

namespace {

// The largest the picture is shown; a smaller one is shown at its size.
constexpr int kMaxShownWidth = 760;
constexpr int kMaxShownHeight = 460;

// Expects exactly width × height × 8 bytes, with the rows back to back. A wrong byte count gives a
// grey image instead of a partial copy.
QImage picture_of(const std::string& rgba16, int width, int height) {
    QImage image(width, height, QImage::Format_RGBA64);
    // Eight bytes per pixel, for four 16-bit channels. For example, a picture 100 wide has rows of
    // 800 bytes.
    const size_t row = static_cast<size_t>(width) * 8;
    if (width <= 0 || height <= 0 || rgba16.size() != row * static_cast<size_t>(height)) {
        image.fill(Qt::gray);
        return image;
    }
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), rgba16.data() + row * static_cast<size_t>(y), row);
    return image;
}

}  // namespace

CropCanvas::CropCanvas(QWidget* parent, QImage picture)
    : QWidget(parent), picture_(std::move(picture)) {
    setObjectName("crop_canvas");
    // Fits both limits without ever enlarging. For example, a 1520×460 picture gives min(1, 0.5,
    // 1) = 0.5 and is shown at 760×230.
    scale_ = std::min({1.0, static_cast<double>(kMaxShownWidth) / picture_.width(),
                       static_cast<double>(kMaxShownHeight) / picture_.height()});
    // At least 1×1, so that a very thin picture still gets a widget.
    setFixedSize(std::max(1, static_cast<int>(picture_.width() * scale_)),
                 std::max(1, static_cast<int>(picture_.height() * scale_)));
    setCursor(Qt::CrossCursor);
    // Starts as the whole picture. A press inside the whole picture starts a new rectangle rather
    // than a move.
    rect_ = picture_.rect();
}

void CropCanvas::set_rect(const QRect& r) {
    // The rectangle is clipped here, so callers may pass one that overhangs the picture.
    rect_ = r.intersected(picture_.rect());
    update();
}

QPoint CropCanvas::to_picture(QPoint p) const {
    // Truncates toward zero, so at a scale of 0.5, widget x 301 becomes picture x 602. The clamp
    // goes up to the width, not width − 1, so a drag can reach the far edge of a rectangle whose
    // end is exclusive.
    const int x = static_cast<int>(p.x() / scale_);
    const int y = static_cast<int>(p.y() / scale_);
    return QPoint(std::clamp(x, 0, picture_.width()), std::clamp(y, 0, picture_.height()));
}

QRect CropCanvas::to_widget(const QRect& r) const {
    return QRect(static_cast<int>(r.x() * scale_), static_cast<int>(r.y() * scale_),
                 static_cast<int>(r.width() * scale_), static_cast<int>(r.height() * scale_));
}

void CropCanvas::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, width(), height()), picture_);
    const QRect shown = to_widget(rect_);
    // What the output loses is dimmed.
    QRegion outside(QRect(0, 0, width(), height()));
    // Everything outside the rectangle is dimmed by clipping to the difference region.
    outside -= QRegion(shown);
    p.setClipRegion(outside);
    p.fillRect(QRect(0, 0, width(), height()), QColor(0, 0, 0, 120));
    p.setClipping(false);
    p.setPen(QPen(Qt::white, 1, Qt::DashLine));
    // A stroked QRect covers one pixel more than its width and height, so the outline is pulled in
    // to sit on the rectangle's own pixels.
    p.drawRect(shown.adjusted(0, 0, -1, -1));
}

void CropCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    anchor_ = to_picture(event->position().toPoint());
    rect_at_press_ = rect_;
    // A press inside a rectangle smaller than the picture moves that rectangle. A press anywhere
    // else starts a new one, because moving the whole picture could not change anything.
    const bool inside = rect_.contains(anchor_) && rect_ != picture_.rect();
    drag_ = inside ? Drag::Move : Drag::New;
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::None) return;
    const QPoint at = to_picture(event->position().toPoint());
    QRect r;
    if (drag_ == Drag::Move) {
        // The move is measured from the rectangle at the time of the press, so the pointer's
        // offset does not add up across move events.
        r = rect_at_press_.translated(at - anchor_);
        // Moved, never shrunk, by the picture's edges.
        r.moveLeft(std::clamp(r.left(), 0, picture_.width() - r.width()));
        r.moveTop(std::clamp(r.top(), 0, picture_.height() - r.height()));
    } else {
        // From corner to corner, the pixel under the pointer not included.
        r = QRect(QPoint(std::min(anchor_.x(), at.x()), std::min(anchor_.y(), at.y())),
                  QSize(std::abs(at.x() - anchor_.x()), std::abs(at.y() - anchor_.y())));
        // A drag with zero width or zero height keeps the previous rectangle and emits nothing.
        if (r.width() < 1 || r.height() < 1) return;
    }
    set_rect(r);
    // Emits the clipped rect_, which may differ from r.
    emit changed(rect_);
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) drag_ = Drag::None;
}

CropDialog::CropDialog(QWidget* parent, const std::string& rgba16, int width, int height,
                       const output::Crop& current)
    : QDialog(parent), width_(width), height_(height) {
    setObjectName("crop_dialog");
    setWindowTitle("裁剪");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel("在画面上拖出要保留的区域，拖动区域可移动它，也可输入数字。"
                   "裁剪用于生成的动图、视频和预览。",
                   this));
    canvas_ = new CropCanvas(this, picture_of(rgba16, width, height));
    layout->addWidget(canvas_, 0, Qt::AlignHCenter);

    auto* numbers = new QHBoxLayout;
    const char* labels[4] = {"宽:", "高:", "X:", "Y:"};
    const char* names[4] = {"crop_width", "crop_height", "crop_x", "crop_y"};
    for (int i = 0; i < 4; ++i) {
        numbers->addWidget(new QLabel(labels[i], this));
        boxes_[i] = new QSpinBox(this);
        boxes_[i]->setObjectName(names[i]);
        // Width and height start at 1, and X and Y start at 0. The even boxes (width, X) end at
        // the frame width, and the odd boxes (height, Y) end at the frame height.
        boxes_[i]->setRange(i < 2 ? 1 : 0, i % 2 == 0 ? width : height);
        numbers->addWidget(boxes_[i]);
        // Every change calls typed, whether the user typed it or show_rect set it; typed ignores
        // the changes made by show_rect.
        connect(boxes_[i], qOverload<int>(&QSpinBox::valueChanged), this, [this] { typed(); });
    }
    numbers->addStretch(1);
    layout->addLayout(numbers);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton("确定", QDialogButtonBox::AcceptRole);
    ok->setObjectName("crop_ok");
    buttons->addButton("取消", QDialogButtonBox::RejectRole)->setObjectName("crop_cancel");
    QPushButton* whole = buttons->addButton("不裁剪", QDialogButtonBox::ResetRole);
    whole->setObjectName("crop_none");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Accepts with none_ set, so chosen reports no crop whatever the rectangle is.
    connect(whole, &QPushButton::clicked, this, [this] {
        none_ = true;
        accept();
    });
    layout->addWidget(buttons);

    connect(canvas_, &CropCanvas::changed, this, [this](QRect r) { show_rect(r); });
    // A stored crop may no longer fit this frame. set_rect clips it, and the boxes then show the
    // clipped result.
    const QRect start = current.set() ? QRect(current.x, current.y, current.width, current.height)
                                      : QRect(0, 0, width, height);
    canvas_->set_rect(start);
    show_rect(canvas_->rect_chosen());
}

void CropDialog::show_rect(const QRect& r) {
    // Each setValue fires valueChanged. With showing_ set, typed returns at once instead of
    // applying a half-updated set of values.
    showing_ = true;
    const int values[4] = {r.width(), r.height(), r.x(), r.y()};
    for (int i = 0; i < 4; ++i) boxes_[i]->setValue(values[i]);
    showing_ = false;
}

void CropDialog::typed() {
    if (showing_) return;
    int w = boxes_[0]->value(), h = boxes_[1]->value();
    int x = boxes_[2]->value(), y = boxes_[3]->value();
    // The rectangle stays within the frame: a corner typed too far moves in,
    // a size typed too large shrinks to what is left.
    x = std::min(x, width_ - 1);
    y = std::min(y, height_ - 1);
    w = std::min(w, width_ - x);
    h = std::min(h, height_ - y);
    canvas_->set_rect(QRect(x, y, w, h));
    // Writes the result back, so the boxes show what was actually kept.
    show_rect(canvas_->rect_chosen());
}

output::Crop CropDialog::chosen() const {
    const QRect r = canvas_->rect_chosen();
    // The whole frame, an empty rectangle and the 不裁剪 button all give the default Crop, which
    // means no crop.
    if (none_ || r == QRect(0, 0, width_, height_) || r.isEmpty()) return output::Crop{};
    return output::Crop{r.x(), r.y(), r.width(), r.height()};
}

}  // namespace lumivex::app
