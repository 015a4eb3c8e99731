// lumivexgif-cli record: the recorder's capture session and save paths
// without the window. The first Ctrl+C ends the recording and saves it, as
// F9 does; a second one abandons the save and removes what is half-written.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_common.hpp"
#include "frames/adding.hpp"
#include "frames/frame_list.hpp"
#include "import/recording_import.hpp"
#include "output/compose.hpp"
#include "output/mp4_encoder.hpp"
#include "output/project.hpp"
#include "output/recording.hpp"
#include "platform/folders.hpp"
#include "platform/message_log.hpp"
#include "platform/settings.hpp"
#include "platform/work_folder.hpp"
#include "recorder/capture_session.hpp"
#include "recorder/portal_capture.hpp"
#include "recorder/x11_capture.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace lumivex::cli {

namespace {

const char* const kRecordUsage =
    "用法: lumivexgif-cli record -o 输出 [--region X,Y,宽,高 | --full] [选项]\n"
    "\n"
    "录制屏幕（X11 桌面，或 Wayland 桌面的屏幕录制门户），用录屏工具的保存方式保存:\n"
    "输出以 .gif 结尾时生成gif动态图，以 .mp4 结尾时生成 mp4 视频，否则是一个文件夹，\n"
    "录制的每一帧保存为其中的一个图片文件，每帧在标准输出写一行: 路径<TAB>延迟（秒）。\n"
    "每一帧的延迟和视频中的时间都来自它被截取的真实时间。\n"
    "\n"
    "选项:\n"
    "  --region X,Y,宽,高  录制的区域（屏幕像素）；超出屏幕（portal "
    "下：所选的显示器）的部分为黑色\n"
    "  --full              录制整个屏幕（默认）\n"
    "  --fps N             每秒帧数 1..30（默认 10）\n"
    "  --seconds S         录制 S 秒后停止（最多 60 秒）；不给出时录到 Ctrl+C 或 60 秒\n"
    "  --pointer on|off    录入鼠标指针（默认 on）\n"
    "  --format jpg|png    帧的格式（默认 jpg）\n"
    "  --quality N         JPG 画质 1..100（默认 90）\n"
    "  --backend x11|portal  画面来源：X11，或桌面门户（ScreenCast）和 PipeWire；\n"
    "                      默认在 Wayland 会话中（设置了 WAYLAND_DISPLAY）用 portal\n"
    "  --quiet             只输出错误\n"
    "\n"
    "第一次 Ctrl+C 结束录制并保存；保存时再按 Ctrl+C 放弃保存，不留下写了一半的文件。\n"
    "\n"
    "退出码: 0 完成，1 失败，2 用法错误，3 已停止。\n";

// Defaults apply when an option is absent. portal starts from portal_preferred() and --backend
// overrides it. An empty region means the whole screen, or the whole portal area.
struct RecordOptions {
    std::string output;
    std::optional<recorder::Rect> region;
    int fps = 10;
    double seconds = 60;
    bool pointer = true;
    bool png = false;
    int quality = 90;
    bool quiet = false;
    bool portal = recorder::portal_preferred();
};

// Accepts an optional leading '-' followed only by digits, at most 9 characters, so atoi never
// sees a value outside int. "640" gives 640 and "-10" gives -10, while "", "-", "+5" and "1.5" are
// refused.
bool parse_int(const std::string& s, int* out) {
    if (s.empty() || s.size() > 9) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    *out = std::atoi(s.c_str());
    return true;
}

// Splits at each comma and needs exactly four integers: "0,0,640,480" gives x 0, y 0, width 640,
// height 480, while "0,0,640" or "0,,640,480" give nullopt. For the last field comma is npos, so
// substr takes the rest of the text.
std::optional<recorder::Rect> parse_region(const std::string& s) {
    std::vector<int> v;
    size_t start = 0;
    for (;;) {
        const size_t comma = s.find(',', start);
        int n = 0;
        if (!parse_int(s.substr(start, comma - start), &n)) return std::nullopt;
        v.push_back(n);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (v.size() != 4) return std::nullopt;
    return recorder::Rect{v[0], v[1], v[2], v[3]};
}

// Same convention as the import parser: a value means exit now with it, and nullopt means o is
// complete. Here every argument other than --help, --quiet and --full is an option that takes the
// next argument as its value.
std::optional<int> parse(const std::vector<std::string>& args, RecordOptions* o) {
    auto bad = [](const std::string& message) { return usage_error("record", message); };
    // Kept only to refuse --full together with --region; a missing region already means the whole
    // screen.
    bool full = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kRecordUsage, stdout);
            return kExitOk;
        }
        if (a == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (a == "--full") {
            full = true;
            continue;
        }
        if (i + 1 >= args.size()) return bad("选项 '" + a + "' 缺少值");
        const std::string& v = args[++i];
        if (a == "-o") {
            o->output = v;
        } else if (a == "--region") {
            o->region = parse_region(v);
            if (!o->region) return bad("--region 的格式是 X,Y,宽,高，例如 0,0,640,480");
            // Negative x and y pass here; whether the region touches the screen is checked once
            // the screen or portal area is known.
            if (o->region->width <= 0 || o->region->height <= 0)
                return bad("--region 的宽和高必须大于 0");
        } else if (a == "--fps") {
            if (!parse_int(v, &o->fps) || o->fps < 1 || o->fps > 30)
                return bad("--fps 必须是 1 到 30 之间的整数");
        } else if (a == "--seconds") {
            char* end = nullptr;
            // strtod must consume the whole text: "2.5" gives 2.5 seconds, while "2s" or "inf" are
            // refused. Anything above 60 is cut to 60.
            o->seconds = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0' || !std::isfinite(o->seconds) || o->seconds <= 0)
                return bad("--seconds 必须是大于 0 的秒数");
            o->seconds = std::min(o->seconds, 60.0);
        } else if (a == "--pointer") {
            if (v != "on" && v != "off") return bad("--pointer 只能是 on 或 off");
            o->pointer = v == "on";
        } else if (a == "--format") {
            if (v != "jpg" && v != "png") return bad("--format 只能是 jpg 或 png");
            o->png = v == "png";
        } else if (a == "--backend") {
            if (v != "x11" && v != "portal") return bad("--backend 只能是 x11 或 portal");
            o->portal = v == "portal";
        } else if (a == "--quality") {
            if (!parse_int(v, &o->quality) || o->quality < 1 || o->quality > 100)
                return bad("--quality 必须是 1 到 100 之间的整数");
        } else {
            return bad("不认识的选项 '" + a + "'");
        }
    }
    if (o->output.empty()) return bad("缺少 -o 输出");
    if (full && o->region) return bad("--region 和 --full 只能给出一个");
    return std::nullopt;
}

