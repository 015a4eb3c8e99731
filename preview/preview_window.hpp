// The preview player: the prepared pictures one after another with their
// delays, for the rounds of the loop choice, scaled down to the window when
// larger. Plays on the user-interface thread with a timer, so closing the
// window while it plays only stops the timer.
#pragma once

#include <QImage>
#include <QTimer>
#include <QWidget>

#include "output/preview.hpp"

namespace lumivex::preview {

class PreviewWindow : public QWidget {
    Q_OBJECT
  public:
    explicit PreviewWindow(QWidget* owner);
    // Shows the window (maximised, the owner blocked) and plays the frames.
    void play(output::PreviewFrames frames, int rounds);
    bool playing() const { return timer_.isActive(); }
    // Pictures shown since the last play.
    int shown() const { return shown_; }
    const QImage& picture() const { return picture_; }

  signals:
    void closed();
    void finished_playing();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void show_next();

    output::PreviewFrames frames_;
    QImage picture_;
    QTimer timer_;
    int rounds_ = 1;
    int round_ = 0;
    size_t next_ = 0;
    int shown_ = 0;
};

}  // namespace lumivex::preview
