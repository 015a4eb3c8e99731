// The main window: toolbar, thumbnails, the three panels and the status bar,
// over the frame list it owns. Commands arrive by id (toolbar, menus, keys)
// and go to the core; what the core decides is shown here.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/commands.hpp"
#include "app/menus.hpp"
#include "app/panels.hpp"
#include "frames/adding.hpp"
#include "frames/frame_list.hpp"
#include "frames/history.hpp"
#include "frames/window_rules.hpp"
#include "image/overlay.hpp"
#include "output/job.hpp"
#include "output/output_sizes.hpp"
#include "output/preview.hpp"
#include "output/project.hpp"
#include "pipeline/recorded.hpp"
#include "platform/message_log.hpp"
#include "platform/recovery.hpp"
#include "platform/registry.hpp"
#include "platform/startup.hpp"
#include "support/owner_thread.hpp"

class QLabel;
class QTimer;
class QSystemTrayIcon;
class QToolBar;
class QToolButton;

namespace lumivex::preview {
class PreviewWindow;
}
namespace lumivex::recorder {
class RecorderWindow;
class WaylandRecorder;
}  // namespace lumivex::recorder

namespace lumivex::app {

class DelayDialog;
class ProgressDialog;
class VideoDialog;
class FileChooser;
class FrameView;
class LogWindow;
class CloseWatch;
class BackgroundJob;
class MarginsDialog;
class SizeDialog;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    MainWindow(platform::Environment& env, platform::RegistryStore& store, FileChooser& chooser,
               image::FontTable fonts);
    ~MainWindow() override;

    frames::FrameList& frames() { return list_; }
    const frames::History& history() const { return *history_; }
    // Ctrl+Z and Ctrl+Shift+Z / Ctrl+Y: a step of the history back or forth.
    void undo_step();
    void redo_step();
    platform::MessageLog& log() { return log_; }
    platform::Settings& settings() { return env_.settings; }
    FrameView* frame_view() const { return view_; }
    LogWindow* log_window() const { return log_window_; }
    const TextPanel& text_panel() const { return text_; }
    const IconPanel& icon_panel() const { return icon_; }
    const OutputPanel& output_panel() const { return output_; }
    const ContextMenu& context_menu() const { return context_; }
    QLabel* status_field(int i) const { return status_[i]; }
    DelayDialog* delay_dialog() const { return delay_dialog_; }
    SizeDialog* size_dialog() const { return size_dialog_; }
    MarginsDialog* margins_dialog() const { return margins_dialog_; }
    // The toolbar's or a menu's action of that id.
    QAction* action(int id) const { return actions_.value(id); }
    QAction* action(Command c) const { return actions_.value(app::id(c)); }
    // The settings drop-down as it would open now.
    QMenu* settings_menu();
    const output::OutputSizes& output_sizes() const { return sizes_; }
    ProgressDialog* progress_dialog() const { return progress_dialog_; }
    VideoDialog* video_dialog() const { return video_dialog_; }
    preview::PreviewWindow* preview_window() const { return preview_window_; }
    // How the last GIF or MP4 output ended.
    const pipeline::BuildResult& last_output() const { return last_output_; }
    // The file the last finished output made ("" before one); "复制最近生成的文件"
    // and the completion question put it on the clipboard.
    const std::string& last_output_path() const { return last_output_path_; }
    void copy_last_output();
    // The output panel's choices as a job takes them.
    output::PanelChoices panel_choices() const;

    // Runs a command of the toolbar, the menus, the panels' buttons or the keys.
    void run_command(Command c);
    void run_delay_command(int id, frames::DelayScope scope);
    // The context menu's enabled states for the list as it is.
    void update_context_menu();
    // Files given on the command line: pictures as a drop, a project opened,
    // anything else refused in the log.
    void open_arguments(const std::vector<std::string>& files);
    // Dropped files.
    void add_dropped(const std::vector<std::string>& files);
    // "屏幕录制": the recorder in place of this window until it closes.
    void open_recorder();
    recorder::RecorderWindow* recorder_window() const { return recorder_; }
    recorder::WaylandRecorder* wayland_recorder() const { return wayland_recorder_; }

    // "导入文件" and the imports a chosen or dropped file is sent to.
    void choose_import();
    void import_gif(bool insert, int focus, const std::string& path);
    void import_video(const std::string& path);

