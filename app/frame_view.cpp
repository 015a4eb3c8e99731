/*
 * Shows the frame list as a horizontally scrolling strip of fixed-size thumbnail cells. FrameModel
 * keeps pointers to the list's entries in rows_ and decodes PNG thumbnails on demand into a cache.
 * Through its roles it gives the delay label, thumbnail, transition colour, path tooltip and badge
 * position, and FrameDelegate paints each cell from those roles alone. FrameView owns the model
 * and copies selection and focus both ways between the view and the list, using syncing_ to tell
 * its own writes from the user's. It also turns label clicks, double-clicks and context menus into
 * signals. Because rows_ holds entry addresses, reload or sync_rows must run after the list
 * changes.
 */
#include "app/frame_view.hpp"

#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "app/qt_ports.hpp"
#include "frames/window_rules.hpp"

namespace lumivex::app {

namespace {

// Side of the square icon area; larger thumbnails are scaled down to fit it, smaller ones are
// drawn at their own size.
constexpr int kThumb = 82;
// Cell and grid width; the icon sits centred in it, leaving (90 - 82) / 2 = 4 px on each side.
constexpr int kCell = 90;
// The label under the thumbnail is part of the cell, so a click on it finds
// its item and a change of selection repaints it.
constexpr int kCellHeight = 104;
// Label colour for transition frames, given through ForegroundRole and used only when the cell is
// not selected.
const QColor kTransitionText(0x42, 0x93, 0xd0);

// The icon's rectangle and the label's below it, inside a cell.
QRect icon_rect(const QRect& cell) {
    // For a cell at (0,0) with width 90 this gives x = 4, y = 2 and an 82x82 square.
    return QRect(cell.x() + (cell.width() - kThumb) / 2, cell.y() + 2, kThumb, kThumb);
}
QRect label_rect(const QRect& cell) {
    // The label starts right below the icon; in a cell at y = 0 with height 104, top = 84 and
    // height = 103 - 84 + 1 = 20.
    const int top = cell.y() + 2 + kThumb;
    return QRect(cell.x(), top, cell.width(), cell.bottom() - top + 1);
}

}  // namespace

// rows_ starts empty, so the view shows nothing until reload or sync_rows runs.
FrameModel::FrameModel(frames::FrameList& list, QObject* parent)
    : QAbstractListModel(parent), list_(list) {}

int FrameModel::rowCount(const QModelIndex& parent) const {
    // A flat list: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

const frames::FrameEntry* FrameModel::entry(int row) const {
    // Out-of-range rows give nullptr, which data() turns into an empty QVariant.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    return rows_[static_cast<size_t>(row)];
}

// The index is the entry's thumbnail number, not its row. Each PNG is decoded once and then served
// from pixmaps_, which is mutable so that the const data() can fill it.
QPixmap FrameModel::thumbnail(int index) const {
    // A negative or too-large index gives a null pixmap, which the delegate skips.
    if (index < 0 || index >= list_.thumbnail_count()) return QPixmap();
    auto it = pixmaps_.find(index);
    if (it != pixmaps_.end()) return *it;
    const std::string& png = list_.thumbnail(index);
    QPixmap p;
    p.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<uint>(png.size()),
                   "PNG");
    // A failed decode is cached as a null pixmap too, so it is not retried on every paint.
    pixmaps_.insert(index, p);
    return p;
}

QVariant FrameModel::data(const QModelIndex& index, int role) const {
    const frames::FrameEntry* e = entry(index.row());
    if (!e) return QVariant();
    switch (role) {
        case Qt::DisplayRole:
            return qs(e->item->delay_label);
        case Qt::DecorationRole:
            return thumbnail(e->thumbnail);
        case Qt::ForegroundRole:
            return e->item->is_transition ? QVariant(kTransitionText) : QVariant();
        case Qt::ToolTipRole:
            return qs(e->item->path);
        case BadgeRole:
            // Gives the text position only when shows_text_badge agrees for the current
            // text_checked_ flag; otherwise -1, which the delegate reads as no badge.
            return frames::shows_text_badge(*e->item, text_checked_) ? e->item->text->position : -1;
        case TransitionRole:
            return e->item->is_transition;
        default:
            return QVariant();
    }
}

// Rebuilds all rows in for_each order inside a model reset. The pixmap cache is kept, because it
// is keyed by thumbnail index; it is dropped only when the list has no thumbnails at all.
void FrameModel::reload() {
    beginResetModel();
    rows_.clear();
    rows_.reserve(static_cast<size_t>(list_.size()));
    // Entry addresses are stored, so rows_ is only as good as the list's last unchanged state.
    list_.for_each([this](int, const frames::FrameEntry& e) { rows_.push_back(&e); });
    if (list_.thumbnail_count() == 0) pixmaps_.clear();
    endResetModel();
}

// If the list shrank, or any old row now points at a different entry, this falls back to a full
// reset. If nothing changed it does nothing; otherwise it inserts only the new tail, so the view
// keeps its scroll and selection. Example: 3 old rows, the list now has 5 with the same first 3,
// so rows 3..4 are inserted.
void FrameModel::sync_rows() {
    const size_t old_size = rows_.size();
    if (static_cast<size_t>(list_.size()) < old_size) {
        reload();
        return;
    }
    size_t i = 0;
    bool same_prefix = true;
    std::vector<const frames::FrameEntry*> now;
    now.reserve(static_cast<size_t>(list_.size()));
    list_.for_each([&](int, const frames::FrameEntry& e) {
        // Only the first old_size entries are compared; the rest are new rows.
        if (i < old_size && rows_[i] != &e) same_prefix = false;
        now.push_back(&e);
        ++i;
    });
    if (!same_prefix) {
        reload();
        return;
    }
    // Same length and same prefix: nothing changed.
    if (now.size() == old_size) return;
    // rows_ is swapped between begin and end, as Qt requires for an insertion.
    beginInsertRows(QModelIndex(), static_cast<int>(old_size), static_cast<int>(now.size()) - 1);
    rows_ = std::move(now);
    endInsertRows();
}

void FrameModel::repaint_rows() {
    // Covers all rows and roles. It is skipped when empty, since index(-1) would be invalid.
    if (!rows_.empty()) emit dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

// This changes only what BadgeRole returns, so a repaint is enough and no reset is needed.
void FrameModel::set_text_checked(bool checked) {
    text_checked_ = checked;
    repaint_rows();
}

// Painter state is saved and restored so the pen and font set here do not leak into the next cell.
void FrameDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    painter->save();
    const QRect cell = option.rect;
    const bool selected = option.state & QStyle::State_Selected;
    const QRect icon = icon_rect(cell);
    const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
    if (!pixmap.isNull()) {
        // Scaling only ever shrinks. Example: a 164x82 pixmap becomes 82x41 and is drawn (82 - 41)
        // / 2 = 20 px below the icon's top.
        const QPixmap scaled =
            pixmap.width() > kThumb || pixmap.height() > kThumb
                ? pixmap.scaled(kThumb, kThumb, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                : pixmap;
        painter->drawPixmap(icon.x() + (kThumb - scaled.width()) / 2,
                            icon.y() + (kThumb - scaled.height()) / 2, scaled);
    }
    if (selected) {
        // Kept visible when the focus is elsewhere, as a drop highlight.
        QColor tint = option.palette.color(QPalette::Active, QPalette::Highlight);
        // At 90 of 255 alpha the thumbnail still shows through the tint.
        tint.setAlpha(90);
        painter->fillRect(icon, tint);
    }
    // Clipping to the cell keeps the label area from reaching into a neighbour's cell.
    const QRect label = label_rect(cell).intersected(cell);
    const QString text = index.data(Qt::DisplayRole).toString();
    const QFontMetrics fm(option.font);
    // The box is the text width plus 2 px on each side, centred, and one line high, so a highlight
    // wraps only the text. Example: 30 px of text in a 90 px cell gives x offset 28 and width 34.
    const QRect text_box(cell.x() + (cell.width() - fm.horizontalAdvance(text)) / 2 - 2, label.y(),
                         fm.horizontalAdvance(text) + 4, fm.height());
    if (selected) {
        painter->fillRect(text_box, option.palette.color(QPalette::Active, QPalette::Highlight));
        painter->setPen(option.palette.color(QPalette::Active, QPalette::HighlightedText));
    } else {
        const QVariant fg = index.data(Qt::ForegroundRole);
        // Without a ForegroundRole colour (non-transition frames) the palette's text colour is
        // used.
        painter->setPen(fg.isValid() ? fg.value<QColor>() : option.palette.color(QPalette::Text));
    }
    painter->setFont(option.font);
    painter->drawText(text_box, Qt::AlignCenter, text);
    const int position = index.data(FrameModel::BadgeRole).toInt();
    if (position >= 0) {
        // The badge is placed from its position, the cell's origin, the icon's right edge and the
        // icon's bottom measured from the cell's top, then drawn as a fixed-size black box with
        // white text.
        const frames::BadgePlace p = frames::badge_place(
            position, cell.x(), cell.y(), icon.right() + 1, icon.bottom() + 1 - cell.y());
        const QRect badge(p.left, p.top, frames::kBadgeWidth, frames::kBadgeHeight);
        painter->fillRect(badge, Qt::black);
        painter->setPen(Qt::white);
        painter->drawText(badge, Qt::AlignCenter, QStringLiteral("文字"));
    }
    painter->restore();
}

// Every cell has the same size, matching the grid size and the uniform-item-size setting.
QSize FrameDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(kCell, kCellHeight);
}

// The model is a child of the view, and the list is shared by reference with the model.
FrameView::FrameView(frames::FrameList& list, QWidget* parent)
    : QListView(parent), list_(list), model_(new FrameModel(list, this)) {
    setObjectName("frame_view");
    setModel(model_);
    setItemDelegate(new FrameDelegate(this));
    setViewMode(QListView::IconMode);
    // Columns from top to bottom, scrolled sideways: one row in this height.
    setFlow(QListView::TopToBottom);
    // Wrapping with top-to-bottom flow is what makes the columns; a static movement stops items
    // from being dragged around.
    setWrapping(true);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(true);
    setGridSize(QSize(kCell, kCellHeight));
    setIconSize(QSize(kThumb, kThumb));
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // As a child of the viewport the hint lies over the item area; mouse events pass through it to
    // the view.
    hint_ = new QLabel(viewport());
    hint_->setObjectName("empty_hint");
    hint_->setPixmap(QIcon(":/icons/empty_hint.svg").pixmap(233, 42));
    hint_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // User changes are written into the list and then announced. Changes made by
    // show_list_selection and take_selection run with syncing_ set and are skipped here.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (syncing_) return;
        take_selection();
        emit selection_changed_by_user();
    });
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                // The list follows the view's current row only when the user moved it.
                if (!syncing_ && current.isValid()) list_.set_focus(current.row());
            });
    // A reload replaces the selection model's rows: the list's state is shown again.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] { show_list_selection(); });
    // The hint is for an empty list only: the first frame an import or a long
    // add commits takes it away, before the window's next status refresh.
    connect(model_, &QAbstractItemModel::rowsInserted, this, [this] { hint_->setVisible(false); });
    // A reset can only hide the hint; showing it is left to set_hint_visible.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (model_->rowCount() > 0) hint_->setVisible(false);
    });
}

