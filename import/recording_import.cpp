/*
 * Saves each recorded frame of a screen recording as its own picture file in the work folder and
 * adds it to the frame list in order. recording_frame_file finds a free name by exclusive
 * creation, trying numbered suffixes. import_recording decodes each blob with ImageMagick, writes
 * it as PNG or JPEG, and prepares it with a delay taken from the recording's timeline. It then
 * commits the frame at the end of the list. A stop, the frame limit or a failed write ends the
 * loop, and the last two also set stop.
 */
#include "import/recording_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "image/image.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"

namespace lumivex::imports {

std::string recording_frame_file(const std::string& folder, long long start, int index,
                                 const char* ext) {
    // The offset of 1001 gives four-digit numbers for indexes 0–8998 (1001–9999), so names sort in
    // frame order. Example: start 42 and index 0 give "42-1001".
    const std::string base =
        support::join_path(folder, std::to_string(start) + "-" + std::to_string(1001 + index));
    // The bare name is tried first, then suffixes -1 to -999. O_EXCL makes creation fail with
    // EEXIST instead of reusing an existing file.
    for (int k = 0; k < 1000; ++k) {
        const std::string path =
            base + (k == 0 ? std::string() : "-" + std::to_string(k)) + "." + ext;
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Any error other than EEXIST gives up at once rather than trying more suffixes.
        if (errno != EEXIST) return std::string();
    }
    return std::string();
}

pipeline::EndState import_recording(const frames::AddContext& ctx, frames::FramePort& port,
                                    const RecordingImport& job, std::atomic<int>* stop) {
    const std::vector<std::string>& frames = job.recording->frames;
    const int n = static_cast<int>(frames.size());
    // One delay in hundredths of a second per frame, from the grab times plus the last frame's
    // length.
    const std::vector<int> delays =
        pipeline::hundredths_from_times(job.recording->timeline(), job.recording->last_length());
    const char* ext = job.use_png ? "png" : "jpg";
    int i = 0;
    for (; i < n; ++i) {
        if (stop && stop->load() != 0) break;
        if (job.progress) job.progress->report(pipeline::counter_text("处理帧", i + 1, n), i + 1);
        if (port.frame_count() >= frames::MAX_FRAMES) {
            frames::show_frame_limit(ctx);
            if (stop) stop->store(1);
            break;
        }
        const std::string path = recording_frame_file(job.folder, job.start_time, i, ext);
        platform::WandPtr img = platform::new_wand();
        const std::string& blob = frames[static_cast<size_t>(i)];
        // With no path, nothing is read or written, and the prompt names the work folder instead.
        const bool written =
            !path.empty() &&
            MagickReadImageBlob(img.get(), blob.data(), blob.size()) == MagickTrue &&
            image::write_image(img.get(), path);
        if (!written) {
            support::prompt(
                support::file_problem_text("无法保存录制的帧", path.empty() ? "(工作文件夹)" : path,
                                           image::magick_failure_reason(img.get(), true)),
                "错误", support::PromptIcon::Error, ctx.owner);
            // Removes the reserved or partly written file.
            if (!path.empty()) ::unlink(path.c_str());
            if (stop) stop->store(1);
            break;
        }
        std::optional<frames::PreparedFrame> frame =
            frames::prepare_image(ctx, path, delays[static_cast<size_t>(i)] / 100.0);
        // A frame that prepare_image rejects is skipped but still counts toward i.
        if (frame) port.commit(-1, std::move(*frame));
    }
    // Any break leaves i below n, so the frame limit and write failures also report Stopped.
    return i == n ? pipeline::EndState::Finished : pipeline::EndState::Stopped;
}

}  // namespace lumivex::imports