// Shifts the region into the area's own coordinates before clipping. For an area at 1920,0, a
// region at 2000,100 becomes 80,100. It counts as on screen when clipping leaves a positive width
// and height.
bool region_on_screen(const recorder::Rect& r, const recorder::Rect& screen) {
    const recorder::Rect in =
        recorder::clip_to_screen(recorder::Rect{r.x - screen.x, r.y - screen.y, r.width, r.height},
                                 screen.width, screen.height);
    return in.width > 0 && in.height > 0;
}

// The frames into a folder, as the recorder puts them into the editor: one
// file each, listed with its delay.
int save_frames(const pipeline::RecordedFrames& rec, const RecordOptions& o,
                const platform::Environment& env) {
    // Relative outputs are resolved against the current folder. Tabs and newlines are refused
    // because each frame is listed as PATH<TAB>DELAY.
    const std::string dir = output::absolute_path(platform::current_folder(), o.output);
    if (dir.find_first_of("\t\n\r") != std::string::npos) {
        std::fprintf(stderr, "错误: 文件夹路径中不能含有制表符或换行符：%s\n", dir.c_str());
        return kExitFailed;
    }
    if (!platform::make_folder(dir)) {
        std::fprintf(stderr, "错误: 无法创建文件夹：%s\n", dir.c_str());
        return kExitFailed;
    }
    platform::MessageLog log;
    log.set_listener([](const std::string& entry, bool) {
        std::fprintf(stderr, "提示: %s\n", one_line(entry).c_str());
    });
    // Built like the imports' context, from a local log that prints each entry to stderr on one
    // line; frame thumbnails are not made.
    frames::AddContext ctx{log, frames::TextDefaults{},
                           platform::site_host(env.settings.service_url), nullptr, nullptr};
    ctx.thumbnails = false;
    frames::FrameList list;
    frames::ListFramePort port(list);
    imports::RecordingImport job;
    job.recording = &rec;
    job.use_png = o.png;
    job.folder = dir;
    // The current wall-clock time in seconds, handed to the import job.
    job.start_time = static_cast<long long>(std::time(nullptr));
    // Progress counts up to the number of recorded frames and stays silent under --quiet.
    StderrProgress progress(static_cast<int>(rec.size()), o.quiet);
    job.progress = &progress;
    // Its own stop: the first Ctrl+C ended the recording.
    std::atomic<int> stop{0};
    const pipeline::EndState end = imports::import_recording(ctx, port, job, &stop);
    progress.finish();
    // The listing is printed even when the import did not finish, so files written before the end
    // are still reported.
    list.for_each([](int, const frames::FrameEntry& e) {
        std::printf("%s\t%s\n", e.item->path.c_str(),
                    support::format_general(e.item->delay).c_str());
    });
    // Only a Finished import gives kExitOk; any other end state gives kExitFailed.
    return end == pipeline::EndState::Finished ? kExitOk : kExitFailed;
}

