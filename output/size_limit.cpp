/*
 * Fits a GIF under a byte limit by walking the ladder from size_trials, mildest first. Each step
 * becomes a modified job through trial_job and is built by gif_build into a hidden,
 * process-stamped file beside the output. A long trial is first estimated from a sample and
 * skipped when the estimate is far over the limit. The first trial that fits is then refined by
 * retrying the nearest skipped trial and bisecting towards the step before, alternating between
 * two temporary files so the best fit so far is never overwritten. The kept file is renamed onto
 * the output, both temporaries are removed on every exit, and the result lists what was given up.
 */
#include "output/size_limit.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "support/files.hpp"
#include "support/pending_files.hpp"
#include "support/problems.hpp"
#include "support/prompter.hpp"
#include "support/text.hpp"

namespace lumivex::output {

namespace {

// Returns 0 when stat fails.
uint64_t file_size(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Every other frame goes; its delay goes to the frame before it, so the
// animation lasts as long.
std::vector<FrameSnapshot> halved(const std::vector<FrameSnapshot>& frames) {
    std::vector<FrameSnapshot> out;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i % 2 == 0)
            out.push_back(frames[i]);
        else
            out.back().delay = std::min(frames::kMaxFrameDelay, out.back().delay + frames[i].delay);
    }
    return out;
}

// Blocks of neighbouring frames spread over the animation: the sample a
// trial's size is estimated from.
std::vector<FrameSnapshot> sample_of(const std::vector<FrameSnapshot>& frames, size_t blocks,
                                     size_t length) {
    std::vector<FrameSnapshot> out;
    const size_t n = frames.size();
    for (size_t b = 0; b < blocks; ++b) {
        const size_t start = (n - length) * b / std::max<size_t>(1, blocks - 1);
        for (size_t i = start; i < start + length && i < n; ++i) out.push_back(frames[i]);
    }
    return out;
}

}  // namespace

// A trailing K or M in either case multiplies by 1024 or 1048576, so "1.5M" is 1572864. The check
// !(*v > 0) also turns down NaN. Fractions of a byte are truncated, and "0.5" is turned down as
// under 1 byte.
std::optional<uint64_t> parse_size_limit(const std::string& text) {
    if (text.empty()) return std::nullopt;
    double unit = 1;
    std::string number = text;
    const char last = static_cast<char>(std::toupper(static_cast<unsigned char>(text.back())));
    if (last == 'K' || last == 'M') {
        unit = last == 'K' ? 1024.0 : 1024.0 * 1024.0;
        number.pop_back();
    }
    const std::optional<double> v = support::parse_double(number);
    if (!v || !(*v > 0)) return std::nullopt;
    const double bytes = *v * unit;
    if (bytes < 1 || bytes >= 4294967296.0) return std::nullopt;
    return static_cast<uint64_t>(bytes);
}

// Units are binary: 1536 gives "1.5 KB", 307200 gives "300.0", trimmed to "300 KB".
std::string size_text(uint64_t bytes) {
    // One decimal at most: 300 KB, 196.4 KB, 1.5 MB.
    auto shown = [](double v) {
        std::string t = support::format_fixed(v, 1);
        if (t.size() > 2 && t.compare(t.size() - 2, 2, ".0") == 0) t.resize(t.size() - 2);
        return t;
    };
    if (bytes >= 1024 * 1024) return shown(static_cast<double>(bytes) / (1024.0 * 1024.0)) + " MB";
    if (bytes >= 1024) return shown(static_cast<double>(bytes) / 1024.0) + " KB";
    return std::to_string(bytes) + " 字节";
}

