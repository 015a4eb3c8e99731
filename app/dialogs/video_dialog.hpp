// "导入视频": the video's properties, the time range, size and ratio, the
// expected count, and the extraction on a worker with its progress. The
// dialog ends only once its worker has ended.
#pragma once

#include <QDialog>
#include <atomic>
#include <memory>
#include <string>

#include "app/background_job.hpp"
#include "frames/adding.hpp"
#include "import/video_import.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace lumivex::app {

class VideoDialog : public QDialog {
    Q_OBJECT
  public:
    explicit VideoDialog(QWidget* owner);
    ~VideoDialog() override;

    // Reads the video (a message and false when it cannot be imported), then
    // runs the dialog. `ctx` and `port` take the frames; true when an import
    // completed.
    bool import(const std::string& path, const frames::AddContext& ctx, frames::FramePort& port);
    bool running() const { return running_; }
    // The end of the program: a running import stops without asking.
    void stop() { job_->request_stop(1); }

    QLineEdit* start_edit() const { return start_; }
    QLineEdit* end_edit() const { return end_; }
    QLineEdit* width_edit() const { return width_; }
    QLineEdit* height_edit() const { return height_; }
    QComboBox* ratio() const { return ratio_; }
    QLabel* frames_label() const { return frames_label_; }
    QLabel* hint() const { return hint_; }
    QLabel* status() const { return status_; }
    QLineEdit* info() const { return info_; }
    QPushButton* start_button() const { return start_button_; }
    QPushButton* cancel_button() const { return cancel_; }
    QProgressBar* bar() const { return bar_; }

  public slots:
    void reject() override;

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    imports::VideoChoices choices() const;
    void recalculate();
    void start();
    void set_inputs_enabled(bool enabled);
    void ended(const imports::ExtractResult& result);

    QLineEdit* info_;
    QLineEdit* start_;
    QLineEdit* end_;
    QLabel* frames_label_;
    QLineEdit* width_;
    QLineEdit* height_;
    QComboBox* ratio_;
    QLabel* hint_;
    QProgressBar* bar_;
    QPushButton* start_button_;
    QPushButton* cancel_;
    QLabel* status_;

    std::string path_;
    imports::VideoInfo info_values_;
    imports::VideoPlan plan_;
    const frames::AddContext* ctx_ = nullptr;
    frames::FramePort* port_ = nullptr;
    std::unique_ptr<BackgroundJob> job_;
    bool running_ = false;
    bool completed_ = false;
    bool syncing_ = false;
};

}  // namespace lumivex::app
