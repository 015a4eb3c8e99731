/*
 * Shows a modal Qt input dialog for one number, built from a NumberQuestion, and returns the value
 * entered or nothing when it is cancelled.
 */
#include "app/dialogs/number_question.hpp"

#include <QInputDialog>

namespace lumivex::app {

std::optional<double> ask_number(QWidget* parent, const NumberQuestion& q) {
    QInputDialog dialog(parent);
    dialog.setObjectName(q.object_name);
    dialog.setWindowTitle(q.title);
    dialog.setLabelText(q.label);
    // Decimals above zero choose a double input. Otherwise the bounds and start value are
    // truncated to int (a max of 50.7 becomes 50), and the result is widened back to double.
    if (q.decimals > 0) {
        dialog.setInputMode(QInputDialog::DoubleInput);
        dialog.setDoubleRange(q.min, q.max);
        dialog.setDoubleDecimals(q.decimals);
        dialog.setDoubleValue(q.value);
    } else {
        dialog.setInputMode(QInputDialog::IntInput);
        dialog.setIntRange(static_cast<int>(q.min), static_cast<int>(q.max));
        dialog.setIntValue(static_cast<int>(q.value));
    }
    dialog.setOkButtonText("确定");
    dialog.setCancelButtonText("取消");
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return q.decimals > 0 ? dialog.doubleValue() : static_cast<double>(dialog.intValue());
}

}  // namespace lumivex::app