// For 256 colours asked, smaller_file off and 100 frames, the ladder is: as set, smaller encoding,
// 128, 64, then 85/70/50% at 64 colours, then one halving and two halvings at 50%, then 35/30/25%
// with two halvings, then 32 colours at 25%. That makes 13 trials.
std::vector<SizeTrial> size_trials(const OutputSettings& s, int frame_count) {
    std::vector<SizeTrial> out;
    out.push_back(SizeTrial{s.smaller_file, 0, 100, 0, "按设置生成"});
    if (!s.smaller_file) out.push_back(SizeTrial{true, 0, 100, 0, "更小文件的编码"});
    // A colour count of 0 is treated as 256, and only the counts below it become steps. At 64 or
    // fewer, colours stays equal to asked and the later trials keep 0.
    const int asked = s.color_count > 0 ? s.color_count : 256;
    int colours = asked;
    for (int c : {128, 64}) {
        if (c >= asked) continue;
        colours = c;
        out.push_back(SizeTrial{true, c, 100, 0, "颜色减到 " + std::to_string(c) + " 色"});
    }
    for (int p : {85, 70, 50}) {
        out.push_back(SizeTrial{true, colours < asked ? colours : 0, p, 0,
                                "尺寸缩小到 " + std::to_string(p) + "%"});
    }
    const int last_colours = colours < asked ? colours : 0;
    int halvings = 0;
    // A halving needs at least 4 frames before it, so 5 frames allow one halving (5 then 3). Under
    // 4 frames there are none, and later trials keep 0 halvings.
    for (int n = frame_count; n >= 4 && halvings < 2; n = (n + 1) / 2) {
        ++halvings;
        out.push_back(SizeTrial{true, last_colours, 50, halvings,
                                "帧数减半" + std::string(halvings > 1 ? "两次" : "")});
    }
    for (int p : {35, 30, 25})
        out.push_back(
            SizeTrial{true, last_colours, p, halvings, "尺寸缩小到 " + std::to_string(p) + "%"});
    if (asked > 32) out.push_back(SizeTrial{true, 32, 25, halvings, "颜色减到 32 色"});
    return out;
}

// Settings only get milder-or-smaller: smaller_file is only switched on and the colour count only
// lowered.
GifJob trial_job(const GifJob& job, const SizeTrial& t) {
    GifJob j = job;
    OutputSettings& s = j.settings;
    s.smaller_file = s.smaller_file || t.smaller_file;
    if (t.color_count > 0 && (s.color_count == 0 || s.color_count > t.color_count))
        s.color_count = t.color_count;
    if (t.scale_percent < 100) {
        // Width and height are at least 16 after scaling: 640 at 50% is 320.
        auto scaled = [&](int v) { return std::max(1, v * t.scale_percent / 100); };
        s.width = std::max(16, scaled(s.width));
        s.height = std::max(16, scaled(s.height));
        if (s.crop.set()) {
            // The same part of the smaller picture.
            s.crop = Crop{scaled(s.crop.x), scaled(s.crop.y), scaled(s.crop.width),
                          scaled(s.crop.height)};
            // After scaling, the crop is clipped so it stays inside the scaled width and height.
            s.crop.width = std::min(s.crop.width, s.width - s.crop.x);
            s.crop.height = std::min(s.crop.height, s.height - s.crop.y);
        }
    }
    for (int k = 0; k < t.frame_halvings; ++k) j.frames = halved(j.frames);
    return j;
}

