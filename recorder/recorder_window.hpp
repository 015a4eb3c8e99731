// "Lumivex屏幕录制工具": a frame whose inside is the recording region, cut out
// of the window with a mask so what lies below shows and takes the clicks;
// the control strip under it (or in a popup below when the window is
// narrower than the strip); F8 and F9 from anywhere.
#pragma once

#include <QLabel>
#include <QWidget>
#include <functional>
#include <memory>

#include "output/recording.hpp"
#include "platform/registry.hpp"
#include "platform/settings.hpp"
#include "recorder/capture_session.hpp"
#include "recorder/rules.hpp"
#include "recorder/save_dialog.hpp"

class QLineEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace lumivex::recorder {

class OptionsDialog;
class X11Hotkeys;

// Why recording cannot work in this session, or "" when it can (an X11 display).
std::string recording_unavailable_reason();

class RecorderWindow : public QWidget {
    Q_OBJECT
  public:
    RecorderWindow(platform::RegistryStore& store, SaveActions actions);
    ~RecorderWindow() override;

    // Shows the window, its strip and the key grabs.
    void open();
    bool recording() const { return session_.running() || recording_; }
    // The region in screen pixels.
    Rect region() const;

    QSpinBox* fps() const { return fps_; }
    QLineEdit* width_edit() const { return width_; }
    QLineEdit* height_edit() const { return height_; }
    QPushButton* record_button() const { return record_; }
    QPushButton* stop_button() const { return stop_; }
    // "暂停"/"继续", in the record button's place while recording.
    QPushButton* pause_button() const { return pause_; }
    QLabel* seconds() const { return seconds_; }
    QWidget* popup() const { return popup_; }
    SaveDialog* save_dialog() const { return save_dialog_; }
    OptionsDialog* options_dialog() const { return options_dialog_; }
    platform::RecorderSettings& options() { return options_; }
    // Maximised without its caption (Esc, or any restore, leaves it).
    bool caption_hidden() const { return caption_hidden_; }

    void start_recording();
    void stop_recording();
    // Pauses a recording, or resumes it: paused time is not recorded.
    void toggle_pause();
    // F8 grabbed only while it can start a recording, F9 only while one runs:
    // other programs have the keys the rest of the time.
    void update_key_grabs();
    // F8 or F9 as the key grabs deliver them.
    void hotkey(int key);
    // Whether F8 and the record button start a recording now: idle, and no
    // box or dialog of the recorder open.
    bool can_start() const;

  signals:
    void closed();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void layout_strip();
    void move_strip(bool inside);
    void apply_mask();
    void show_size();
    void apply_typed_size(bool width);
    void recording_ended(CaptureEnd end);
    void set_idle_controls(bool idle);
    // After a recording: the window can be sized again.
    void release_size();
    // Runs `show` (a message box or dialog) with F8 and the record button held.
    void with_box(const std::function<void()>& show);
    QRect screen_area() const;
    // The client area in the screen's coordinates.
    ClientRect client_on_screen() const;

    platform::RegistryStore& store_;
    platform::RecorderSettings options_;
    QWidget* strip_;
    QWidget* popup_;
    QToolButton* settings_;
    QSpinBox* fps_;
    QLineEdit* width_;
    QLineEdit* height_;
    QLabel* seconds_;
    QPushButton* record_;
    QPushButton* stop_;
    QPushButton* pause_;
    SaveDialog* save_dialog_;
    OptionsDialog* options_dialog_;
    std::unique_ptr<X11Hotkeys> hotkeys_;
    bool told_taken_ = false;
    bool caption_hidden_ = false;
    // The caption is being taken off or put back: the window is made anew.
    bool changing_caption_ = false;
    // Captionless and not yet maximised again by the window manager.
    bool awaiting_maximized_ = false;
    // Where the window was before it went captionless: made anew without its
    // caption, it no longer knows.
    QRect normal_geometry_;
    // The window's state when the recording began: kept while it runs.
    Qt::WindowStates recorded_state_;
    // Back to a normal window with its caption (Esc, or the window manager).
    void leave_captionless();
    QLabel* notice_ = nullptr;
    CaptureSession session_;
    bool recording_ = false;
    int recorded_fps_ = 10;
    Rect recorded_region_;
    // The client area's corner when the recording started: the window stays there.
    QPoint recorded_corner_;
    int boxes_ = 0;
    bool strip_placed_ = false;
    bool strip_inside_ = true;
    // The strip is being moved between windows: the focus leaving an edit is
    // not the user's.
    bool moving_strip_ = false;
    // The edit that had the focus when the strip moved, until it has it again.
    QWidget* refocus_ = nullptr;
    bool correcting_move_ = false;
};

}  // namespace lumivex::recorder
