/*
 * Builds a GIF from a screen recording by filling a GifStream description and handing it to
 * write_gif_stream. Each frame is decoded from its stored bytes when the stream asks for it, and
 * its delay comes from the recording's timeline turned into hundredths of a second. The save
 * choices are copied from the job. A Finished or Stopped outcome is returned as it is; any other
 * outcome gets a message, is shown in an error prompt, and returns without copying the outcome's
 * state.
 */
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

}  // namespace

// Decoded, optimised, encoded and written one frame at a time.
pipeline::BuildResult recording_gif_build(const RecordingGifJob& job) {
    pipeline::BuildResult result;
    const std::vector<std::string>& frames = job.recording->frames;
    const int n = static_cast<int>(frames.size());
    GifStream s;
    s.frames = n;
    s.threads = pipeline::frame_threads();
    // The lambda holds frames and n by reference, which stays valid because the stream is used
    // only inside write_gif_stream below; the unnamed second argument is ignored.
    s.make = [&](int i, int, std::string* error) {
        const std::string& blob = frames[static_cast<size_t>(i)];
        WandPtr img = platform::new_wand();
        // On a read failure the message numbers frames from 1 and an empty handle is returned with
        // it.
        if (MagickReadImageBlob(img.get(), blob.data(), blob.size()) != MagickTrue) {
            *error = "无法读取录制的第 " + std::to_string(i + 1) + " 帧：" +
                     image::magick_failure_reason(img.get(), false);
            return WandPtr();
        }
        // A lone frame says "leave it" (1), as recordings' files always have.
        if (n == 1) MagickSetImageDispose(img.get(), NoneDispose);
        return img;
    };
    // One frame has nothing to be optimised against.
    s.optimise = n >= 2;
    // Every frame keeps the disposal the optimisation chose.
    s.disposal = [](int, Disposal chosen) { return chosen; };
    const std::vector<int> ticks =
        pipeline::hundredths_from_times(job.recording->timeline(), job.recording->last_length());
    // ticks is captured by reference, so it must outlive write_gif_stream, which it does as a
    // local of this function.
    s.ticks = [&ticks](int i) { return ticks[static_cast<size_t>(i)]; };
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
    // Only a write failure gets the output path put in front of the error text.
    result.message = outcome.write_failed
                         ? "生成gif动态图时发生错误：\n\n" + job.output_path + "\n" + outcome.error
                         : outcome.error;
    support::prompt(result.message, "错误", support::PromptIcon::Error, job.owner);
    return result;
}

}  // namespace lumivex::output
