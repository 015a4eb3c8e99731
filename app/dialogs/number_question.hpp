// A question for one number, in the program's own words: Qt's input dialog
// with Chinese buttons and a name the tests find it by.
#pragma once

#include <QString>
#include <optional>

class QWidget;

namespace lumivex::app {

struct NumberQuestion {
    const char* object_name;
    QString title;
    QString label;
    double min = 0;
    double max = 0;
    double value = 0;
    int decimals = 0;  // 0: whole numbers
};

// The number entered, or nothing when the question was cancelled.
std::optional<double> ask_number(QWidget* parent, const NumberQuestion& q);

}  // namespace lumivex::app
