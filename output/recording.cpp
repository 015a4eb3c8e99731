#include "output/recording.hpp"

#include <algorithm>
#include <cmath>

#include "image/image.hpp"
#include "output/gif_stream.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "support/atomic_file.hpp"
#include "support/text.hpp"

namespace lumivex::output {

namespace {

// A recording counts frames, not pictures.
const char* const kRecordingLoadingLabel = "加载帧";
const char* const kRecordingProcessingLabel = "处理帧";

bool stopped(const RecordingGifJob& job) {
    return job.stop && job.stop->load() != 0;
}

void report(const RecordingGifJob& job, const std::string& text, int position) {
    if (job.progress) job.progress->report(text, position);
}

// Two frames or more: decoded, optimised, encoded and written one at a time.
pipeline::BuildResult stream_recording(const RecordingGifJob& job) {
    pipeline::BuildResult result;
    const std::vector<std::string>& frames = *job.frames;
    const int n = static_cast<int>(frames.size());
    GifStream s;
    s.frames = n;
    s.threads = pipeline::frame_threads();
    s.make = [&](int i, int, std::string* error) {
        const std::string& blob = frames[static_cast<size_t>(i)];
        WandPtr img = platform::new_wand();
        if (MagickReadImageBlob(img.get(), blob.data(), blob.size()) != MagickTrue) {
            *error = "无法读取录制的第 " + std::to_string(i + 1) + " 帧：" +
                     image::magick_failure_reason(img.get(), false);
            return WandPtr();
        }
        return img;
    };
    // Every frame keeps the disposal the optimisation chose.
    s.disposal = [](int, Disposal chosen) { return chosen; };
    const int ticks = static_cast<int>(recording_ticks(job.frame_delay));
    s.ticks = [ticks](int) { return ticks; };
    s.posterize_levels = job.posterize_levels;
    s.color_count = job.color_count;
    s.loop_count = job.loop_count;
    s.progress = job.progress;
    s.loading_label = kRecordingLoadingLabel;
    s.processing_label = kRecordingProcessingLabel;
    s.stop = job.stop;
    const StreamOutcome outcome = write_gif_stream(s, job.output_path, job.owner);
    if (outcome.state == pipeline::EndState::Finished ||
        outcome.state == pipeline::EndState::Stopped) {
        result.state = outcome.state;
        return result;
    }
    result.message = outcome.write_failed
                         ? "生成gif动态图时发生错误：\n\n" + job.output_path + "\n" + outcome.error
                         : outcome.error;
    support::prompt(result.message, "错误", support::PromptIcon::Error, job.owner);
    return result;
}

}  // namespace

long recording_ticks(double frame_delay) {
    return static_cast<long>(frame_delay * 100);
}

double recording_frame_delay(int fps) {
    return 1.0 / (fps > 0 ? fps : 1) + 0.00012;
}

pipeline::BuildResult recording_gif_build(const RecordingGifJob& job) {
    pipeline::BuildResult result;
    const std::vector<std::string>& frames = *job.frames;
    const int n = static_cast<int>(frames.size());
    if (n >= 2) return stream_recording(job);
    // One frame: through ImageMagick as it is.
    platform::WandPtr sequence = platform::new_wand();
    for (int k = 1; k <= n && !stopped(job); ++k) {
        report(job, pipeline::counter_text(kRecordingLoadingLabel, k, n),
               static_cast<int>((k - 1) * 0.5));
        const std::string& blob = frames[static_cast<size_t>(k - 1)];
        platform::WandPtr img = platform::new_wand();
        if (MagickReadImageBlob(img.get(), blob.data(), blob.size()) != MagickTrue) {
            result.message = "无法读取录制的第 " + std::to_string(k) + " 帧：" +
                             image::magick_failure_reason(img.get(), false);
            support::prompt(result.message, "错误", support::PromptIcon::Error, job.owner);
            return result;
        }
        MagickAddImage(sequence.get(), img.get());
    }
    if (stopped(job)) {
        result.state = pipeline::EndState::Stopped;
        return result;
    }
    if (n >= 21) report(job, "优化帧...", -1);
    if (platform::WandPtr optimised{MagickOptimizeImageLayers(sequence.get())})
        sequence = std::move(optimised);
    const std::string argument = "o8x8," + std::to_string(job.posterize_levels);
    platform::WandPtr out = platform::new_wand();
    const size_t layers = std::min(static_cast<size_t>(n), MagickGetNumberImages(sequence.get()));
    for (size_t i = 0; i < layers && !stopped(job); ++i) {
        const int o = static_cast<int>(i) + 1;
        report(job, pipeline::counter_text(kRecordingProcessingLabel, o, n),
               static_cast<int>(n * 0.5 + (o - 1) * 0.5));
        MagickSetIteratorIndex(sequence.get(), static_cast<ssize_t>(i));
        platform::WandPtr img{MagickGetImage(sequence.get())};
        if (job.posterize_levels >= 1 &&
            MagickOrderedPosterizeImage(img.get(), argument.c_str()) != MagickTrue) {
            support::prompt("图片色调分离（颜色均匀度）失败：" +
                                image::magick_failure_reason(img.get(), false) +
                                "\n\n请换一个颜色均匀度后重试；仍不行时请进入官网联系我们的客服。",
                            "错误", support::PromptIcon::Error, job.owner);
            if (job.stop) job.stop->store(1);
        }
        reduce_gif_colours(img.get(), job.color_count);
        if (n >= 2)
            MagickSetImageDelay(img.get(), static_cast<size_t>(recording_ticks(job.frame_delay)));
        MagickAddImage(out.get(), img.get());
        if (n >= 2 && o == 1)
            MagickSetImageProperty(out.get(), "loop", std::to_string(job.loop_count).c_str());
    }
    if (stopped(job)) {
        result.state = pipeline::EndState::Stopped;
        return result;
    }
    report(job, kWritingText, -1);
    if (job.progress) job.progress->stop_enabled(false);
    std::string reason;
    if (!write_images_atomically(out.get(), "GIF", job.output_path, &reason)) {
        result.message = "生成gif动态图时发生错误：\n\n" + job.output_path + "\n" + reason;
        support::prompt(result.message, "错误", support::PromptIcon::Error, job.owner);
        return result;
    }
    result.state = pipeline::EndState::Finished;
    return result;
}

}  // namespace lumivex::output
