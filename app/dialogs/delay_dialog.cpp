/*
 * A fixed-layout dialog for one frame delay. ask clears the box and runs the dialog modally.
 * accept, reached from the OK button, checks the text with check_frame_delay. On a bad value it
 * warns and keeps the dialog open; otherwise it stores the value, which ask then hands back.
 */
#include "app/dialogs/delay_dialog.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/qt_ports.hpp"
#include "frames/window_rules.hpp"

namespace lumivex::app {

DelayDialog::DelayDialog(QWidget* parent) : QDialog(parent) {
    setObjectName("Custom_Pause_Time");
    setWindowTitle("设置帧延迟");
    setFixedSize(233, 69);
    (new QLabel("设置延迟：", this))->setGeometry(8, 24, 60, 21);
    edit_ = new QLineEdit(this);
    edit_->setObjectName("delay");
    edit_->setGeometry(69, 19, 38, 20);
    edit_->setMaxLength(5);
    edit_->setAlignment(Qt::AlignRight);
    (new QLabel("秒", this))->setGeometry(112, 24, 19, 17);
    auto* ok = new QPushButton("确定", this);
    ok->setObjectName("ok");
    ok->setGeometry(153, 9, 68, 21);
    ok->setDefault(true);
    auto* cancel = new QPushButton("取消", this);
    cancel->setObjectName("cancel");
    cancel->setGeometry(153, 37, 68, 21);
    connect(ok, &QPushButton::clicked, this, &DelayDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &DelayDialog::reject);
}

bool DelayDialog::ask(double* seconds) {
    edit_->clear();
    edit_->setFocus();
    // Cancelling or closing the dialog returns false and leaves *seconds unchanged.
    if (exec() != QDialog::Accepted) return false;
    *seconds = value_;
    return true;
}

void DelayDialog::accept() {
    // What counts as a valid delay is decided by check_frame_delay. This dialog only acts on the
    // ok flag, the message and the value it returns.
    const frames::DelayCheck check = frames::check_frame_delay(ss(edit_->text()));
    if (!check.ok) {
        support::prompt(check.message, "提示", support::PromptIcon::Warning, owner_of(this));
        // The dialog stays open after the warning, with focus back in the box so the user can
        // retype.
        edit_->setFocus();
        return;
    }
    value_ = check.value;
    QDialog::accept();
}

}  // namespace lumivex::app
