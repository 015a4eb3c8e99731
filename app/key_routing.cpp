#include "app/key_routing.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QWidget>

#include "app/frame_view.hpp"
#include "app/main_window.hpp"

namespace lumivex::app {

KeyRouter::KeyRouter(MainWindow* window) : QObject(window), window_(window) {}

bool KeyRouter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers mods =
        key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
    const int k = key->key();

    if (k == Qt::Key_F2 && mods == Qt::NoModifier) {
        window_->toggle_log();
        return true;
    }
    if (k == Qt::Key_Escape) {
        // Escape that closes a box or a dialog is that window's own.
        if (!QApplication::activeModalWidget()) window_->cancel_running_work();
        return false;
    }
    if (target->window() != window_) return false;

    FrameView* view = window_->frame_view();
    const bool on_view = target == view || target == view->viewport();
    // Controls that do not take text: the window's keys act on the frames there.
    // The window itself only when it is where the key went, not when a control
    // inside passed the key on.
    QWidget* focus = QApplication::focusWidget();
    const bool on_window = target == window_ && (!focus || focus == window_);
    const bool on_plain_control =
        qobject_cast<QAbstractButton*>(target) || qobject_cast<QComboBox*>(target) || on_window;
    const bool on_edit = qobject_cast<QLineEdit*>(target) != nullptr;

    if (mods == Qt::ControlModifier && k == Qt::Key_D) {
        window_->run_command(Command::RemoveAll);
        return true;
    }
    // Undo and redo work from every control of the window: the text box's
    // typing is a step of the same history.
    if (mods == Qt::ControlModifier && k == Qt::Key_Z) {
        window_->run_command(Command::Undo);
        return true;
    }
    if ((mods == (Qt::ControlModifier | Qt::ShiftModifier) && k == Qt::Key_Z) ||
        (mods == Qt::ControlModifier && k == Qt::Key_Y)) {
        window_->run_command(Command::Redo);
        return true;
    }
    if (mods == Qt::ControlModifier && k == Qt::Key_S) {
        window_->run_command(Command::MakeGifButton);
        return true;
    }
    if (mods == (Qt::ControlModifier | Qt::ShiftModifier) && k == Qt::Key_S) {
        window_->run_command(Command::MakeVideo);
        return true;
    }
    if (mods == Qt::ControlModifier && k == Qt::Key_A) {
        if (on_edit) {
            static_cast<QLineEdit*>(target)->selectAll();
            return true;
        }
        if (on_view || on_plain_control) {
            window_->select_all_frames();
            return true;
        }
        return false;
    }
    if (k == Qt::Key_Delete || k == Qt::Key_Backspace) {
        if (window_->frames().selected_count() > 0 && (on_view || on_plain_control)) {
            window_->run_command(Command::RemoveImages);
            return true;
        }
        return false;
    }
    if (on_view && (mods & Qt::ControlModifier) &&
        (k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down)) {
        window_->run_command(k == Qt::Key_Left ? Command::MoveLeft : Command::MoveRight);
        return true;
    }
    if (k == Qt::Key_Return || k == Qt::Key_Enter || k == Qt::Key_Tab) return true;
    return false;
}

}  // namespace lumivex::app
