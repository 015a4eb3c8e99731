// "处理进度": the modal window of a running GIF or MP4 output, with its bar,
// text line and stop button. The work runs on the window's runner and
// reports through a port whose calls are queued to this window; the window
// ends when the work has returned and its thread is joined.
#pragma once

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/background_job.hpp"
#include "output/gif_build.hpp"
#include "pipeline/progress.hpp"
#include "support/prompter.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace lumivex::app {

class ProgressDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ProgressDialog(QWidget* owner);
    ~ProgressDialog() override;

    // The work, run on a thread of the runner: it reports to `port` and looks
    // at `stop` (1: stop and keep what can be kept, 2: abandon).
    using Work =
        std::function<pipeline::BuildResult(pipeline::ProgressPort* port, std::atomic<int>* stop)>;
    // Runs the work and shows this window until it has ended. `first_line`
    // replaces "共 n 张图片，正在处理第 1 张。" (a recording counts frames).
    // A thread the system refuses ends the program under `owner`.
    pipeline::BuildResult run(int total, Work work, const std::string& first_line = {},
                              support::PromptOwner owner = nullptr);
    // Asks the running work to stop; 2 abandons it (the exit path).
    void request_stop(int level) { job_.request_stop(level); }

    QProgressBar* bar() const { return bar_; }
    QPushButton* stop_button() const { return stop_; }
    QLabel* text() const { return text_; }
    bool running() const { return running_; }
    // The last run was asked to stop. A stop that came too late to prevent
    // the file still means the user wants no question about it.
    bool stop_requested() const { return job_.stop_level() != 0; }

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
    BackgroundJob job_;
    pipeline::BuildResult result_;
    bool running_ = false;
    bool ended_ = false;
};

}  // namespace lumivex::app