// gif chooses the GIF builder, otherwise the MP4 encoder. Only on success is the output path
// printed to stdout.
int save_video(const pipeline::RecordedFrames& rec, const RecordOptions& o, bool gif,
               const platform::Environment& env) {
    StderrProgress progress(static_cast<int>(rec.size()), o.quiet);
    // Its own stop: the first Ctrl+C ended the recording; a second one ends
    // the program without a half-written file.
    std::atomic<int> stop{0};
    pipeline::BuildResult result;
    if (gif) {
        output::RecordingGifJob job;
        job.recording = &rec;
        // The save dialog's first choices: endless, 256 colours, no uniformity.
        job.loop_count = 0;
        job.color_count = output::color_count_for_index(3);
        job.output_path = o.output;
        job.progress = &progress;
        job.stop = &stop;
        result = output::recording_gif_build(job);
    } else {
        output::Mp4RecordingJob job;
        job.recording = &rec;
        job.output_path = o.output;
        // Quality and H.264 profile come from the settings loaded at startup; there are no
        // command-line options for them.
        job.quality = env.settings.mp4_save_quality;
        job.profile = env.settings.h264_profile;
        job.progress = &progress;
        job.stop = &stop;
        result = output::mp4_encode_recording(job);
    }
    progress.finish();
    // Any end other than Finished, including a stop, gives kExitFailed and prints no path.
    if (result.state != pipeline::EndState::Finished) return kExitFailed;
    std::printf("%s\n", o.output.c_str());
    return kExitOk;
}

}  // namespace

