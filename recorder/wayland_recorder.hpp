// "Lumivex屏幕录制工具" on a Wayland desktop. A Wayland program cannot see
// where its windows are, so instead of a see-through frame: the desktop's
// chooser (its ScreenCast portal) for the monitor, then the area drawn over
// a still picture of it, then this small control strip while recording.
// F8 and F9 are not global here; the strip says to use its buttons.
#pragma once

#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/registry.hpp"
#include "platform/settings.hpp"
#include "recorder/area_selector.hpp"
#include "recorder/capture_session.hpp"
#include "recorder/portal_capture.hpp"
#include "recorder/save_dialog.hpp"

class QLabel;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace lumivex::recorder {

class OptionsDialog;
class PortalGlobalKeys;

class WaylandRecorder : public QWidget {
    Q_OBJECT
  public:
    WaylandRecorder(platform::RegistryStore& store, SaveActions actions);
    ~WaylandRecorder() override;

    void open();
    // Asking the portal, choosing the area, recording or saving.
    bool busy() const;
    bool recording() const { return recording_; }

    // The record button: the portal, the area, then the recording.
    void start_recording();
    void stop_recording();
    void toggle_pause();

    QSpinBox* fps() const { return fps_; }
    QPushButton* record_button() const { return record_; }
    QPushButton* pause_button() const { return pause_; }
    QPushButton* stop_button() const { return stop_; }
    QLabel* seconds() const { return seconds_; }
    QLabel* status() const { return status_; }
    AreaSelector* selector() const { return selector_; }
    SaveDialog* save_dialog() const { return save_dialog_; }
    platform::RecorderSettings& options() { return options_; }

  signals:
    void closed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  public:
    // F8 or F9 as the desktop's shortcuts deliver them.
    void hotkey(int key);
    PortalGlobalKeys* global_keys() const { return keys_; }

  private:
    void portal_answered(std::shared_ptr<std::unique_ptr<PortalCapture>> cast);
    void area_chosen(QRect area);
    void recording_ended(CaptureEnd end);
    void set_controls();
    void fail(const std::string& message);
    // The area drawn last time (picture pixels), empty when none.
    QRect remembered_area() const;

    platform::RegistryStore& store_;
    platform::RecorderSettings options_;
    QToolButton* settings_;
    QSpinBox* fps_;
    QLabel* size_;
    QLabel* seconds_;
    QLabel* status_;
    QPushButton* record_;
    QPushButton* pause_;
    QPushButton* stop_;
    SaveDialog* save_dialog_;
    OptionsDialog* options_dialog_;
    QPointer<AreaSelector> selector_;
    // F8 and F9 where the desktop's portal binds them.
    PortalGlobalKeys* keys_ = nullptr;

    // The portal's answer comes on this thread; a stop gives it up.
    std::jthread asking_;
    std::atomic<bool> give_up_{false};
    bool asking_portal_ = false;
    // The stream between the portal's answer and the recording's start.
    std::shared_ptr<std::unique_ptr<PortalCapture>> cast_;
    Rect stream_area_;
    CaptureSession session_;
    bool recording_ = false;
    bool saving_ = false;
};

}  // namespace lumivex::recorder