SizedResult gif_build_under(const GifJob& job, uint64_t limit) {
    SizedResult out;
    const std::string folder = support::parent_of(job.output_path);
    // The hidden name sits in the output's own folder, so the final rename stays within one file
    // system.
    const std::string stem =
        support::join_path(folder, "." + std::string(support::file_name_of(job.output_path)) +
                                       ".fit-" + std::to_string(::getpid()));
    // The trial being built, and a milder one tried again after a fit.
    const std::string trial_path = stem + ".gif";
    const std::string milder_path = stem + "-milder.gif";
    // Both names are registered here and released by cleanup on every return path.
    for (const std::string& p : {trial_path, milder_path}) support::remember_pending_file(p);
    auto cleanup = [&] {
        for (const std::string& p : {trial_path, milder_path}) {
            ::unlink(p.c_str());
            support::forget_pending_file(p);
        }
    };
    // With no stop flag the build is never treated as stopped.
    auto stopped = [&] { return job.stop && job.stop->load() != 0; };
    // Builds one trial whole into `path` (`built`, when given, is the
    // trial's job already); nullopt when the build did not finish.
    auto build = [&](const SizeTrial& t, const std::string& path,
                     GifJob* built) -> std::optional<uint64_t> {
        // An empty frame list marks a job not yet prepared: try_instead passes a fresh GifJob that
        // gets built from t here, while the main loop passes the trial it has already prepared.
        if (built->frames.empty()) *built = trial_job(job, t);
        built->output_path = path;
        const pipeline::BuildResult r = gif_build(*built);
        // An unfinished build (stopped or failed) leaves its result in out for the caller to
        // return.
        if (r.state != pipeline::EndState::Finished) {
            out.result = r;
            return std::nullopt;
        }
        return file_size(path);
    };
    const std::vector<SizeTrial> trials =
        size_trials(job.settings, static_cast<int>(job.frames.size()));
    // Overwritten at each skip, so it holds the latest skipped index.
    std::optional<size_t> skipped;  // the last trial the sample put out of reach
    for (size_t k = 0; k < trials.size(); ++k) {
        if (stopped()) {
            cleanup();
            out.result.state = pipeline::EndState::Stopped;
            return out;
        }
        const SizeTrial& t = trials[k];
        if (job.progress)
            job.progress->report("尝试 " + std::to_string(k + 1) + "/" +
                                     std::to_string(trials.size()) + "：" + t.label,
                                 0);
        // A long animation is first estimated from a sample: a trial the
        // sample says is far too big is not built whole.
        GifJob trial = trial_job(job, t);
        const size_t n = trial.frames.size();
        // The last trial is never sampled, so the ladder always ends with a whole build.
        if (n > 48 && k + 1 < trials.size()) {
            GifJob sample = trial;
            sample.frames = sample_of(trial.frames, 6, 4);
            sample.output_path = trial_path;
            sample.progress = nullptr;
            const pipeline::BuildResult r = gif_build(sample);
            if (r.state != pipeline::EndState::Finished) {
                cleanup();
                out.result = r;
                return out;
            }
            // Example: 24 sampled frames make 200 KB and the trial has 120 frames, so the estimate
            // is 1000 KB. Against a 600 KB limit that is over 900 KB, so the trial is skipped.
            const double estimate = static_cast<double>(file_size(trial_path)) *
                                    static_cast<double>(n) /
                                    static_cast<double>(sample.frames.size());
            if (estimate > 1.5 * static_cast<double>(limit)) {
                skipped = k;
                continue;
            }
        }
        const std::optional<uint64_t> size = build(t, trial_path, &trial);
        if (!size) {
            cleanup();
            return out;
        }
        // Too big: the next, harsher trial is tried.
        if (*size > limit) continue;
        std::string kept = trial_path;
        uint64_t kept_size = *size;
        SizeTrial chosen = t;
        size_t at = k;  // the step of the ladder that fits
        // Builds `candidate` into the file not kept; when it fits, it is the
        // one kept. Nothing when the build did not finish.
        auto try_instead = [&](const SizeTrial& candidate) -> std::optional<bool> {
            // The candidate always goes to the file not kept, so a candidate that fails leaves the
            // previous fit intact.
            const std::string& other = kept == trial_path ? milder_path : trial_path;
            GifJob tried;
            const std::optional<uint64_t> m = build(candidate, other, &tried);
            if (!m) return std::nullopt;
            if (*m > limit) return false;
            kept = other;
            kept_size = *m;
            chosen = candidate;
            // trial follows the kept build, so the change summary below describes the file
            // actually kept.
            trial = std::move(tried);
            return true;
        };
        // The sample counts each block's first frame whole, so it may have
        // ruled out a milder trial that fits: the nearest one is built too.
        if (skipped && *skipped < k && !stopped()) {
            const std::optional<bool> fits = try_instead(trials[*skipped]);
            if (!fits) {
                cleanup();
                return out;
            }
            // When the milder skipped trial fits, refinement starts from its step instead.
            if (*fits) at = *skipped;
        }
        // The ladder's steps are coarse: between the milder trial before
        // the one that fits and it, a size or a colour count in between is
        // tried, twice halving the gap.
        if (at > 0) {
            const SizeTrial& failed = trials[at - 1];
            const int asked = job.settings.color_count > 0 ? job.settings.color_count : 256;
            auto colours_of = [&](const SizeTrial& x) {
                return x.color_count > 0 ? x.color_count : asked;
            };
            const bool same_else = failed.smaller_file == chosen.smaller_file &&
                                   failed.frame_halvings == chosen.frame_halvings;
            const bool by_scale = same_else && colours_of(failed) == colours_of(chosen) &&
                                  failed.scale_percent > chosen.scale_percent;
            const bool by_colours = same_else && failed.scale_percent == chosen.scale_percent &&
                                    colours_of(failed) > colours_of(chosen);
            int bad = by_scale ? failed.scale_percent : colours_of(failed);
            for (int round = 0; round < 2 && (by_scale || by_colours) && !stopped(); ++round) {
                const int good = by_scale ? chosen.scale_percent : colours_of(chosen);
                const int mid = (bad + good) / 2;
                // Gaps under 4 points of scale or 8 colours are not split.
                if (bad - good < (by_scale ? 4 : 8)) break;
                SizeTrial between = chosen;
                if (by_scale) {
                    between.scale_percent = mid;
                    between.label = "细调：尺寸缩小到 " + std::to_string(mid) + "%";
                } else {
                    between.color_count = mid;
                    between.label = "细调：颜色减到 " + std::to_string(mid) + " 色";
                }
                if (job.progress) job.progress->report(between.label, 0);
                const std::optional<bool> fits = try_instead(between);
                if (!fits) {
                    cleanup();
                    return out;
                }
                if (!*fits) bad = mid;
            }
        }
        if (::rename(kept.c_str(), job.output_path.c_str()) != 0) {
            // errno is saved before cleanup, whose unlink calls can change it.
            const int err = errno;
            cleanup();
            out.result.state = pipeline::EndState::Failed;
            out.result.message = support::file_problem_text("gif动态图保存失败", job.output_path,
                                                            support::errno_reason(err, true));
            support::prompt(out.result.message, "错误", support::PromptIcon::Error, job.owner);
            return out;
        }
        // The kept name no longer exists after the rename, so only the other temporary is actually
        // removed.
        cleanup();
        out.size = kept_size;
        // What was given up, step by step.
        std::vector<std::string> changes;
        // Each change is found by comparing the kept trial's settings and frame count with the job
        // as asked.
        if (trial.settings.smaller_file && !job.settings.smaller_file)
            changes.push_back("改用更小文件的编码");
        if (trial.settings.color_count != job.settings.color_count)
            changes.push_back("颜色减到 " + std::to_string(trial.settings.color_count) + " 色");
        if (chosen.scale_percent < 100)
            changes.push_back("尺寸缩小到 " + std::to_string(trial.settings.output_width()) + "x" +
                              std::to_string(trial.settings.output_height()));
        if (chosen.frame_halvings > 0)
            changes.push_back("帧数从 " + std::to_string(job.frames.size()) + " 减到 " +
                              std::to_string(trial.frames.size()) + "（延迟并入前一帧）");
        for (size_t i = 0; i < changes.size(); ++i) out.changes += (i ? "，" : "") + changes[i];
        out.result.state = pipeline::EndState::Finished;
        return out;
    }
    // Reached only when every trial, the last included, was over the limit.
    cleanup();
    out.result.state = pipeline::EndState::Failed;
    out.result.message =
        support::file_problem_text("gif动态图保存失败", job.output_path,
                                   "即使减少颜色、缩小尺寸和减少帧数，文件也大于上限 " +
                                       size_text(limit) + "。请提高上限，或减少图片后重试。");
    support::prompt(out.result.message, "错误", support::PromptIcon::Error, job.owner);
    return out;
}

}  // namespace lumivex::output