int cmd_record(const std::vector<std::string>& args, bool restarted) {
    RecordOptions o;
    if (auto rc = parse(args, &o)) return *rc;
    // Suffixes are compared without regard to case, so "Out.GIF" makes a GIF; any other name is
    // taken as a folder of frames.
    const bool gif = support::ends_with_nocase(o.output, ".gif");
    const bool mp4 = support::ends_with_nocase(o.output, ".mp4");

    // The screen first: without one there is nothing to set up. The portal
    // asks the user, so it is asked once the rest is ready.
    int screen_w = 0, screen_h = 0;
    // With X11 the display is probed before startup, so a missing display, an unreachable display
    // or a region off the screen fails early. Under the portal, screen_w and screen_h stay 0 and
    // the area comes from the portal below.
    if (!o.portal) {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) {
            std::fprintf(stderr,
                         "错误: 没有可以录制的屏幕：DISPLAY 没有设置。\n"
                         "录制屏幕需要 X11 桌面，或者 Wayland 桌面的屏幕录制门户（--backend "
                         "portal）。\n");
            return kExitFailed;
        }
        recorder::init_x_threads();
        recorder::install_x_error_handler();
        // Used only to read the screen size; it is destroyed when this block ends.
        recorder::X11Capture probe;
        if (!probe.ok()) {
            std::fprintf(stderr, "错误: 无法连接 X 显示 %s：%s\n录制屏幕需要 X11 桌面。\n", display,
                         probe.error().c_str());
            return kExitFailed;
        }
        screen_w = probe.screen_width();
        screen_h = probe.screen_height();
        if (o.region && !region_on_screen(*o.region, recorder::Rect{0, 0, screen_w, screen_h}))
            return usage_error("record", "--region 不在屏幕上（屏幕是 " + std::to_string(screen_w) +
                                             "x" + std::to_string(screen_h) + "）");
    }

    // From here a quiet prompter may be installed. Every later return clears it first, because
    // quiet_prompter is a local that the global pointer must not outlive.
    const platform::Environment env = platform::run_startup(restarted, startup_hooks());
    QuietPrompter quiet_prompter;
    if (o.quiet) support::set_prompter(&quiet_prompter);
    install_stop_on_interrupt();

    // Without --region the X11 capture covers the whole screen from 0,0; under the portal this is
    // replaced by the portal's area.
    recorder::Rect region = o.region ? *o.region : recorder::Rect{0, 0, screen_w, screen_h};
    // The capture sits behind a shared pointer so that portal_backend below can hand the same
    // capture to the session while this function still reads it.
    auto portal = std::make_shared<std::unique_ptr<recorder::PortalCapture>>();
    if (o.portal) {
        platform::RegistryStore store = platform::settings_store();
        recorder::PortalRequest request;
        request.pointer = o.pointer;
        request.restore_token = platform::load_portal_token(store);
        // Lets a Ctrl+C during the permission request cancel it.
        request.cancelled = [] { return stop_flag().load() != 0; };
        *portal = recorder::PortalCapture::open(request);
        recorder::PortalCapture& cast = **portal;
        // The portal passes over a permission that no longer works and asks
        // again: what it gives now replaces it (none drops it). A failure to
        // reach it keeps the old one.
        if (cast.ok()) platform::save_portal_token(store, cast.restore_token());
        if (!cast.ok()) {
            std::fprintf(stderr, "错误: %s\n", cast.error().c_str());
            support::set_prompter(nullptr);
            // kExitStopped only when the portal reports a cancel and Ctrl+C was pressed; a cancel
            // in the dialog alone, or any other error, gives kExitFailed.
            return cast.cancelled() && stop_flag().load() != 0 ? kExitStopped : kExitFailed;
        }
        const recorder::Rect area = cast.area();
        if (!o.region) region = area;
        // The region is checked against the selected monitor's area, which need not start at 0,0.
        if (!region_on_screen(region, area)) {
            support::set_prompter(nullptr);
            return usage_error(
                "record", "--region 不在所选的显示器上（它是 " + std::to_string(area.width) + "x" +
                              std::to_string(area.height) + "+" + std::to_string(area.x) + "+" +
                              std::to_string(area.y) + "）");
        }
    }

    recorder::CaptureSession session;
    recorder::CaptureOptions c;
    c.region = region;
    c.fps = o.fps;
    c.seconds = o.seconds;
    c.pointer = o.pointer;
    c.png = o.png;
    c.jpeg_quality = o.quality;
    c.memory_budget = recorder::recording_memory_budget();
    if (o.portal) c.backend = recorder::portal_backend(portal);
    // end stays -1 while recording; the end callback stores the CaptureEnd as an int. shown
    // receives the seconds recorded. Both are written from the session's callbacks and read by the
    // loop below.
    std::atomic<int> end{-1};
    std::atomic<int> shown{0};
    if (!session.start(
            c, [&shown](int s) { shown = s; },
            [&end](recorder::CaptureEnd e) { end = static_cast<int>(e); })) {
        std::fprintf(stderr, "错误: %s\n", session.error().c_str());
        support::set_prompter(nullptr);
        return kExitFailed;
    }
    const bool tty = ::isatty(2) == 1;
    if (!o.quiet)
        std::fprintf(stderr, "录制中: %dx%d+%d+%d，每秒 %d 帧。按 Ctrl+C 结束。\n", region.width,
                     region.height, region.x, region.y, o.fps);
    int last_shown = -1;
    // Polls every 20 ms. While Ctrl+C is pending, session.stop is called on each pass until end is
    // set. The session can also end by itself, for example at --seconds or on memory.
    while (end.load() < 0) {
        if (stop_flag().load() != 0) session.stop();
        // Redraws only when the second count changes, not on every 20 ms pass.
        if (!o.quiet && tty && shown.load() != last_shown) {
            last_shown = shown.load();
            std::fprintf(stderr, "\r已录制 %d 秒\x1b[K", last_shown);
            std::fflush(stderr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!o.quiet && tty) std::fputs("\n", stderr);
    const auto why = static_cast<recorder::CaptureEnd>(end.load());
    // Taken only after the session has reported its end, so it holds everything that was captured.
    pipeline::RecordedFrames rec = session.take_frames();
    if (why == recorder::CaptureEnd::Memory)
        std::fprintf(stderr, "提示: 录制的画面已占用可用内存的一半，录制已停止。\n");
    // An empty recording cannot be saved in any form. The session's error, if any, is added after
    // a colon.
    if (rec.empty()) {
        const std::string error = session.error();
        std::fprintf(stderr, "错误: 没有录到画面%s\n",
                     error.empty() ? "。" : ("：" + error).c_str());
        support::set_prompter(nullptr);
        return kExitFailed;
    }
    // The source went away: what was recorded until then is saved.
    if (why == recorder::CaptureEnd::Failed)
        std::fprintf(stderr, "提示: %s录制在这里结束，已录制的画面照常保存。\n",
                     session.error().c_str());
    // span is the recording's length in seconds.
    if (!o.quiet) std::fprintf(stderr, "录制了 %zu 帧，%.2f 秒。\n", rec.size(), rec.span());
    // .gif and .mp4 outputs go through save_video, and any other output becomes a folder of frame
    // files. Both save paths use a stop of their own rather than stop_flag.
    const int rc = gif || mp4 ? save_video(rec, o, gif, env) : save_frames(rec, o, env);
    support::set_prompter(nullptr);
    return rc;
}

}  // namespace lumivex::cli