    // Sessions of ended instances: each offered ("上次的编辑没有正常结束，
    // 是否恢复？"), recovered or removed; then `then`.
    void offer_recoveries(std::function<void()> then);
    // The recovery file this window keeps ("" without a work subfolder).
    const std::string& recovery_file() const { return recovery_file_; }
    // Writes it now if the session changed since it was last written.
    void write_recovery();
    // Keeps the session in `file` from now on (the constructor gives this
    // instance's; "" keeps none).
    void keep_recovery_in(const std::string& file);

    // F2.
    void toggle_log();
    // Escape: running work is asked to stop.
    void cancel_running_work();
    // Ctrl+A on the window's own controls.
    void select_all_frames();
    bool worker_running() const { return workers_running_ > 0; }

    // The exit path: hide, save, empty this instance's work folder, end.
    // Refused (false) while a worker runs unless `stop_work` asks it to stop.
    bool exit_program(bool stop_work = false);
    // A close request while work runs: "stop and exit?", and Yes does.
    void ask_to_stop_and_exit(bool blocked);
    // The update check on a worker, its questions as boxes of this window.
    void start_update_check();
    bool tray_available() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    // Coming back to the window puts the keys on the frames.
    void changeEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    void build_toolbar();
    void build_panels();
    void build_menus();
    void connect_panels();

    frames::AddContext add_context();
    frames::ImportRedirects import_redirects();
    // After the list changed: rows, badges, status and enabled states.
    void list_changed();
    // Status fields, enabled states and the text panel's display of the selection.
    void refresh_selection_display();
    void choose_images(bool insert);
    // "生成动图" / "生成视频": checks, save dialog, the job behind the progress window.
    void make_output(output::OutputKind kind);
    // Work that puts frames into the list from a worker (adding pictures, the
    // GIF import): the frames come in through the owner thread and show while
    // it runs; Escape stops it. `then` runs on this thread once it has ended.
    using ListWork = std::function<void(const frames::AddContext& ctx, frames::FramePort& port,
                                        const std::atomic<int>* stop)>;
    // `lock`: the window's contents are disabled while it runs (imports).
    // `step` names the history's step it makes; nullptr: the list it leaves
    // is a new starting point (files given at the start, a project).
    void start_list_worker(ListWork work, std::function<void()> then, bool lock = false,
                           const char* step = nullptr);
    void list_worker_ended();
    void start_list_refresh();
    void start_adding(frames::AddBatch batch, std::function<void()> then, const char* step);
    // Pictures into the list as one step named `step` (nullptr: none).
    void add_files(const std::vector<std::string>& files, const char* step,
                   std::function<void()> then = nullptr);
    bool worker_step_ = false;
    void end_worker_step();
    // "动画预览": the pictures made on a worker, then played.
    void start_preview();
    void preview_built(const std::shared_ptr<std::optional<output::PreviewFrames>>& frames,
                       int rounds);
    void insert_transitions(int n);
    void set_delay_in_scope(bool add, double value, frames::DelayScope scope);
    void text_check_changed();
    void update_sample();
    void output_size_chosen(int index);
    void choose_icon();
    void create_launcher();
    void open_site_page(const std::string& page);
    void show_settings_menu();
    void settings_command(int id);
    void save_project();
    // Reads the project's frames on the runner; `then` runs once they are in
    // (or the project could not be read).
    void open_project(const std::string& path, std::function<void()> then = nullptr);
    void open_projects_then(std::vector<std::string> projects, std::function<void()> then);
    // A project read already: its panel settings shown, its frames read on
    // the runner (a new starting point).
    void open_loaded_project(output::Project project, std::function<void()> then);
    void recover_next(std::shared_ptr<std::vector<platform::LeftRecovery>> left, size_t k,
                      std::function<void()> then);
    std::string recovery_file_;
    std::string recovery_written_;
    bool recovery_failing_ = false;
    // The session is read whole only when the list's generation moved, a
    // panel was touched, or ten seconds passed (a safety net).
    uint64_t recovery_generation_ = ~uint64_t{0};
    bool panels_touched_ = true;
    int recovery_quiet_ticks_ = 0;
    QTimer* recovery_timer_ = nullptr;
    void choose_project();
    void hide_to_tray();
    void restore_from_tray();
    void open_frame_file(int row);
    void show_label_menu(int row, QPoint global);
    void lock_window(bool locked);
    void busy(bool on);