void FrameView::set_hint_visible(bool visible) {
    // Position and size are set again on each call, and the hint is shown only while the model has
    // no rows.
    hint_->move(369 - 1, (17 + 69) / 2);
    hint_->resize(233, 42);
    hint_->setVisible(visible && model_->rowCount() == 0);
}

// Each run of consecutive selected entries becomes one range. Example: flags 0,1,1,0,1 with n = 5
// give ranges 1..2 (closed at i = 3) and 4..4 (closed because it is the last entry). The focus is
// set as current with NoUpdate, then ClearAndSelect replaces the whole selection, all under
// syncing_.
void FrameView::show_list_selection() {
    syncing_ = true;
    QItemSelection selection;
    int run_start = -1;
    int focus = -1;
    const int n = list_.size();
    list_.for_each([&](int i, const frames::FrameEntry& e) {
        if (e.focused) focus = i;
        if (e.selected && run_start < 0) run_start = i;
        if (run_start >= 0 && (!e.selected || i == n - 1)) {
            const int end = e.selected ? i : i - 1;
            selection.select(model_->index(run_start), model_->index(end));
            run_start = -1;
        }
    });
    if (focus >= 0)
        selectionModel()->setCurrentIndex(model_->index(focus), QItemSelectionModel::NoUpdate);
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    syncing_ = false;
    // The delegate draws the selection, so the cells are repainted.
    viewport()->update();
}

