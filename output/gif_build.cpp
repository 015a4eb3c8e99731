#include "output/gif_build.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

#include "image/image.hpp"
#include "output/gif_stream.hpp"
#include "pipeline/ordered_parallel.hpp"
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

namespace {

bool stopped(const GifJob& job) {
    return job.stop && job.stop->load() != 0;
}

void report(const GifJob& job, const pipeline::Report& r) {
    if (job.progress) job.progress->report(r.text, r.position);
}

}  // namespace

namespace {

// Loading: frames are composed on several threads and added in order. Null
// when stopped, or when a picture could not be read (`read_error` says which:
// the earliest such frame).
platform::WandPtr load_frames(const GifJob& job, int threads, std::string* read_error) {
    static const image::IconOverlay kNoIcon;
    static const image::FontTable kNoFonts;
    const int n = static_cast<int>(job.frames.size());
    const image::FontTable& fonts = job.fonts ? *job.fonts : kNoFonts;
    std::vector<image::IconOverlay> icons = icon_copies(job.icon ? *job.icon : kNoIcon, threads);
    std::vector<platform::WandPtr> slots(static_cast<size_t>(n));
    // Each thread keeps the read error of its frame; the build shows one.
    std::vector<std::string> read_errors(static_cast<size_t>(n));
    const int loaded = pipeline::run_in_order(
        n, threads,
        [&](int i, int t) {
            const ComposeContext ctx{job.settings, fonts, icons[static_cast<size_t>(t)], job.owner};
            frames::FrameItem item = job.frames[static_cast<size_t>(i)].as_item();
            slots[static_cast<size_t>(i)] = compose_frame(item, ComposeMode::Gif, false, ctx,
                                                          &read_errors[static_cast<size_t>(i)]);
            return static_cast<bool>(slots[static_cast<size_t>(i)]);
        },
        [&](int i) {
            report(job, pipeline::loading_report(i + 1, n));
            return true;
        },
        [&] { return !stopped(job); });
    const bool any_error = std::any_of(read_errors.begin(), read_errors.end(),
                                       [](const std::string& e) { return !e.empty(); });
    if (loaded < n && any_error) {
        // Name the earliest unreadable frame. A failure stops the threads from
        // taking more frames, so a frame before it may not have been tried:
        // it is tried here.
        for (int i = loaded; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            if (read_errors[k].empty() && !slots[k]) {
                const ComposeContext ctx{job.settings, fonts, icons[0], job.owner};
                frames::FrameItem item = job.frames[k].as_item();
                slots[k] = compose_frame(item, ComposeMode::Gif, false, ctx, &read_errors[k]);
            }
            if (!read_errors[k].empty()) {
                *read_error = read_errors[k];
                return nullptr;
            }
        }
    }
    platform::WandPtr sequence = platform::new_wand();
    for (int i = 0; i < loaded; ++i) {
        // Freed as soon as copied: the build holds each picture once.
        MagickAddImage(sequence.get(), slots[static_cast<size_t>(i)].get());
        slots[static_cast<size_t>(i)].reset();
    }
    return sequence;
}

// One frame: posterized and colour-reduced, without delay, disposal or loop. A
// failed posterize is told and stops the build.
platform::WandPtr process_one_frame(const GifJob& job, platform::WandPtr frame) {
    const std::string argument = "o8x8," + std::to_string(job.settings.posterize_levels);
    if (job.settings.posterize_levels >= 1 &&
        MagickOrderedPosterizeImage(frame.get(), argument.c_str()) != MagickTrue) {
        support::prompt("图片色调分离（颜色均匀度）失败：" +
                            image::magick_failure_reason(frame.get(), false) +
                            "\n\n请换一个颜色均匀度后重试；仍不行时请进入官网联系我们的客服。",
                        "错误", support::PromptIcon::Error, job.owner);
        if (job.stop) job.stop->store(1);
    }
    if (job.settings.color_count >= 1) reduce_gif_colours(frame.get(), job.settings.color_count);
    platform::WandPtr out = platform::new_wand();
    MagickAddImage(out.get(), frame.get());
    MagickSetFormat(out.get(), "gif");
    return out;
}

}  // namespace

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

// Two frames or more: composed, optimised, encoded and written one at a time.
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
    s.optimise = !deghost;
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

    const StreamOutcome outcome = write_gif_stream(s, job.output_path, job.owner);
    if (outcome.state == pipeline::EndState::Finished ||
        outcome.state == pipeline::EndState::Stopped) {
        result.state = outcome.state;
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
    pipeline::BuildResult result;
    const int n = static_cast<int>(job.frames.size());
    if (n == 0) {
        result.message = "没有可以生成gif动态图的图片。";
        support::prompt(result.message, "提示", support::PromptIcon::Warning, job.owner);
        return result;
    }
    const int threads = pipeline::frame_threads();
    if (n >= 2) return stream_build(job, threads);

    // One frame: not optimised, written by ImageMagick as it is.
    std::string read_error;
    platform::WandPtr sequence = load_frames(job, threads, &read_error);
    if (!read_error.empty()) {
        fail_with(&result, read_error, job);
        return result;
    }
    if (stopped(job) || !sequence) {
        result.state = pipeline::EndState::Stopped;
        return result;
    }
    platform::WandPtr out = process_one_frame(job, std::move(sequence));
    if (stopped(job)) {
        result.state = pipeline::EndState::Stopped;
        return result;
    }
    if (job.progress) {
        job.progress->report(kWritingText, -1);
        job.progress->stop_enabled(false);
    }
    std::string reason;
    if (!write_images_atomically(out.get(), "gif", job.output_path, &reason)) {
        fail_with(&result, support::file_problem_text("gif动态图保存失败", job.output_path, reason),
                  job);
        return result;
    }
    result.state = pipeline::EndState::Finished;
    return result;
}

}  // namespace lumivex::output
