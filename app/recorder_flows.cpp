// The recorder seen from the main window: opening it in this window's place,
// and what its save dialog does with a recording (GIF, MP4, frames into the
// list), each behind a progress window owned by that dialog.
#include <QApplication>
#include <QTimer>
#include <ctime>

#include "app/dialogs/progress_dialog.hpp"
#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "import/recording_import.hpp"
#include "output/completion.hpp"
#include "output/mp4_encoder.hpp"
#include "output/recording.hpp"
#include "platform/allocator.hpp"
#include "platform/work_folder.hpp"
#include "recorder/recorder_window.hpp"
#include "recorder/wayland_recorder.hpp"

namespace lumivex::app {

namespace {

// Builds the progress window's first line from the frame count n, starting at frame 1; for 40
// frames it names a total of 40.
std::string frames_line(size_t n) {
    return "共 " + std::to_string(n) + " 帧，正在处理第 1 帧。";
}

}  // namespace

// A non-empty reason from recording_unavailable_reason is shown and nothing opens. Otherwise the
// save and import callbacks are bound to this window, the recorder for this platform is created on
// first use, and the main window is hidden until the recorder's closed signal runs back_here.
void MainWindow::open_recorder() {
    const std::string reason = recorder::recording_unavailable_reason();
    if (!reason.empty()) {
        support::prompt(reason, "提示", support::PromptIcon::Information, owner_of(this));
        return;
    }
    // Only the first call moves these actions into a new recorder. Later calls build them again,
    // and they are discarded because the existing recorder keeps its own.
    recorder::SaveActions actions;
    actions.save = [this](QWidget* owner, bool gif, const pipeline::RecordedFrames& recording,
                          int loop, int colors, int posterize) {
        save_recording(owner, gif, recording, loop, colors, posterize);
    };
    actions.import = [this](QWidget* owner, const pipeline::RecordedFrames& recording) {
        return import_recording(owner, recording);
    };
    // Restores and raises the hidden window, then calls list_changed so that frames imported from
    // the recording show up.
    auto back_here = [this] {
        showNormal();
        raise();
        activateWindow();
        list_changed();
    };
    // The recorder is chosen by platform name and kept in a member once created. It is connected
    // only at creation, so back_here runs once per close however often the recorder is opened.
    if (QGuiApplication::platformName() == "wayland") {
        if (!wayland_recorder_) {
            wayland_recorder_ = new recorder::WaylandRecorder(store_, std::move(actions));
            connect(wayland_recorder_, &recorder::WaylandRecorder::closed, this, back_here);
        }
        hide();
        wayland_recorder_->open();
        return;
    }
    if (!recorder_) {
        recorder_ = new recorder::RecorderWindow(store_, std::move(actions));
        connect(recorder_, &recorder::RecorderWindow::closed, this, back_here);
    }
    hide();
    recorder_->open();
}

// The chooser starts from the format's remembered folder setting and returns an empty path on
// cancel, which writes nothing. The job then runs behind a progress dialog parented to the save
// dialog's owner.
void MainWindow::save_recording(QWidget* owner, bool gif, const pipeline::RecordedFrames& frames,
                                int loop, int colors, int posterize) {
    int type = gif ? 1 : env_.settings.mp4_save_quality;
    std::string path = chooser_.save_file(
        owner, gif ? "gif动态图保存到" : "mp4视频保存到", gif ? kGifSaveFilters : kMp4SaveFilters,
        gif ? &env_.settings.file_dlg_choose_save_gif : &env_.settings.file_dlg_choose_save_mp4,
        std::string(), &type);
    if (path.empty()) return;
    // Only an MP4 save writes the chooser's type back, and only when it is 1..4. For example, type
    // 3 becomes the saved quality, while an out-of-range type keeps the old one. A GIF starts the
    // chooser at type 1 and ignores what comes back.
    if (!gif && type >= 1 && type <= 4) env_.settings.mp4_save_quality = type;
    path = output::with_extension(path, gif ? ".gif" : ".mp4");
    // Read here: the settings belong to this thread.
    const int quality = env_.settings.mp4_save_quality;
    const int profile = env_.settings.h264_profile;
    ProgressDialog progress(owner);
    progress.setObjectName("Screen_Record_Process");
    // The job lambda captures frames, path and the options by reference. They live on this stack
    // frame while run uses them, and run hands back the job's BuildResult.
    const pipeline::BuildResult result = progress.run(
        static_cast<int>(frames.size()),
        [&, owner = owner_of(owner)](pipeline::ProgressPort* port, std::atomic<int>* stop) {
            if (gif) {
                output::RecordingGifJob job;
                job.recording = &frames;
                job.loop_count = loop;
                job.color_count = colors;
                job.posterize_levels = posterize;
                job.output_path = path;
                job.progress = port;
                job.stop = stop;
                job.owner = owner;
                return output::recording_gif_build(job);
            }
            output::Mp4RecordingJob job;
            job.recording = &frames;
            job.color_count = colors;
            job.output_path = path;
            job.quality = quality;
            job.profile = profile;
            job.progress = port;
            job.stop = stop;
            job.owner = owner;
            return output::mp4_encode_recording(job);
        },
        frames_line(frames.size()), owner_of(owner));
    last_output_ = result;
    // A stop that kept part of a file still tells its message. The offer to show the file comes
    // only for a finished build that no stop was requested on.
    if (result.state == pipeline::EndState::Stopped && result.partial)
        support::prompt(result.message, "提示", support::PromptIcon::Information, owner_of(owner));
    if (result.state == pipeline::EndState::Finished && !progress.stop_requested())
        output::offer_to_show(
            path, env_.settings,
            output::viewer_page_path(env_.program_folder, platform::work_folder()),
            owner_of(owner));
}

// The recorded frames go into the list through a ListFramePort, written to the work folder. They
// are PNG only when the recorder in use has file format 1, with the Wayland recorder checked
// first; with neither recorder, use_png stays false.
bool MainWindow::import_recording(QWidget* owner, const pipeline::RecordedFrames& frames) {
    frames::AddContext ctx = add_context();
    ctx.owner = owner_of(owner);
    frames::ListFramePort port(list_, &owner_);
    imports::RecordingImport job;
    job.recording = &frames;
    job.use_png = wayland_recorder_
                      ? wayland_recorder_->options().screen_record_file_format == 1
                      : recorder_ && recorder_->options().screen_record_file_format == 1;
    job.folder = platform::work_folder();
    job.start_time = static_cast<long long>(std::time(nullptr));
    ProgressDialog progress(owner);
    progress.setObjectName("Screen_Record_Process");
    // These steps pair with those after run: the worker count, list refresh and history step open
    // here and close below in reverse. The function returns true whatever the import's end state.
    ++workers_running_;
    start_list_refresh();
    history_->begin(frames::step_names::kImportRecording);
    progress.run(
        static_cast<int>(frames.size()),
        [&](pipeline::ProgressPort* port_for_progress, std::atomic<int>* stop) {
            job.progress = port_for_progress;
            pipeline::BuildResult r;
            // Only the import's end state is carried over; the result's message and partial flag
            // keep their defaults.
            r.state = imports::import_recording(ctx, port, job, stop);
            return r;
        },
        frames_line(frames.size()), owner_of(owner));
    history_->end();
    add_refresh_->stop();
    --workers_running_;
    platform::release_free_memory();
    list_changed();
    return true;
}

}  // namespace lumivex::app
