#include "output/gif_build.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

#include "image/image.hpp"
#include "output/gif_stream.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "platform/magick_setup.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::output {

frames::FrameItem FrameSnapshot::as_item() const {
    frames::FrameItem item;
    item.path = path;
    item.delay = delay;
    *item.text = text;
    item.is_transition = is_transition;
    return item;
}

std::vector<FrameSnapshot> snapshot_frames(const frames::FrameList& list) {
    std::vector<FrameSnapshot> out;
    out.reserve(static_cast<size_t>(list.size()));
    list.for_each([&](int, const frames::FrameEntry& e) {
        out.push_back({e.item->path, e.item->delay, *e.item->text, e.item->is_transition});
    });
    return out;
}

std::string default_output_name(int mode, const frames::FrameList& list) {
    if (mode == 1) {
        std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y_%m_%d_%H%M%S", &local);
        return buf;
    }
    const frames::FrameEntry* first = list.entry(0);
    if (mode == 2 && first) {
        std::string name(support::file_name_of(first->item->path));
        size_t dot = name.rfind('.');
        if (dot != std::string::npos) name.resize(dot);
        return name;
    }
    return std::string();
}

std::string with_extension(const std::string& path, const std::string& ext) {
    return support::ends_with_nocase(path, ext) ? path : path + ext;
}

bool write_images_atomically(MagickWand* wand, const std::string& format, const std::string& path,
                             std::string* reason) {
    return support::write_atomically(
        path,
        [&](support::AtomicFile& file, std::string* why) {
            // The format prefix decides the coder; the temporary name has no
            // extension.
            const std::string target = format + ":" + support::native_to_utf8(file.path());
            errno = 0;
            if (MagickWriteImages(wand, target.c_str(), MagickTrue) != MagickTrue) {
                *why = image::magick_failure_reason(wand, true);
                return false;
            }
            if (support::file_size(file.path()) <= 0) {
                *why = "写入的文件是空的。请检查磁盘空间后重试。";
                return false;
            }
            return true;
        },
        reason);
}

void reduce_gif_colours(MagickWand* img, int color_count) {
    MagickSetImageFormat(img, "GIF");
    if (color_count >= 1) {
        MagickQuantizeImage(img, static_cast<size_t>(color_count), MagickGetImageColorspace(img), 0,
                            MagickFalse, MagickFalse);
        return;
    }
    // Once through the GIF encoder, whose own reduction gives at most 256 colours.
    size_t length = 0;
    platform::MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(img, &length));
    if (!blob || length == 0) return;
    ClearMagickWand(img);
    MagickReadImageBlob(img, blob.get(), length);
}

namespace {

void fail_with(pipeline::BuildResult* result, const std::string& message, const GifJob& job) {
    result->state = pipeline::EndState::Failed;
    result->message = message;
    support::prompt(message, "错误", support::PromptIcon::Error, job.owner);
}

// Composed, optimised, encoded and written one frame at a time.
pipeline::BuildResult stream_build(const GifJob& job, int threads) {
    static const image::IconOverlay kNoIcon;
    static const image::FontTable kNoFonts;
    pipeline::BuildResult result;
    const int n = static_cast<int>(job.frames.size());
    const image::FontTable& fonts = job.fonts ? *job.fonts : kNoFonts;
    std::vector<image::IconOverlay> icons = icon_copies(job.icon ? *job.icon : kNoIcon, threads);
    // De-ghosting clears the picture before every frame (Background
    // disposal), so each frame must be whole: cut to its changed rectangle it
    // would show only that patch.
    const bool deghost = job.settings.bg_fill == 3;
    GifStream s;
    s.frames = n;
    s.threads = threads;
    s.make = [&](int i, int t, std::string* error) {
        const ComposeContext ctx{job.settings, fonts, icons[static_cast<size_t>(t)], job.owner};
        frames::FrameItem item = job.frames[static_cast<size_t>(i)].as_item();
        WandPtr frame = compose_frame(item, ComposeMode::Gif, false, ctx, error);
        // Every frame on the same canvas: a picture of the output size keeps
        // the page it was read with, a centred one has none, and frames that
        // differ there are still one animation.
        if (frame)
            MagickSetImagePage(frame.get(), MagickGetImageWidth(frame.get()),
                               MagickGetImageHeight(frame.get()), 0, 0);
        return frame;
    };
    // One frame has nothing to be optimised against.
    s.optimise = !deghost && n >= 2;
    s.transparent_unchanged = s.optimise && job.settings.smaller_file;
    // Each layer keeps the disposal its rectangle was chosen for: a layer cut
    // for "restore the frame before" shows the wrong picture when drawn over.
    // De-ghosting clears every frame but the last.
    s.disposal = [&](int i, Disposal chosen) {
        if (deghost && i < n - 1) return Disposal::Background;
        return chosen;
    };
    s.ticks = [&](int i) {
        return static_cast<int>(gif_ticks(job.frames[static_cast<size_t>(i)].delay));
    };
    s.posterize_levels = job.settings.posterize_levels;
    s.color_count = job.settings.color_count;
    s.loop_count = job.settings.loop_count;
    s.progress = job.progress;
    s.stop = job.stop;

    if (job.leave_out_unreadable)
        s.leave_out = [&](int i) {
            return job.leave_out_unreadable(job.frames[static_cast<size_t>(i)].path);
        };
    const StreamOutcome outcome = write_gif_stream(s, job.output_path, job.owner);
    if (outcome.state == pipeline::EndState::Finished ||
        outcome.state == pipeline::EndState::Stopped) {
        result.state = outcome.state;
        return result;
    }
    if (outcome.nothing_left) {
        result.message = kNothingToBuildText;
        support::prompt(result.message, "提示", support::PromptIcon::Warning, job.owner);
        return result;
    }
    // A picture that cannot be read fails the build: a GIF without it is no
    // result, and nothing is written.
    fail_with(&result,
              outcome.write_failed
                  ? support::file_problem_text("gif动态图保存失败", job.output_path, outcome.error)
                  : outcome.error,
              job);
    return result;
}

}  // namespace

pipeline::BuildResult gif_build(const GifJob& job) {
    // The frames are composed and reduced on our own threads, one frame each.
    const platform::OwnThreadsOnly own_threads;
    pipeline::BuildResult result;
    const int n = static_cast<int>(job.frames.size());
    if (n == 0) {
        result.message = kNothingToBuildText;
        support::prompt(result.message, "提示", support::PromptIcon::Warning, job.owner);
        return result;
    }
    return stream_build(job, pipeline::frame_threads());
}

}  // namespace lumivex::output
