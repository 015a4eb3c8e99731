// The window's background work: adding pictures, the imports, projects, the
// preview build and the update check, each on the window's background-job runner.
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

#include "app/background_job.hpp"
#include "app/close_watch.hpp"
#include "app/dialogs/delay_dialog.hpp"
#include "app/dialogs/log_window.hpp"
#include "app/dialogs/margins_dialog.hpp"
#include "app/dialogs/progress_dialog.hpp"
#include "app/dialogs/size_dialog.hpp"
#include "app/dialogs/video_dialog.hpp"
#include "app/frame_view.hpp"
#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "frames/transitions.hpp"
#include "frames/window_rules.hpp"
#include "import/gif_import.hpp"
#include "net/service.hpp"
#include "output/preview.hpp"
#include "output/project.hpp"
#include "platform/allocator.hpp"
#include "platform/browser.hpp"
#include "platform/folders.hpp"
#include "platform/service_margins.hpp"
#include "platform/work_folder.hpp"
#include "preview/preview_window.hpp"
#include "recorder/recorder_window.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/product.hpp"
#include "support/text.hpp"
#include "support/threads.hpp"

namespace lumivex::app {

namespace {

const std::vector<FileFilter> kImageFilters = {
    {"图片文件(*.JPG;*.GIF;*.PNG;*.BMP;*.TBI)", "*.JPG;*.JPEG;*.GIF;*.PNG;*.BMP;*.TBI"},
    {"JPG图片 (*.JPG)", "*.jpg;*.jpeg"},
    {"GIF图片 (*.GIF)", "*.gif"},
    {"PNG图片 (*.PNG)", "*.PNG"},
    {"BMP图片 (*.BMP)", "*.bmp"},
    {"TBI图片 (*.TBI)", "*.tbi"}};
const std::vector<FileFilter> kProjectFilters = {{"工程文件 (*.lvproj)", "*.lvproj"}};

}  // namespace

// The chooser allows several files and gets the settings' remembered picture folder by address.
// The planned batch goes to start_adding; if frames::plan_chosen_images gives no batch, nothing
// starts and no history step is opened.
void MainWindow::choose_images(bool insert) {
    std::vector<std::string> files = chooser_.open_files(
        this, "选择图片 - 支持多选", kImageFilters, &env_.settings.file_dlg_choose_image, true);
    if (files.empty()) return;
    std::optional<frames::AddBatch> batch = frames::plan_chosen_images(
        list_, files, insert, static_cast<double>(env_.settings.gif_default_frame_delay),
        import_redirects());
    if (!batch) return;
    start_adding(
        std::move(*batch),
        [this, insert] {
            // When pictures are inserted while the text panel is on, text is turned on for every
            // frame, inserted ones included.
            if (insert && text_.enabled->isChecked()) list_.set_text_enabled_all(true);
        },
        insert ? frames::step_names::kInsertImages : frames::step_names::kAddImages);
}

// Dropped files always count as one undoable step under the add-pictures name.
void MainWindow::add_dropped(const std::vector<std::string>& files) {
    add_files(files, frames::step_names::kAddImages);
}

// No batch is planned when the file list is empty or a worker is running. In both cases then still
// runs at once, so a chain such as open_arguments' goes on even when nothing is added.
void MainWindow::add_files(const std::vector<std::string>& files, const char* step,
                           std::function<void()> then) {
    std::optional<frames::AddBatch> batch;
    if (!files.empty() && !worker_running())
        batch = frames::plan_dropped_files(
            list_, add_context(), files, static_cast<double>(env_.settings.gif_default_frame_delay),
            import_redirects());
    if (batch)
        start_adding(std::move(*batch), std::move(then), step);
    else if (then)
        then();
}

// Adding pictures leaves the window unlocked (lock is false), so only busy(true) marks the work.
void MainWindow::start_adding(frames::AddBatch batch, std::function<void()> then,
                              const char* step) {
    start_list_worker(
        [batch = std::move(batch)](const frames::AddContext& ctx, frames::FramePort& port,
                                   const std::atomic<int>* stop) {
            frames::run_add_batch(ctx, batch, port, stop);
        },
        std::move(then), false, step);
}

// The order matters: the history step opens before any frame changes, and worker_step_ records
// whether list_worker_ended must close one. The work gets the context and port as raw pointers;
// they stay valid because only list_worker_ended resets them.
void MainWindow::start_list_worker(ListWork work, std::function<void()> then, bool lock,
                                   const char* step) {
    // What the work does to the list is one step; without a name it is not
    // kept (a change with no step open starts the history anew).
    if (step) history_->begin(step);
    // A null step leaves worker_step_ false, so end_worker_step then calls no history_->end().
    worker_step_ = step != nullptr;
    ++workers_running_;
    busy(true);
    if (lock) lock_window(true);
    after_adding_ = std::move(then);
    // Kept here until the worker has ended.
    worker_ctx_ = std::make_unique<frames::AddContext>(add_context());
    worker_port_ = std::make_unique<frames::ListFramePort>(list_, &owner_);
    // The stop flag passed to the work is the runner's; cancel_running_work sets it through
    // request_stop.
    list_job_->start([work = std::move(work), ctx = worker_ctx_.get(), port = worker_port_.get()](
                         const std::atomic<int>* stop) { work(*ctx, *port, stop); },
                     [this] { list_worker_ended(); }, owner_of(this));
    start_list_refresh();
}

// The timer is made once, owned by the window, and reused by every later worker; start() restarts
// it. Every 150 ms it brings the view's rows up to the list and puts the frame count in the first
// status field.
void MainWindow::start_list_refresh() {
    // The new thumbnails show while the work goes on.
    if (!add_refresh_) {
        add_refresh_ = new QTimer(this);
        add_refresh_->setInterval(150);
        connect(add_refresh_, &QTimer::timeout, this, [this] {
            view_->frame_model()->sync_rows();
            status_[0]->setText(qs(frames::count_text(list_)));
        });
    }
    add_refresh_->start();
}

// add_refresh_ is used without a null check because start_list_refresh, called by every
// start_list_worker, has made it. The port and context go first, while no work still uses them.
void MainWindow::list_worker_ended() {
    worker_port_.reset();
    worker_ctx_.reset();
    add_refresh_->stop();
    --workers_running_;
    busy(false);
    lock_window(false);
    // What comes next may start work of its own, with an end of its own.
    std::function<void()> then = std::move(after_adding_);
    // A moved-from std::function is left in an unspecified state, so it is cleared outright.
    // Clearing it before then runs also means a worker that then starts keeps its own
    // after_adding_.
    after_adding_ = nullptr;
    // When the program is to end, the continuation is dropped. The step is still closed and the
    // list still reported before exiting.
    if (exit_when_idle_) {
        end_worker_step();
        list_changed();
        exit_program();
        return;
    }
    // open_projects_then relies on this call to open the next project in its chain.
    if (then) then();
    end_worker_step();
    list_changed();
    // The pictures' buffers the work freed go back to the system.
    platform::release_free_memory();
}

// The flag is cleared, so a second call does nothing until another named step starts.
void MainWindow::end_worker_step() {
    if (worker_step_) history_->end();
    worker_step_ = false;
}

// Only the first chosen file is used. Its ending picks the path: .gif in any case goes to
// import_gif as an append with no focused frame (-1), a known video ending goes to import_video,
// and anything else gets an error prompt.
void MainWindow::choose_import() {
    static const std::vector<FileFilter> filters = {
        {"媒体文件(*.GIF;*.MP4;*.MOV;*.FLV;*.MKV;*.WMV;*.AVI;*.3GP)",
         "*.gif;*.mp4;*.mov;*.flv;*.mkv;*.wmv;*.avi;*.3gp"},
        {"GIF图片 (*.GIF)", "*.gif"},
        {"视频文件 (*.MP4;*.MOV;*.FLV;*.MKV;*.WMV;*.AVI;*.3GP)",
         "*.mp4;*.mov;*.flv;*.mkv;*.wmv;*.avi;*.3gp"}};
    std::vector<std::string> files = chooser_.open_files(
        this, "导入文件", filters, &env_.settings.file_dlg_choose_import_file, false);
    if (files.empty()) return;
    const std::string& path = files.front();
    if (support::ends_with_nocase(path, ".gif"))
        import_gif(false, -1, path);
    else if (frames::has_video_ending(path))
        import_video(path);
    else
        support::prompt(
            "选择的文件类型不符合要求，支持的文件类型有：gif, mp4, mov, flv, mkv, wmv, avi, 3gp",
            "提示", support::PromptIcon::Error, owner_of(this));
}

void MainWindow::import_gif(bool insert, int focus, const std::string& path) {
    if (worker_running()) return;
    imports::GifImportArgs args;
    args.insert_mode = insert;
    // The focused frame is where the frames go, whichever way it was chosen.
    args.insert_index = focus;
    args.path = path;
    // The GIF import locks the window, unlike adding pictures. It is undoable under its own step
    // name.
    start_list_worker(
        [args](const frames::AddContext& ctx, frames::FramePort& port,
               const std::atomic<int>* stop) { imports::gif_import(ctx, port, args, stop); },
        [this, insert] {
            if (insert && text_.enabled->isChecked()) list_.set_text_enabled_all(true);
        },
        true, frames::step_names::kImportGif);
}

// The import runs inside video_dialog_->import, so ctx and port are locals that live exactly as
// long as that call. The counter and refresh timer cover it as they would a runner job, and the
// whole import is a single history step closed once the call returns.
void MainWindow::import_video(const std::string& path) {
    if (worker_running()) return;
    frames::AddContext ctx = add_context();
    frames::ListFramePort port(list_, &owner_);
    ++workers_running_;
    start_list_refresh();
    history_->begin(frames::step_names::kImportVideo);
    video_dialog_->import(path, ctx, port);
    history_->end();
    if (add_refresh_) add_refresh_->stop();
    --workers_running_;
    platform::release_free_memory();
    list_changed();
    if (exit_when_idle_) exit_program();
}

// Example: {a.lvproj, b.png, c.LVPROJ} gives projects {a.lvproj, c.LVPROJ} and pictures {b.png};
// the match ignores case.
void MainWindow::open_arguments(const std::vector<std::string>& files) {
    std::vector<std::string> projects, pictures;
    for (const std::string& f : files)
        (support::ends_with_nocase(f, ".lvproj") ? projects : pictures).push_back(f);
    // One after the other: each project's frames are read on the runner, and
    // the pictures come after them.
    // What the program starts with is no step to undo.
    open_projects_then(std::move(projects), [this, pictures] { add_files(pictures, nullptr); });
}

// The chain works through continuations: each call opens the front project, and that project's
// then opens the rest. An empty list runs the final then at once. open_project calls then after a
// load error too, so one broken project does not stop the others.
void MainWindow::open_projects_then(std::vector<std::string> projects, std::function<void()> then) {
    if (projects.empty()) {
        if (then) then();
        return;
    }
    // The front is copied before erase, since a reference into the vector would be invalidated.
    const std::string first = projects.front();
    projects.erase(projects.begin());
    open_project(first, [this, projects = std::move(projects), then = std::move(then)]() mutable {
        open_projects_then(std::move(projects), std::move(then));
    });
}

// folder is a copy of the setting, so a folder picked here is not written back to the settings.
// The ending is appended when missing: "clip" becomes "clip.lvproj", while "A.LVPROJ" is kept.
void MainWindow::save_project() {
    if (list_.empty()) return;
    std::string folder = env_.settings.file_dlg_choose_save_gif;
    int filter = 1;
    std::string path =
        chooser_.save_file(this, "保存工程", kProjectFilters, &folder, "动态图.lvproj", &filter);
    if (path.empty()) return;
    if (!support::ends_with_nocase(path, ".lvproj")) path += ".lvproj";
    output::Project project;
    project.frames = output::project_frames(list_);
    project.panel = panel_choices();
    // The saved dither index is alpha_dither_index_, not the panel's current choice;
    // open_loaded_project sets both from the project.
    project.panel.dither_index = alpha_dither_index_;
    std::string error;
    // The save runs on this thread; busy only marks the window around it.
    busy(true);
    const bool ok = output::save_project(path, project, &error);
    busy(false);
    if (!ok)
        support::prompt("保存工程失败:\n" + error, "错误", support::PromptIcon::Error,
                        owner_of(this));
}

// Opening also starts from a copy of the save folder setting, so the choice is not remembered.
void MainWindow::choose_project() {
    std::string folder = env_.settings.file_dlg_choose_save_gif;
    std::vector<std::string> files =
        chooser_.open_files(this, "打开工程", kProjectFilters, &folder, false);
    if (!files.empty()) open_project(files.front());
}

// The file is read on this thread; only the frames go to the runner. A load failure is shown, and
// then still runs.
void MainWindow::open_project(const std::string& path, std::function<void()> then) {
    if (worker_running()) return;
    output::Project project;
    std::string error;
    if (!output::load_project(path, &project, &error)) {
        support::prompt("打开工程失败:\n" + error, "错误", support::PromptIcon::Error,
                        owner_of(this));
        if (then) then();
        return;
    }
    open_loaded_project(std::move(project), std::move(then));
}

void MainWindow::open_loaded_project(output::Project project, std::function<void()> then) {
    for (const std::string& note : project.notes) log_.log_text(note);
    busy(true);
    const output::PanelChoices& p = project.panel;
    output_.colors->setCurrentIndex(p.color_index);
    output_.uniformity->setCurrentIndex(p.uniformity_index);
    output_.loop->setCurrentIndex(p.loop_index);
    output_.dither->setCurrentIndex(p.dither_index);
    alpha_dither_index_ = p.dither_index;
    // A project's crop (made on the command line) stays with it and is used.
    crop_ = p.crop;
    if (crop_.set())
        log_.log_text("工程中的裁剪区域 " + output::crop_text(crop_) + " 会用于输出。");
    // findText gives -1 for a size not in the list, and max turns that into the first entry.
    // Example: a font_size of 13 with no "13" entry selects index 0.
    text_.size->setCurrentIndex(std::max(0, text_.size->findText(QString::number(p.font_size))));
    // For a custom size, the size combo is rebuilt from sizes_ after the custom entry is chosen,
    // and the index that choose_custom returned is selected.
    if (!p.size_from_first) {
        output_size_chosen(-1);
        const int entry = sizes_.choose_custom(p.width, p.height);
        output_.size->clear();
        for (const std::string& t : sizes_.combo_texts()) output_.size->addItem(qs(t));
        output_.size->setCurrentIndex(entry);
    }
    icon_.enabled->setChecked(p.icon_checked);
    set_panel_controls_enabled(icon_.group, icon_.enabled, p.icon_checked);
    icon_.path->setText(qs(p.icon_path));
    icon_.position->setCurrentIndex(p.icon_position);
    // What the project sets is where the icon's steps start from.
    icon_shown_ = icon_state();
    bool any_text = false;
    for (const output::ProjectFrame& f : project.frames) any_text = any_text || f.text.enabled;
    // Text is switched on only if some frame uses it, the panel is off and at least one font
    // exists; update_sample then redraws with the enabled controls.
    if (any_text && !text_.enabled->isChecked() && text_.font->count() > 0) {
        text_.enabled->setChecked(true);
        set_panel_controls_enabled(text_.group, text_.enabled, true);
        update_sample();
    }
    busy(false);
    // The frames are read and their thumbnails made on the runner, as pictures
    // are added: the window stays responsive, Escape stops it.
    auto loaded = std::make_shared<const output::Project>(std::move(project));
    // No step name is given, so loading a project opens no history step; the window stays locked
    // until list_worker_ended.
    start_list_worker(
        [loaded](const frames::AddContext& ctx, frames::FramePort& port,
                 const std::atomic<int>* stop) {
            output::run_project_frames(*loaded, ctx, port, stop);
        },
        std::move(then), true);
}

// Only the list and preview runners are asked to stop; the update check is not.
void MainWindow::cancel_running_work() {
    list_job_->request_stop();
    preview_job_->request_stop();
}

// An empty optional means build_preview returned nothing (for example after a stop). The preview
// action is then re-enabled when the list has frames, and nothing plays.
void MainWindow::preview_built(const std::shared_ptr<std::optional<output::PreviewFrames>>& frames,
                               int rounds) {
    --workers_running_;
    platform::release_free_memory();
    busy(false);
    lock_window(false);
    refresh_selection_display();
    if (*frames && !exit_when_idle_)
        preview_window_->play(std::move(**frames), rounds);
    else
        action(Command::Preview)->setEnabled(!list_.empty());
    if (exit_when_idle_) exit_program();
}

void MainWindow::start_preview() {
    // Every guard returns before the counter, busy state or preview action change, so an early
    // return leaves nothing to undo.
    if (list_.empty() || worker_running() || preview_window_->isVisible()) return;
    output::JobRequest request;
    request.panel = panel_choices();
    request.margins = env_.settings.margins;
    request.owner = owner_of(this);
    std::optional<output::PreparedJob> prepared = output::prepare_job(request, list_);
    if (!prepared) return;
    auto job = std::make_shared<const output::PreparedJob>(std::move(*prepared));
    action(Command::Preview)->setEnabled(false);
    ++workers_running_;
    busy(true);
    lock_window(true);
    // rounds is worked out here from the prepared loop count and passed to preview_built with the
    // frames.
    const int rounds = output::preview_rounds(job->settings.loop_count);
    // The label is held by QPointer, and each status text is queued to the label's thread; the
    // inner check skips a label deleted before the queued call runs.
    QPointer<QLabel> field(status_[1]);
    // The optional is shared by the build and the done callback: the build fills it, and
    // preview_built reads it.
    auto frames = std::make_shared<std::optional<output::PreviewFrames>>();
    preview_job_->start(
        [job, field, frames, fonts = &fonts_](const std::atomic<int>* stop) {
            auto status = [field](const std::string& s) {
                const QString line = qs(s);
                QMetaObject::invokeMethod(
                    field,
                    [field, line] {
                        if (field) field->setText(line);
                    },
                    Qt::QueuedConnection);
            };
            *frames = output::build_preview(*job, *fonts, status, stop);
        },
        [this, frames, rounds] { preview_built(frames, rounds); }, owner_of(this));
}

// A service setting of "off" turns the check off. The callbacks hold the owner, the settings and a
// QPointer to the window, never the window itself.
void MainWindow::start_update_check() {
    const std::string service = env_.settings.service_url;
    if (service == "off") return;
    support::OwnerThread* owner = &owner_;
    platform::Settings* settings = &env_.settings;
    QPointer<MainWindow> self(this);
    net::UpdateActions actions;
    // Margins are taken only when the reply carries them, and they are applied through
    // owner->call.
    actions.apply = [owner, settings](const net::UpdateReply& reply) {
        if (!reply.has_margins) return;
        const platform::TextMargins offered = platform::margins_offered_by(reply);
        owner->call([&] { platform::take_offered_margins(offered, settings); });
    };
    // ask returns whatever owner->call returns from the prompt, so the check gets the answer to
    // the button question.
    actions.ask = [owner, self](const std::string& text, support::PromptIcon icon,
                                support::PromptButtons buttons) {
        return owner->call([&] {
            return support::prompter().show(owner_of(self.data()), text, "提示", icon, buttons);
        });
    };
    actions.open_page = [](const std::string& url) { platform::open_in_browser(url); };
    // Ending is queued on the application object, and the QPointer check skips it when the window
    // has already been destroyed.
    actions.end_program = [self](int) {
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (self) self->exit_program(true);
            },
            Qt::QueuedConnection);
    };
    // No done callback is given, and the stop flag is ignored, so cancel_running_work does not
    // reach this job.
    update_job_->start(
        [service, actions](const std::atomic<int>*) { net::check_for_update(service, actions); },
        nullptr, owner_of(this));
}

}  // namespace lumivex::app