// Marks every row covered by the view's selection ranges, skipping rows outside the list, and
// writes the result into each entry's selected flag, so frames outside the ranges are cleared.
void FrameView::take_selection() {
    const QItemSelectionModel* sm = selectionModel();
    std::vector<bool> selected(static_cast<size_t>(list_.size()), false);
    for (const QItemSelectionRange& r : sm->selection())
        for (int row = r.top(); row <= r.bottom(); ++row)
            if (row >= 0 && row < list_.size()) selected[static_cast<size_t>(row)] = true;
    int count = 0, only = -1;
    list_.for_each([&](int i, frames::FrameEntry& e) {
        e.selected = selected[static_cast<size_t>(i)];
        if (e.selected) {
            ++count;
            only = i;
        }
    });
    // One selected frame that is not the focused one takes the focus.
    const int focus = sm->currentIndex().isValid() ? sm->currentIndex().row() : -1;
    // Example: only row 4 is left selected while row 2 is current, so row 4 becomes the focus in
    // both the list and the view, under syncing_. Otherwise the current row, if any, is the list's
    // focus; with no current row the list's focus is left as it was.
    if (count == 1 && focus != only) {
        list_.set_focus(only);
        syncing_ = true;
        selectionModel()->setCurrentIndex(model_->index(only), QItemSelectionModel::NoUpdate);
        syncing_ = false;
    } else if (focus >= 0) {
        list_.set_focus(focus);
    }
}

