/*
 * Builds cross-fade frames in three phases: planning, making and committing. Planning reads the
 * list's selection and checks the frame limit. Making reads images through MagickWand, writes the
 * fade frames to work files and builds their thumbnails. It can run away from the list and can be
 * stopped. Committing adds the thumbnails to the list and inserts each run after its selected
 * frame. insert_transitions runs all three in turn. Any failure while making removes every file
 * already written.
 */
#include "frames/transitions.hpp"

#include <cstdio>
#include <vector>

#include "image/image.hpp"
#include "platform/startup.hpp"

namespace lumivex::frames {

float transition_delay(int n) {
    static const float table[10] = {0.1f,  0.1f,  0.09f, 0.08f, 0.07f,
                                    0.07f, 0.06f, 0.06f, 0.05f, 0.04f};
    // n is clamped to 1..9, so table[0] is never read. More frames get shorter delays: n=1 gives
    // 0.1 and n=9 gives 0.04.
    return table[n < 1 ? 1 : n > 9 ? 9 : n];
}

double transition_opacity(int i, int n) {
    // The opacities are evenly spaced and strictly between 0 and 1; n=3 gives 0.75, 0.5 and 0.25
    // for i = 1..3.
    return 1.0 - static_cast<double>(i) / static_cast<double>(n + 1);
}

namespace {

using Job = TransitionJob;

void remove_files(const std::vector<Job>& jobs) {
    for (const Job& j : jobs)
        for (const std::string& f : j.files) std::remove(f.c_str());
}

std::string progress_text(int j, int sel) {
    char buf[64];
    // The counter is padded to the width of the total, so j=7 of 120 prints as "  7 / 120".
    const char* format = sel > 99  ? "创建过渡动画: %3d / %d"
                         : sel > 9 ? "创建过渡动画: %2d / %d"
                                   : "创建过渡动画: %d / %d";
    std::snprintf(buf, sizeof buf, format, j, sel);
    return buf;
}

// Writes the n frames of one job; false after the message.
bool generate(const AddContext& ctx, Job& job, int n, const std::string& bg_color) {
    platform::WandPtr a = platform::new_wand();
    platform::WandPtr b = platform::new_wand();
    for (auto [wand, path] : {std::pair{a.get(), &job.a_path}, std::pair{b.get(), &job.b_path}}) {
        // Both pictures are read before anything is written, so a read failure leaves no file from
        // this job.
        if (!image::read_image_into(wand, *path)) {
            support::prompt("读取图片：" + *path + " 出错", "错误", support::PromptIcon::Error,
                            ctx.owner);
            return false;
        }
    }
    // The output takes the size of the first picture. The second is drawn at the origin and cut to
    // that size by the crop.
    const size_t w = MagickGetImageWidth(a.get());
    const size_t h = MagickGetImageHeight(a.get());
    for (int i = 1; i <= n; ++i) {
        platform::WandPtr fade(CloneMagickWand(a.get()));
        platform::WandPtr canvas = image::new_canvas(w, h, bg_color);
        MagickCompositeImage(canvas.get(), b.get(), OverCompositeOp, 0, 0);
        const double alpha = transition_opacity(i, n);
        // When a has an alpha channel, that channel is multiplied, so its transparent parts stay
        // transparent. Otherwise one opacity is set for the whole picture.
        if (MagickGetImageAlphaChannel(fade.get()) == MagickTrue)
            MagickEvaluateImageChannel(fade.get(), AlphaChannel, MultiplyEvaluateOperator, alpha);
        else
            MagickSetImageOpacity(fade.get(), alpha);
        MagickCompositeImage(canvas.get(), fade.get(), OverCompositeOp, 0, 0);
        // The page is reset before and after the crop, so the written frame is w×h at the origin
        // with no offset.
        MagickSetImagePage(canvas.get(), w, h, 0, 0);
        MagickCropImage(canvas.get(), w, h, 0, 0);
        MagickSetImagePage(canvas.get(), w, h, 0, 0);
        const std::string name = platform::make_work_file_name("png");
        if (!image::write_image(canvas.get(), name)) {
            // The partial file is removed here. Files this job wrote earlier stay in job.files for
            // the caller's remove_files.
            std::remove(name.c_str());
            support::prompt("创建过渡动画帧图片时发生错误", "错误", support::PromptIcon::Error,
                            ctx.owner);
            return false;
        }
        job.files.push_back(name);
    }
    return true;
}

}  // namespace

std::optional<TransitionPlan> plan_transitions(const FrameList& list, const AddContext& ctx, int n,
                                               const std::string& bg_color) {
    // An n outside 1..9 returns nothing, with no message.
    if (n < 1 || n > 9) return std::nullopt;
    const int count = list.size();
    TransitionPlan plan;
    plan.n = n;
    plan.bg_color = bg_color;
    plan.text = ctx.text;
    std::vector<const std::string*> paths;
    list.for_each([&](int i, const FrameEntry& e) {
        paths.push_back(&e.item->path);
        if (e.selected) plan.jobs.push_back(Job{i, e.item->path, std::string(), {}});
    });
    const int sel = static_cast<int>(plan.jobs.size());
    // For 10 frames, n=3 and 4 selected, the total is 10 + 12 = 22, checked against MAX_FRAMES.
    if (count + n * sel > MAX_FRAMES) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "已添加图片(%d) + 将要添加的过渡动画图片(%d) = %d 张\n\n不能超过 %d 张图片！",
                      count, n * sel, count + n * sel, MAX_FRAMES);
        support::prompt(text, "提示", support::PromptIcon::Warning, ctx.owner);
        return std::nullopt;
    }
    if (sel == 0) return std::nullopt;
    // Each selected frame fades into its successor, the last one into the first.
    for (Job& j : plan.jobs) j.b_path = *paths[static_cast<size_t>((j.after + 1) % count)];
    return plan;
}

