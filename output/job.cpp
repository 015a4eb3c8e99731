/*
 * Turns an output request and the frame list into a self-contained PreparedJob, then runs it by
 * kind on a worker thread. prepare_job does the checks that can prompt, copies the settings and
 * snapshots the frames. run_job fills the shared fields of the kind's own job and calls its
 * encoder. start_job hands run_job to the worker, whose on_end receives the result.
 */
#include "output/job.hpp"

#include "output/anim_encoder.hpp"
#include "output/mp4_encoder.hpp"
#include "output/size_limit.hpp"
#include "support/text.hpp"
#include "support/threads.hpp"

namespace lumivex::output {

// Gif is served by the return after the switch.
const char* output_extension(OutputKind kind) {
    switch (kind) {
        case OutputKind::Mp4:
            return ".mp4";
        case OutputKind::Webp:
            return ".webp";
        case OutputKind::Apng:
            return ".png";
        case OutputKind::Gif:
            break;
    }
    return ".gif";
}

// The name's extension, in any case, wins over the dialog's type: "a.PNG" with type 2 gives APNG;
// a name without one of the three uses the type, anything but 2 or 3 meaning GIF.
OutputKind animation_kind_for(const std::string& path, int file_type) {
    if (support::ends_with_nocase(path, ".webp")) return OutputKind::Webp;
    if (support::ends_with_nocase(path, ".png")) return OutputKind::Apng;
    if (support::ends_with_nocase(path, ".gif")) return OutputKind::Gif;
    return file_type == 2 ? OutputKind::Webp : file_type == 3 ? OutputKind::Apng : OutputKind::Gif;
}

std::optional<PreparedJob> prepare_job(const JobRequest& request, const frames::FrameList& list) {
    // An empty list stops here with an error prompt, before any settings are read.
    if (list.empty()) {
        support::prompt("没有可以使用的图片。", "错误", support::PromptIcon::Error, request.owner);
        return std::nullopt;
    }
    PreparedJob job;
    job.kind = request.kind;
    job.settings.margins = request.margins;
    // Filled by prepare_output_settings, then held as const in a shared pointer.
    auto icon = std::make_shared<image::IconOverlay>();
    if (!prepare_output_settings(request.panel, list, &job.settings, icon.get(), request.owner))
        return std::nullopt;
    // Set after prepare_output_settings, so the request's value is what the job carries.
    job.settings.smaller_file = request.gif_smaller_file;
    job.icon = std::move(icon);
    job.frames = snapshot_frames(list);
    job.output_path = with_extension(request.output_path, output_extension(request.kind));
    job.mp4_quality = request.mp4_quality;
    job.mp4_profile = request.mp4_profile;
    job.webp_quality = request.webp_quality;
    job.gif_max_size = request.gif_max_size;
    job.owner = request.owner;
    // leave_out_unreadable is not set here and stays empty.
    return job;
}

pipeline::BuildResult run_job(const PreparedJob& job, const image::FontTable& fonts,
                              pipeline::ProgressPort* progress, std::atomic<int>* stop) {
    // Copies the fields every kind's job shares: frames and settings are copied, fonts and icon
    // only pointed to, so both must outlive the run.
    auto fill = [&](FrameJob& j) {
        j.frames = job.frames;
        j.settings = job.settings;
        j.fonts = &fonts;
        j.icon = job.icon.get();
        j.output_path = job.output_path;
        j.progress = progress;
        j.stop = stop;
        j.owner = job.owner;
    };
    if (job.kind == OutputKind::Gif) {
        GifJob g;
        fill(g);
        // Only the unlimited build takes the unreadable-picture callback; the size-limited build
        // gets none.
        if (job.gif_max_size == 0) {
            g.leave_out_unreadable = job.leave_out_unreadable;
            return gif_build(g);
        }
        SizedResult sized = gif_build_under(g, job.gif_max_size);
        // Only a finished build that gave something up gets a message, naming the limit, the
        // changes and the final size.
        if (sized.result.state == pipeline::EndState::Finished && !sized.changes.empty())
            sized.result.message = "为了不超过 " + size_text(job.gif_max_size) + "：" +
                                   sized.changes + "。文件大小 " + size_text(sized.size) + "。";
        return sized.result;
    }
    if (job.kind == OutputKind::Webp || job.kind == OutputKind::Apng) {
        AnimJob a;
        fill(a);
        a.format = job.kind == OutputKind::Webp ? AnimFormat::Webp : AnimFormat::Apng;
        a.quality = job.webp_quality;
        return anim_encode_frames(a);
    }
    Mp4Job m;
    fill(m);
    m.quality = job.mp4_quality;
    m.profile = job.mp4_profile;
    return mp4_encode_frames(m);
}

void start_job(pipeline::OutputWorker& worker, std::shared_ptr<const PreparedJob> job,
               const image::FontTable& fonts, pipeline::ProgressPort* progress,
               std::atomic<int>* stop, std::function<void(const pipeline::BuildResult&)> on_end) {
    // The job's shared pointer moves into the task, so the job lives as long as the run; fonts is
    // captured by reference.
    const bool started = worker.start([job = std::move(job), &fonts, progress,
                                       stop] { return run_job(*job, fonts, progress, stop); },
                                      std::move(on_end));
    if (!started) support::thread_start_failed(job ? job->owner : nullptr);
}

}  // namespace lumivex::output
