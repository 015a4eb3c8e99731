// What the program does around the main window: the prompter and owner
// thread of the user-interface thread, Qt's Chinese texts, and the signals
// of the session's end that take the normal exit path.
#pragma once

#include <QObject>
#include <memory>

#include "app/qt_ports.hpp"
#include "support/owner_thread.hpp"

class QSocketNotifier;

namespace lumivex::app {

class MainWindow;

// Installs message boxes as the process's prompter (asked from any thread,
// shown on this one) for as long as it lives.
class UiPorts {
  public:
    UiPorts();
    ~UiPorts();
    support::OwnerThread& owner() { return owner_; }

  private:
    QtPrompter boxes_;
    support::OwnerThread owner_;
    support::OwnerThreadPrompter prompter_;
};

// Qt's own zh_CN texts for standard buttons and dialogs, when installed.
void load_qt_translations();

// SIGTERM, SIGHUP and SIGINT: the window's exit path, stopping running work.
class ExitOnSignals : public QObject {
    Q_OBJECT
  public:
    explicit ExitOnSignals(MainWindow* window);
    ~ExitOnSignals() override;

  private:
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace lumivex::app
