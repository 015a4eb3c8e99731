/*
 * Shows message-log entries in a tool window over its owner. The log may report entries from any
 * thread. Each entry is copied into a QString, and the append is queued on the application's
 * thread. The QPointer drops entries that arrive after the window is gone. The log keeps the shown
 * or hidden state, and toggle and closeEvent follow it.
 */
#include "app/dialogs/log_window.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>

#include "app/qt_ports.hpp"
#include "platform/message_log.hpp"

namespace lumivex::app {

LogWindow::LogWindow(QWidget* owner, platform::MessageLog& log)
    : QWidget(owner, Qt::Tool), log_(log) {
    setObjectName("log_window");
    setWindowTitle("信息 - F2");
    resize(530, 168);
    view_ = new QPlainTextEdit(this);
    view_->setObjectName("log_text");
    view_->setReadOnly(true);
    view_->setStyleSheet("QPlainTextEdit { color: #00ff00; background: #000000; }");
    view_->setGeometry(rect());
    // Entries come from any thread; the text is appended on this one, in order.
    QPointer<LogWindow> self(this);
    log_.set_listener([self](const std::string& entry, bool show) {
        const QString text = qs(entry);
        QMetaObject::invokeMethod(
            qApp,
            [self, text, show] {
                if (self) self->append(text, show);
            },
            Qt::QueuedConnection);
    });
}

void LogWindow::append(const QString& entry, bool show) {
    QString text = entry;
    // Each carriage-return and newline pair becomes a single newline before the entry is inserted.
    text.replace("\r\n", "\n");
    // The cursor is moved to the end first, so a click elsewhere in the text does not decide where
    // the entry goes.
    view_->moveCursor(QTextCursor::End);
    view_->insertPlainText(text + "\n\n");
    view_->verticalScrollBar()->setValue(view_->verticalScrollBar()->maximum());
    // An entry flagged to be shown brings up a hidden window. Other entries only add text.
    if (show && !isVisible()) this->show();
}

void LogWindow::toggle() {
    log_.toggle();
    setVisible(log_.visible());
}

void LogWindow::closeEvent(QCloseEvent* event) {
    log_.hide();
    hide();
    // The close is ignored, so the window is only hidden, and the log has already recorded it as
    // hidden.
    event->ignore();
}

void LogWindow::resizeEvent(QResizeEvent* event) {
    view_->setGeometry(rect());
    QWidget::resizeEvent(event);
}

}  // namespace lumivex::app