std::optional<TransitionRuns> make_transitions(const AddContext& ctx, TransitionPlan plan,
                                               const std::atomic<int>* stop) {
    std::vector<Job>& jobs = plan.jobs;
    const int sel = static_cast<int>(jobs.size());
    auto stopped = [stop] { return stop && stop->load() != 0; };
    const float delay = transition_delay(plan.n);
    // Last selected frame first, as the command has always counted its progress.
    int done = 0;
    // The progress count runs 1..sel even though the jobs go last to first. The stop flag is
    // checked before each job.
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
        if (ctx.status) ctx.status(progress_text(++done, sel));
        if (stopped() || !generate(ctx, *it, plan.n, plan.bg_color)) {
            // The files of every job are removed, including those that had already finished.
            remove_files(jobs);
            return std::nullopt;
        }
    }

    TransitionRuns out;
    // A second pass makes a marked thumbnail for each written file. Any result code other than 1
    // counts as a failure.
    platform::WandPtr mark = transition_mark();
    for (Job& j : jobs) {
        std::vector<PreparedFrame> run;
        for (const std::string& file : j.files) {
            if (stopped()) {
                remove_files(jobs);
                return std::nullopt;
            }
            image::Thumbnail t = image::make_thumbnail_icon(
                file, image::THUMB_ICON_SIZE, image::THUMB_ICON_SIZE, mark.get(), 1, 0);
            if (t.code != 1) {
                support::prompt("创建过渡动画帧图片时发生错误", "错误", support::PromptIcon::Error,
                                ctx.owner);
                remove_files(jobs);
                return std::nullopt;
            }
            PreparedFrame f;
            f.item = new_frame_item(file, static_cast<double>(delay), plan.text, true);
            f.thumbnail_png = std::move(t.png);
            f.has_thumbnail = true;
            run.push_back(std::move(f));
        }
        // after and runs grow together in ascending job order, one run per selected frame.
        out.after.push_back(j.after);
        out.runs.push_back(std::move(run));
    }
    return out;
}

void commit_transitions(FrameList& list, TransitionRuns runs) {
    std::vector<std::vector<FrameEntry>> entries;
    for (std::vector<PreparedFrame>& run : runs.runs) {
        std::vector<FrameEntry> r;
        for (PreparedFrame& f : run) {
            FrameEntry e;
            e.item = std::move(f.item);
            // Thumbnails are handed to the list only here, in the phase the header puts on the
            // owner's thread.
            e.thumbnail = list.add_thumbnail(std::move(f.thumbnail_png));
            r.push_back(std::move(e));
        }
        entries.push_back(std::move(r));
    }
    list.insert_runs(runs.after, std::move(entries));
}

bool insert_transitions(FrameList& list, const AddContext& ctx, int n,
                        const std::string& bg_color) {
    std::optional<TransitionPlan> plan = plan_transitions(list, ctx, n, bg_color);
    if (!plan) return false;
    // A null stop means the work is never stopped.
    std::optional<TransitionRuns> runs = make_transitions(ctx, std::move(*plan), nullptr);
    if (!runs) return false;
    commit_transitions(list, std::move(*runs));
    return true;
}

}  // namespace lumivex::frames
