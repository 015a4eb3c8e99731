#include "output/gif_build.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "image/image.hpp"
#include "output/ordered_parallel.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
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
            if (MagickWriteImages(wand, target.c_str(), MagickTrue) != MagickTrue) {
                *why = image::magick_exception(wand);
                if (why->empty()) *why = "MagickWriteImages()";
                return false;
            }
            if (support::file_size(file.path()) <= 0) {
                *why = "写入的文件为空";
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

// ImageMagick's layer optimisation is one long call that asks its progress
// monitor only in its last step (cropping the layers), after most of the time
// has gone into comparing frames. It runs on a thread of its own, so a stop
// ends the build at once; the abandoned run is cut short at its first crop and
// cleans up after itself. Counted, so ImageMagick is not shut down under it.
std::atomic<int> g_optimisations_running{0};

struct LayerOptimisation {
    platform::WandPtr sequence;
    platform::WandPtr optimised;  // null when it failed or was abandoned
    std::atomic<bool> abandoned{false};
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

MagickBooleanType keep_optimising(const char*, const MagickOffsetType, const MagickSizeType,
                                  void* run) {
    return static_cast<const LayerOptimisation*>(run)->abandoned.load() ? MagickFalse : MagickTrue;
}

// The monitor belongs to each image, and the optimised layers inherit it.
void set_monitors(MagickWand* wand, MagickProgressMonitor monitor, void* data) {
    const size_t count = MagickGetNumberImages(wand);
    for (size_t i = 0; i < count; ++i) {
        MagickSetIteratorIndex(wand, static_cast<ssize_t>(i));
        MagickSetImageProgressMonitor(wand, monitor, data);
    }
    MagickSetLastIterator(wand);
}

void optimise(std::shared_ptr<LayerOptimisation> run) {
    set_monitors(run->sequence.get(), keep_optimising, run.get());
    platform::WandPtr optimised(MagickOptimizeImageLayers(run->sequence.get()));
    // What is kept of this run must never call back into it.
    set_monitors(run->sequence.get(), nullptr, nullptr);
    if (optimised) set_monitors(optimised.get(), nullptr, nullptr);
    {
        std::lock_guard<std::mutex> lock(run->mutex);
        run->optimised = std::move(optimised);
        run->done = true;
    }
    run->finished.notify_all();
    // An abandoned run's frames are freed here, before the count says it ended.
    run.reset();
    g_optimisations_running.fetch_sub(1);
}

// The frames layer-optimised, or as they were when the optimisation fails;
// null when the build was stopped meanwhile.
platform::WandPtr optimise_layers(platform::WandPtr sequence, const GifJob& job) {
    auto run = std::make_shared<LayerOptimisation>();
    run->sequence = std::move(sequence);
    g_optimisations_running.fetch_add(1);
    std::thread helper;
    try {
        helper = std::thread(optimise, run);
    } catch (const std::system_error&) {
        optimise(run);  // no thread to spare: the stop waits for the end
    }
    std::unique_lock<std::mutex> lock(run->mutex);
    // Polled: the stop button sets its flag without a notification.
    while (!run->done && !stopped(job)) run->finished.wait_for(lock, std::chrono::milliseconds(20));
    if (!run->done) {
        run->abandoned.store(true);
        lock.unlock();
        helper.detach();
        return nullptr;
    }
    platform::WandPtr out = run->optimised ? std::move(run->optimised) : std::move(run->sequence);
    lock.unlock();
    if (helper.joinable()) helper.join();
    return out;
}

void report(const GifJob& job, const Report& r) {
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
    const int loaded = run_in_order(
        n, threads,
        [&](int i, int t) {
            const ComposeContext ctx{job.settings, fonts, icons[static_cast<size_t>(t)], job.owner};
            frames::FrameItem item = job.frames[static_cast<size_t>(i)].as_item();
            slots[static_cast<size_t>(i)] = compose_frame(item, ComposeMode::Gif, false, ctx,
                                                          &read_errors[static_cast<size_t>(i)]);
            return static_cast<bool>(slots[static_cast<size_t>(i)]);
        },
        [&](int i) {
            report(job, loading_report(i + 1, n));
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

// Every layer posterized and colour-reduced on several threads, then delays,
// disposal and loop set in order into the output sequence. A failed posterize
// is told once and stops the build after that frame, which is still added.
platform::WandPtr process_layers(const GifJob& job, platform::WandPtr sequence, int threads,
                                 bool deghost) {
    const int n = static_cast<int>(job.frames.size());
    const std::string argument = "o8x8," + std::to_string(job.settings.posterize_levels);
    platform::WandPtr out = platform::new_wand();
    std::string posterize_error;
    std::mutex error_mutex;
    auto posterize = [&](MagickWand* img) {
        if (job.settings.posterize_levels >= 1 &&
            MagickOrderedPosterizeImage(img, argument.c_str()) != MagickTrue) {
            std::lock_guard<std::mutex> lock(error_mutex);
            if (posterize_error.empty()) posterize_error = image::magick_exception(img);
        }
    };
    if (n == 1) {
        // One frame: no delay, disposal or loop.
        posterize(sequence.get());
        if (job.settings.color_count >= 1)
            reduce_gif_colours(sequence.get(), job.settings.color_count);
        MagickAddImage(out.get(), sequence.get());
    } else {
        const int layers = std::min(n, static_cast<int>(MagickGetNumberImages(sequence.get())));
        std::vector<platform::WandPtr> slots(static_cast<size_t>(layers));
        for (int i = 0; i < layers; ++i) {
            MagickSetIteratorIndex(sequence.get(), i);
            slots[static_cast<size_t>(i)].reset(MagickGetImage(sequence.get()));
        }
        sequence.reset();
        run_in_order(
            layers, threads,
            [&](int i, int) {
                MagickWand* img = slots[static_cast<size_t>(i)].get();
                posterize(img);
                reduce_gif_colours(img, job.settings.color_count);
                return true;
            },
            [&](int i) {
                const int o = i + 1;
                report(job, processing_report(o, n));
                platform::WandPtr img = std::move(slots[static_cast<size_t>(i)]);
                if (o >= 2)
                    MagickSetImageDispose(out.get(), deghost ? BackgroundDispose : NoneDispose);
                MagickSetImageDelay(
                    img.get(),
                    static_cast<size_t>(gif_ticks(job.frames[static_cast<size_t>(i)].delay)));
                MagickAddImage(out.get(), img.get());
                if (o == 1)
                    MagickSetImageProperty(out.get(), "loop",
                                           std::to_string(job.settings.loop_count).c_str());
                std::lock_guard<std::mutex> lock(error_mutex);
                return posterize_error.empty();
            },
            [&] { return !stopped(job); });
    }
    if (!posterize_error.empty()) {
        support::prompt("错误：" + posterize_error + "\n\n请进入官网联系我们的客服。", "错误",
                        support::PromptIcon::Error, job.owner);
        if (job.stop) job.stop->store(1);
    }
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

BuildResult gif_build(const GifJob& job) {
    BuildResult result;
    const int n = static_cast<int>(job.frames.size());
    if (n == 0) {
        result.message = "没有可以生成gif动态图的图片。";
        support::prompt(result.message, "提示", support::PromptIcon::Warning, job.owner);
        return result;
    }
    const int threads = frame_threads();

    std::string read_error;
    platform::WandPtr sequence = load_frames(job, threads, &read_error);
    if (!read_error.empty()) {
        // A picture that cannot be read fails the build: a GIF without it is
        // no result, and nothing is written.
        result.state = EndState::Failed;
        result.message = read_error;
        support::prompt(result.message, "错误", support::PromptIcon::Error, job.owner);
        return result;
    }

    // De-ghosting clears the picture before every frame (Background disposal),
    // so each frame must be whole: cut to its changed rectangle it would show
    // only that patch.
    const bool deghost = job.settings.bg_fill == 3;
    if (!stopped(job) && n >= 2 && !deghost) {
        if (n >= 21 && job.progress) job.progress->report(kOptimisingText, -1);
        sequence = optimise_layers(std::move(sequence), job);
    }
    if (stopped(job) || !sequence) {
        result.state = EndState::Stopped;
        return result;
    }

    platform::WandPtr out = process_layers(job, std::move(sequence), threads, deghost);
    if (stopped(job)) {
        result.state = EndState::Stopped;
        return result;
    }

    if (job.progress) {
        job.progress->report(kWritingText, -1);
        job.progress->stop_enabled(false);
    }
    std::string reason;
    if (!write_images_atomically(out.get(), "gif", job.output_path, &reason)) {
        result.state = EndState::Failed;
        result.message = "gif动态图保存失败：" + job.output_path + "\n\n" + reason;
        support::prompt(result.message, "错误", support::PromptIcon::Error, job.owner);
        return result;
    }
    // The stop button is disabled while writing: a written file is finished.
    result.state = EndState::Finished;
    return result;
}

bool layer_optimisation_running() {
    return g_optimisations_running.load() != 0;
}

void wait_for_layer_optimisations() {
    while (layer_optimisation_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace lumivex::output
