#include "output/recording.hpp"

#include <algorithm>
#include <cmath>

#include "image/image.hpp"
#include "output/gif_stream.hpp"
#include "output/ordered_parallel.hpp"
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
BuildResult stream_recording(const RecordingGifJob& job) {
    BuildResult result;
    const std::vector<std::string>& frames = *job.frames;
    const int n = static_cast<int>(frames.size());
    GifStream s;
    s.frames = n;
    s.threads = frame_threads();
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
    if (outcome.state == EndState::Finished || outcome.state == EndState::Stopped) {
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

BuildResult recording_gif_build(const RecordingGifJob& job) {
    BuildResult result;
    const std::vector<std::string>& frames = *job.frames;
    const int n = static_cast<int>(frames.size());
    if (n >= 2) return stream_recording(job);
    // One frame: through ImageMagick as it is.
    platform::WandPtr sequence = platform::new_wand();
    for (int k = 1; k <= n && !stopped(job); ++k) {
        report(job, counter_text(kRecordingLoadingLabel, k, n), static_cast<int>((k - 1) * 0.5));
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
        result.state = EndState::Stopped;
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
        report(job, counter_text(kRecordingProcessingLabel, o, n),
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
        result.state = EndState::Stopped;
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
    result.state = EndState::Finished;
    return result;
}

int clamp_fps(const std::string& text, int last) {
    if (text.empty() || !support::is_digits(text) || text.size() > 4) return last;
    const int v = std::stoi(text);
    if (v < 1) return last;
    return v > 30 ? 30 : v;
}

int recording_interval_ms(int fps) {
    return 1000 / (fps > 0 ? fps : 1);
}

int recording_frame_limit(int fps) {
    return fps * 60;
}

long long frame_due_us(int k, int fps) {
    return static_cast<long long>(k) * 1000000LL / (fps > 0 ? fps : 1);
}

bool strip_inside(int client_width) {
    return client_width >= kStripMinWidth;
}

int region_height(int client_width, int client_height) {
    return strip_inside(client_width) ? client_height - kStripHeight : client_height;
}

int typed_size(const std::string& text, int last, int min, int max) {
    if (text.empty() || !support::is_digits(text) || text.size() > 5) return last;
    int v = std::stoi(text);
    if (v < min) v = min;
    if (v > max) v = max;
    return v;
}

int client_min_height(int client_width) {
    return kRegionMinHeight + (strip_inside(client_width) ? kStripHeight : 0);
}

ClientRect keep_on_screen(const ClientRect& c, int screen_width, int screen_height) {
    ClientRect r = c;
    r.x = std::max(0, std::min(r.x, screen_width - r.width));
    r.y = std::min(r.y, screen_height - region_height(r.width, r.height));
    return r;
}

ClientRect arrow_key(const ClientRect& c, int dx, int dy, bool ctrl, int screen_width,
                     int screen_height) {
    ClientRect r = c;
    if (!ctrl) {
        if ((dx < 0 && c.x > 0) || (dx > 0 && c.x + c.width < screen_width)) r.x += dx;
        if ((dy < 0 && c.y > 0) ||
            (dy > 0 && c.y + 1 + region_height(c.width, c.height) <= screen_height))
            r.y += dy;
        return r;
    }
    if ((dx < 0 && c.width > kClientMinWidth) || (dx > 0 && c.x + c.width < screen_width))
        r.width += dx;
    if ((dy < 0 && c.height > client_min_height(c.width)) ||
        (dy > 0 && c.y + region_height(c.width, c.height + 1) <= screen_height))
        r.height += dy;
    return r;
}

DisplayScale measure_display_scale(double device_pixel_ratio) {
    DisplayScale s;
    if (device_pixel_ratio > 0 && std::abs(device_pixel_ratio - 1.0) > 1e-6) {
        s.scaled = true;
        s.x_scale = static_cast<float>(device_pixel_ratio);
        s.y_scale = static_cast<float>(device_pixel_ratio);
    }
    return s;
}

ScreenRect scaled_region(int x, int y, int width, int height, const DisplayScale& scale) {
    if (!scale.scaled) return {x, y, width, height};
    auto side = [](int size, int origin, float f) {
        return static_cast<int>(static_cast<float>(origin > 0 ? size - 1 : size) * f);
    };
    auto start = [](int origin, float f) {
        return static_cast<int>(static_cast<float>(origin > 0 ? origin + 1 : origin) * f);
    };
    return {start(x, scale.x_scale), start(y, scale.y_scale), side(width, x, scale.x_scale),
            side(height, y, scale.y_scale)};
}

int recorded_seconds(int frames, int fps) {
    return recording_interval_ms(fps) * frames / 1000;
}

}  // namespace lumivex::output
