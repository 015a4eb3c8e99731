// "信息 - F2": the message log, green on black; closing only hides it.
#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace lumivex::platform {
class MessageLog;
}

namespace lumivex::app {

class LogWindow : public QWidget {
    Q_OBJECT
  public:
    LogWindow(QWidget* owner, platform::MessageLog& log);
    QPlainTextEdit* view() const { return view_; }
    // F2.
    void toggle();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // On the user-interface thread: the entry and its blank line, shown.
    void append(const QString& entry, bool show);

    platform::MessageLog& log_;
    QPlainTextEdit* view_;
};

}  // namespace lumivex::app
