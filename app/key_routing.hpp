// Keys the program handles before the controls see them: Ctrl+A, Delete and
// Backspace, Ctrl+arrows in the thumbnails, Enter and Tab dropped in the
// window, F2 for the message log, Escape to stop running work, and the
// shortcut keys Ctrl+D, Ctrl+S, Ctrl+Shift+S, Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y.
#pragma once

#include <QObject>

namespace lumivex::app {

class MainWindow;

class KeyRouter : public QObject {
    Q_OBJECT
  public:
    explicit KeyRouter(MainWindow* window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    MainWindow* window_;
};

}  // namespace lumivex::app
