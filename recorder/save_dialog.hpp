// "保存": what to do with a finished recording: a GIF (loop, colours,
// uniformity), an MP4 (quality from the save dialog's file type), or its
// frames into the editor. The frames stay until the dialog closes, so one
// recording can be saved several times.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

#include "pipeline/recorded.hpp"

class QComboBox;
class QPushButton;
class QRadioButton;

namespace lumivex::recorder {

// What the dialog needs from the program around it.
struct SaveActions {
    // A GIF or MP4 output run behind a progress window; the path is asked here.
    std::function<void(QWidget* owner, bool gif, const pipeline::RecordedFrames& recording,
                       int loop, int colors, int posterize)>
        save;
    // The frames into the editor; true when the recorder should close.
    std::function<bool(QWidget* owner, const pipeline::RecordedFrames& recording)> import;
};

class SaveDialog : public QDialog {
    Q_OBJECT
  public:
    SaveDialog(QWidget* owner, SaveActions actions);
    // Runs the dialog for a recording; true when its frames went into the editor.
    // While it runs, another run is refused at once: the frames it saves stay,
    // and the refused frames stay with the caller.
    bool run(pipeline::RecordedFrames&& recording);
    bool running() const { return running_; }

    QRadioButton* gif() const { return gif_; }
    QRadioButton* mp4() const { return mp4_; }
    QComboBox* loop() const { return loop_; }
    QComboBox* colors() const { return colors_; }
    QComboBox* uniformity() const { return uniformity_; }
    QPushButton* save_button() const { return save_; }
    QPushButton* import_button() const { return import_; }
    int frame_count() const { return static_cast<int>(recording_.size()); }

  private:
    void choose_kind(bool gif);

    SaveActions actions_;
    QRadioButton* gif_;
    QRadioButton* mp4_;
    QComboBox* loop_;
    QComboBox* colors_;
    QComboBox* uniformity_;
    QPushButton* save_;
    QPushButton* import_;
    pipeline::RecordedFrames recording_;
    bool imported_ = false;
    bool running_ = false;
};

}  // namespace lumivex::recorder
