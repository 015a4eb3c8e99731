// "处理进度": the modal window of a running GIF or MP4 output, with its bar,
// text line and stop button. The worker reports through a port whose calls
// are queued to this window; the window ends when the worker's end arrives.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "output/gif_build.hpp"
#include "output/progress.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace lumivex::app {

class ProgressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ProgressDialog(QWidget* owner);
    ~ProgressDialog() override;

    // Starts the work with the port to report to, the stop flag and the
    // function to call (from any thread) with its result, and shows this
    // window until that result has arrived.
    using Start = std::function<void(output::ProgressPort* port, std::atomic<int>* stop,
                                     std::function<void(const output::BuildResult&)> done)>;
    // `first_line` replaces "共 n 张图片，正在处理第 1 张。" (a recording counts frames).
    output::BuildResult run(int total, const Start& start, const std::string& first_line = {});

    QProgressBar* bar() const { return bar_; }
    QPushButton* stop_button() const { return stop_; }
    QLabel* text() const { return text_; }
    bool running() const { return running_; }
    // The last run was asked to stop. A stop that came too late to prevent
    // the file still means the user wants no question about it.
    bool stop_requested() const { return stop_flag_.load() != 0; }

  signals:
    // A run has begun: the window is reset and about to show.
    void started();

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    class Port;
    QProgressBar* bar_;
    QPushButton* stop_;
    QLabel* text_;
    std::unique_ptr<Port> port_;
    std::atomic<int> stop_flag_{0};
    output::BuildResult result_;
    bool running_ = false;
    bool ended_ = false;
};

}  // namespace lumivex::app