// This is tested before the base handler changes the selection, and only for a left-button press
// on a cell's label area.
void FrameView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    press_on_label_ = index.isValid() && event->button() == Qt::LeftButton &&
                      label_rect(visualRect(index)).contains(event->position().toPoint());
    QListView::mousePressEvent(event);
}

void FrameView::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler runs first, so take_selection has already updated the list. The signal
    // fires only when the release is on the same kind of label area and exactly one frame is
    // selected.
    QListView::mouseReleaseEvent(event);
    if (!press_on_label_) return;
    press_on_label_ = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && list_.selected_count() == 1 &&
        label_rect(visualRect(index)).contains(event->position().toPoint()))
        emit label_clicked(index.row(), event->globalPosition().toPoint());
}

void FrameView::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // Gives -1 on empty space; the base handler is not called, so no default double-click action
    // happens.
    emit double_clicked_at(index.isValid() ? index.row() : -1);
}

void FrameView::contextMenuEvent(QContextMenuEvent* event) {
    // The base handler is not called; the window builds and shows the menu.
    emit context_menu_at(event->globalPos());
}

void FrameView::focusOutEvent(QFocusEvent* event) {
    QListView::focusOutEvent(event);
    // The whole viewport is repainted when focus changes, not only the current cell.
    viewport()->update();
}

void FrameView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    viewport()->update();
}

}  // namespace lumivex::app
