// The window's outputs: "生成动图" (and its button and Ctrl+S) and "生成视频"
// (Ctrl+Shift+S). The checks, the save dialog, then the core's job on a worker
// behind the progress window, then the completion question.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/clipboard.hpp"
#include "app/dialogs/progress_dialog.hpp"
#include "app/main_window.hpp"
#include "app/qt_ports.hpp"
#include "output/completion.hpp"
#include "output/job.hpp"
#include "platform/allocator.hpp"
#include "platform/work_folder.hpp"

namespace lumivex::app {

output::PanelChoices MainWindow::panel_choices() const {
    output::PanelChoices p;
    sizes_.apply(&p);
    p.color_index = output_.colors->currentIndex();
    p.uniformity_index = output_.uniformity->currentIndex();
    p.loop_index = output_.loop->currentIndex();
    p.dither_index = output_.dither->isEnabled() ? alpha_dither_index_ : 0;
    p.bg_fill = env_.settings.gif_bg_fill_color;
    p.font_size = text_.size->currentText().toInt();
    p.text_color_index = std::max(0, text_.color->currentIndex());
    p.icon_checked = icon_.enabled->isChecked();
    p.icon_path = ss(icon_.path->text());
    p.icon_position = icon_.position->currentIndex();
    p.crop = crop_;
    return p;
}

void MainWindow::make_output(output::OutputKind kind) {
    if (list_.empty() || worker_running()) return;
    const bool gif = kind == output::OutputKind::Gif;
    output::JobRequest request;
    request.kind = kind;
    request.panel = panel_choices();
    request.margins = env_.settings.margins;
    request.mp4_profile = env_.settings.h264_profile;
    request.gif_smaller_file = env_.settings.gif_smaller_file == 1;
    request.gif_max_size = static_cast<uint64_t>(env_.settings.gif_max_size_kb) * 1024;
    request.owner = owner_of(this);
    std::optional<output::PreparedJob> prepared = output::prepare_job(request, list_);
    if (!prepared) {
        // The icon's checks name the button to fix.
        if (icon_.enabled->isChecked()) icon_.choose->setFocus();
        return;
    }
    const std::string name =
        output::default_output_name(env_.settings.gif_default_file_name, list_);
    int type = gif ? 1 : env_.settings.mp4_save_quality;
    std::string path = chooser_.save_file(
        this, gif ? "gif动态图保存到" : "mp4视频保存到", gif ? kGifSaveFilters : kMp4SaveFilters,
        gif ? &env_.settings.file_dlg_choose_save_gif : &env_.settings.file_dlg_choose_save_mp4,
        name, &type);
    if (path.empty()) return;
    if (!gif && type >= 1 && type <= 4) env_.settings.mp4_save_quality = type;
    if (gif) {
        // The file type chosen, or the animation a typed name ends with.
        prepared->kind = output::animation_kind_for(path, type);
        prepared->webp_quality = -1;  // lossless: the pictures as composed
    }
    prepared->output_path = output::with_extension(path, output::output_extension(prepared->kind));
    prepared->mp4_quality = env_.settings.mp4_save_quality;
    auto job = std::make_shared<const output::PreparedJob>(std::move(*prepared));

    ++workers_running_;
    running_output_ = progress_dialog_;
    const pipeline::BuildResult result = progress_dialog_->run(
        static_cast<int>(job->frames.size()),
        [job, fonts = &fonts_](pipeline::ProgressPort* port, std::atomic<int>* stop) {
            return output::run_job(*job, *fonts, port, stop);
        },
        {}, owner_of(this));
    running_output_ = nullptr;
    --workers_running_;
    platform::release_free_memory();
    last_output_ = result;
    if (result.state == pipeline::EndState::Finished) last_output_path_ = job->output_path;
    if (result.state == pipeline::EndState::Stopped && result.partial)
        support::prompt(result.message, "提示", support::PromptIcon::Information, owner_of(this));
    // What the size limit made the GIF give up.
    if (result.state == pipeline::EndState::Finished && !result.message.empty())
        support::prompt(result.message, "提示", support::PromptIcon::Information, owner_of(this));
    // A stopped output asks nothing, nor one whose stop came as the file was
    // committed; a failed one has shown its message.
    if (result.state == pipeline::EndState::Finished && !progress_dialog_->stop_requested())
        output::offer_to_show(
            job->output_path, env_.settings,
            output::viewer_page_path(env_.program_folder, platform::work_folder()), owner_of(this),
            output::open_in_browser, [this](const std::string& made) { copy_to_clipboard(made); });
    if (exit_when_idle_) exit_program();
}

void MainWindow::copy_last_output() {
    if (!last_output_path_.empty()) copy_to_clipboard(last_output_path_);
}

void MainWindow::copy_to_clipboard(const std::string& path) {
    std::string error;
    if (copy_file_to_clipboard(path, &error))
        log_.log_text("已复制到剪贴板：" + path);
    else
        support::prompt(error, "提示", support::PromptIcon::Warning, owner_of(this));
}

}  // namespace lumivex::app
