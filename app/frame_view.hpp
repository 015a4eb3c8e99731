// The thumbnail strip over the frame list: a model that shows the list's
// entries, a delegate that paints thumbnails, delay labels and "文字" badges,
// and the view with the empty-list hint.
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <vector>

#include "frames/frame_list.hpp"

class QLabel;

namespace lumivex::app {

class FrameModel : public QAbstractListModel {
    Q_OBJECT
  public:
    enum Role { BadgeRole = Qt::UserRole + 1, TransitionRole };
    explicit FrameModel(frames::FrameList& list, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // After any change of the list: the rows again.
    void reload();
    // While frames are being added: rows appended in place (the view keeps its
    // place), or all again when the list changed otherwise.
    void sync_rows();
    // After a change of frames' texts or delays only: the same rows repainted.
    void repaint_rows();
    void set_text_checked(bool checked);
    const frames::FrameEntry* entry(int row) const;

  private:
    QPixmap thumbnail(int index) const;

    frames::FrameList& list_;
    std::vector<const frames::FrameEntry*> rows_;
    mutable QHash<int, QPixmap> pixmaps_;
    bool text_checked_ = false;
};

class FrameDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class FrameView : public QListView {
    Q_OBJECT
  public:
    FrameView(frames::FrameList& list, QWidget* parent);
    FrameModel* frame_model() const { return model_; }

    // The list's selection and focus shown in the view (after a reload).
    void show_list_selection();
    // The view's selection and focus written into the list.
    void take_selection();
    void set_hint_visible(bool visible);
    QLabel* hint() const { return hint_; }

  signals:
    // The user changed the selection.
    void selection_changed_by_user();
    void label_clicked(int row, QPoint global);
    void double_clicked_at(int row);
    void context_menu_at(QPoint global);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

  private:
    frames::FrameList& list_;
    FrameModel* model_;
    QLabel* hint_;
    bool syncing_ = false;
    bool press_on_label_ = false;
};

}  // namespace lumivex::app