    platform::Environment& env_;
    platform::RegistryStore& store_;
    FileChooser& chooser_;
    image::FontTable fonts_;
    frames::FrameList list_;
    platform::MessageLog log_;
    output::OutputSizes sizes_;
    support::OwnerThread owner_;

    QWidget* central_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QToolButton* settings_button_ = nullptr;
    FrameView* view_ = nullptr;
    TextPanel text_;
    IconPanel icon_;
    OutputPanel output_;
    QLabel* status_[3] = {nullptr, nullptr, nullptr};
    ContextMenu context_;
    LabelMenu label_menu_;
    QMenu* settings_menu_ = nullptr;
    QMenu* tray_menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    LogWindow* log_window_ = nullptr;
    DelayDialog* delay_dialog_ = nullptr;
    SizeDialog* size_dialog_ = nullptr;
    MarginsDialog* margins_dialog_ = nullptr;
    ProgressDialog* progress_dialog_ = nullptr;
    VideoDialog* video_dialog_ = nullptr;
    preview::PreviewWindow* preview_window_ = nullptr;
    recorder::RecorderWindow* recorder_ = nullptr;
    // On a Wayland desktop: the portal's chooser and a control strip instead.
    recorder::WaylandRecorder* wayland_recorder_ = nullptr;
    // The recorder's save dialog: its GIF or MP4, and its frames into the list.
    void save_recording(QWidget* owner, bool gif, const pipeline::RecordedFrames& frames, int loop,
                        int colors, int posterize);
    bool import_recording(QWidget* owner, const pipeline::RecordedFrames& frames);
    BackgroundJob* preview_job_ = nullptr;
    ProgressDialog* running_output_ = nullptr;  // the output running behind its window
    pipeline::BuildResult last_output_;
    std::string last_output_path_;
    void copy_to_clipboard(const std::string& path);
    QHash<int, QAction*> actions_;  // the toolbar's, by id(Command)
    // What the commands' enabled states are read from: the list's state as
    // the status bar and the context menu show it.
    struct CommandStates {
        frames::StatusView status;
        frames::ContextMenuState menu;
        bool has_frames = false;
        bool can_undo = false;
        bool can_redo = false;
        bool has_output = false;   // the last output's file is there
        int operation_frames = 0;  // what "编辑帧" works on
    };
    struct CommandEntry {
        std::function<void()> run;
        // Whether it may run now; its menu entry or button is greyed
        // otherwise. Empty: always.
        std::function<bool(const CommandStates&)> enabled;
    };
    // What each command does and when; run_command, the menus, the toolbar
    // and the keys all go by it.
    std::unordered_map<Command, CommandEntry> commands_;
    void build_command_table();
    CommandStates command_states() const;
    // Greys or enables every command's entries by its rule.
    void apply_command_states(const CommandStates& s);

    // Undo and redo. An edit runs as one step of the history; after a step
    // back or forth the window shows the list and settings it gave.
    std::unique_ptr<frames::History> history_;
    void edit_step(const char* name, const std::function<void()>& edit, const char* key = "");
    void history_moved();
    // The icon panel's settings: a change of them is a step.
    struct IconState {
        bool checked = false;
        QString path;
        int position = 0;
        bool operator==(const IconState&) const = default;
    };
    IconState icon_state() const;
    void show_icon_state(const IconState& s);
    void icon_changed();
    IconState icon_shown_;
    // The text panel's "加文字" shown as the frames have it.
    void show_text_check(bool checked);
    // "编辑帧": 倒放, 来回播放, 调整速度, 删除重复帧, 裁剪.
    void reverse_or_yoyo(bool yoyo);
    void change_speed();
    void drop_duplicates();
    void choose_crop();
    void set_crop(const output::Crop& crop, bool as_step);

    int alpha_dither_index_ = 0;
    // The crop of the project opened last (none by default).
    output::Crop crop_;
    bool programmatic_text_ = false;
    int workers_running_ = 0;
    bool exiting_ = false;
    bool exit_when_idle_ = false;
    bool asking_to_exit_ = false;
    std::unique_ptr<CloseWatch> close_watch_;
    // Adding pictures and the GIF import.
    BackgroundJob* list_job_ = nullptr;
    std::function<void()> after_adding_;
    std::unique_ptr<frames::AddContext> worker_ctx_;
    std::unique_ptr<frames::ListFramePort> worker_port_;
    QTimer* add_refresh_ = nullptr;
    BackgroundJob* update_job_ = nullptr;
};

}  // namespace lumivex::app
