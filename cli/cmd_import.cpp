// lumivexgif-cli import-gif / import-video: the imports of the window, writing
// their frame files into a folder of the user's choice.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.hpp"
#include "frames/adding.hpp"
#include "import/gif_import.hpp"
#include "import/video_import.hpp"
#include "output/project.hpp"
#include "platform/folders.hpp"
#include "platform/message_log.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::cli {

namespace {

// Printed to stdout for --help or -h, which ends parsing with kExitOk before any later argument is
// checked.
const char* const kImportGifUsage =
    "用法: lumivexgif-cli import-gif 输入.gif -d 文件夹 [--save-project 工程文件] [--quiet]\n"
    "\n"
    "把gif动态图的每一帧保存为文件夹中完整画布的 PNG 图片，每帧在标准输出写一行:\n"
    "路径<TAB>延迟（秒）。\n";

const char* const kImportVideoUsage =
    "用法: lumivexgif-cli import-video 输入视频 -d 文件夹 [--start 秒] [--end 秒] [--ratio N]\n"
    "                                 [--size 宽x高] [--save-project 工程文件] [--quiet]\n"
    "\n"
    "把开始和结束时间（秒）之间每 N 帧（默认 5）中的一帧保存为文件夹中的 JPG 图片，\n"
    "尺寸为视频的尺寸或 宽x高，每帧在标准输出写一行: 路径<TAB>延迟。\n";

// Filled by parse. start, end and size keep the text as given and stay empty when not given; only
// the video import reads them. ratio is 5 unless --ratio gives 1..9.
struct ImportOptions {
    std::string input;
    std::string dir;
    std::string save_project;
    std::string start, end, size;
    int ratio = 5;
    bool quiet = false;
};

// Returns an exit status when the command must end now (help shown or a usage error), and nullopt
// when o is complete and the import may go on. video turns on --start, --end, --ratio and --size;
// for import-gif they reach the unknown-option error.
std::optional<int> parse(const std::string& command, const std::vector<std::string>& args,
                         ImportOptions* o, const char* usage, bool video) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(usage, stdout);
            return kExitOk;
        }
        if (a == "--quiet") {
            o->quiet = true;
            continue;
        }
        // '--' takes exactly the next argument as the input and ends parsing, so anything after
        // it, or an input already given, is an error. A '--' with nothing after it goes on to the
        // option branch below.
        if (a == "--" && i + 1 < args.size()) {
            // The input file, even when its name starts with '-'.
            if (!o->input.empty() || i + 2 < args.size())
                return usage_error(command, "只能给出一个输入文件");
            o->input = args[i + 1];
            break;
        }
        if (a.empty() || a[0] != '-') {
            if (!o->input.empty()) return usage_error(command, "只能给出一个输入文件");
            o->input = a;
            continue;
        }
        // Every other argument starting with '-' takes the next one as its value, so that value is
        // consumed here even if it is refused below.
        if (i + 1 >= args.size()) return usage_error(command, "选项 " + a + " 需要一个值");
        const std::string v = args[++i];
        if (a == "-d") {
            o->dir = v;
        } else if (a == "--save-project") {
            o->save_project = v;
        } else if (video && (a == "--start" || a == "--end")) {
            // Only digit strings of up to four characters pass: "90" is kept, while "12.5" and
            // "10000" are refused. The value stays text for VideoChoices.
            if (!support::is_digits(v) || v.size() > 4)
                return usage_error(command, a + " 需要整数秒（最多 4 位数）");
            (a == "--start" ? o->start : o->end) = v;
        } else if (video && a == "--ratio") {
            // One digit character only: "5" gives ratio 5, and "10" is refused by its length.
            if (v.size() != 1 || v[0] < '1' || v[0] > '9')
                return usage_error(command, "--ratio 需要 1 到 9");
            o->ratio = v[0] - '0';
        } else if (video && a == "--size") {
            // Splits at the first 'x': for "640x480" both "640" and "480" must be digits.
            // cmd_import_video splits the same text again the same way.
            size_t x = v.find('x');
            if (x == std::string::npos || !support::is_digits(v.substr(0, x)) ||
                !support::is_digits(v.substr(x + 1)))
                return usage_error(command, "--size 需要 宽x高");
            o->size = v;
        } else {
            return usage_error(command, "不认识的选项 " + a);
        }
    }
    // Checked after the loop, so the input and -d may come in any order.
    if (o->input.empty()) return usage_error(command, "没有给出输入文件");
    if (o->dir.empty()) return usage_error(command, "没有给出保存图片的文件夹（-d 文件夹）");
    return std::nullopt;
}

// "/HH-MM-SS-NNNNN.png": what a frame file adds to its folder's path.
constexpr size_t kLongestFrameName = 19;

// Shared by both imports: settings, the folder, the list, the log.
struct ImportRun {
    // Declared first, so it is destroyed last, after the destructor below has already taken it out
    // of the global prompter.
    QuietPrompter quiet_prompter;
    // Clears the prompter that begin may have installed, so the global pointer never outlives this
    // run's quiet_prompter.
    ~ImportRun() { support::set_prompter(nullptr); }
    platform::Environment env;
    platform::MessageLog log;
    frames::FrameList list;
    std::unique_ptr<frames::AddContext> ctx;
    // Status lines rely on a carriage return and an erase-to-end-of-line sequence, so they are
    // drawn only when stderr (fd 2) is a terminal.
    bool tty = ::isatty(2) == 1;
    bool quiet = false;

    // Must run before ctx is used. It loads the settings into env, hooks Ctrl+C into stop_flag,
    // checks and creates the folder, makes it the work folder and builds ctx. On false an error
    // was printed and nothing may be imported.
    bool begin(const ImportOptions& o, bool restarted) {
        env = platform::run_startup(restarted, startup_hooks());
        install_stop_on_interrupt();
        quiet = o.quiet;
        if (quiet) support::set_prompter(&quiet_prompter);
        // A relative -d is resolved against the current folder for the checks and the work folder;
        // make_folder below is given o.dir as typed.
        const std::string dir = output::absolute_path(platform::current_folder(), o.dir);
        // Frames are listed one per line as PATH<TAB>DELAY.
        if (dir.find_first_of("\t\n\r") != std::string::npos) {
            std::fprintf(stderr, "错误: 文件夹路径中不能含有制表符或换行符：%s\n", dir.c_str());
            return false;
        }
        // Every frame file there must stay within the path limit, or each
        // would be written and then refused.
        if (support::path_too_long(support::join_path(dir, std::string(kLongestFrameName, 'x')))) {
            std::fprintf(
                stderr,
                "错误: 文件夹路径太长：%s\n图片文件的路径不能超过 %zu 个字节（一个汉字占 3 "
                "个字节），请选择路径更短的文件夹。\n",
                dir.c_str(), support::kMaxPathBytes);
            return false;
        }
        if (!platform::make_folder(o.dir)) {
            std::fprintf(stderr, "错误: 无法创建文件夹：%s\n", o.dir.c_str());
            return false;
        }
        platform::set_work_folder(dir);
        // Each log entry is flattened to one line, so stderr keeps one message per line.
        log.set_listener([](const std::string& entry, bool) {
            std::fprintf(stderr, "提示: %s\n", one_line(entry).c_str());
        });
        // Built from this run's log, default text settings and the host taken from the settings'
        // service URL; the two pointer fields are left null.
        ctx = std::make_unique<frames::AddContext>(
            frames::AddContext{log, frames::TextDefaults{},
                               platform::site_host(env.settings.service_url), nullptr, nullptr});
        ctx->status = [this](const std::string& text) { status(text); };
        ctx->thumbnails = false;
        return true;
    }
    // Overwrites a single line in place. It is silent under --quiet or when stderr is not a
    // terminal.
    void status(const std::string& text) const {
        if (quiet || !tty) return;
        std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
        std::fflush(stderr);
    }
    // Ends the status line under the same conditions that status draws, so later messages start on
    // a fresh line.
    void end_status() const {
        if (!quiet && tty) std::fputs("\n", stderr);
    }
    // `total`: the frames the import had to add (a GIF's frames, the video
    // frames written); any not in the list are said in one line.
    int finish(const ImportOptions& o, pipeline::EndState state, int total) {
        end_status();
        // Example: a GIF of 10 frames of which 8 reached the list prints 10, 8 and 2. The reasons
        // were logged earlier through the listener.
        if (list.size() < total)
            std::fprintf(stderr, "提示: %d 帧中导入了 %d 帧，%d 帧未导入（原因见上）。\n", total,
                         list.size(), total - list.size());
        // One stdout line per frame in list order, as PATH<TAB>DELAY; this is why begin refuses
        // folders with tabs or newlines.
        list.for_each([](int, const frames::FrameEntry& e) {
            std::printf("%s\t%s\n", e.item->path.c_str(),
                        support::format_general(e.item->delay).c_str());
        });
        // The project is written after the listing, so a failure here leaves the listing printed
        // but turns the exit status into kExitFailed.
        if (!o.save_project.empty()) {
            output::Project project;
            project.panel.bg_fill = env.settings.gif_bg_fill_color;
            project.frames = output::project_frames(list);
            std::string error;
            if (!output::save_project(o.save_project, project, &error)) {
                std::fprintf(stderr, "错误: %s\n", error.c_str());
                return kExitFailed;
            }
        }
        // A failed import outranks a stop by Ctrl+C; kExitOk is returned only when neither
        // happened.
        if (state == pipeline::EndState::Failed) return kExitFailed;
        if (stop_flag().load() != 0) return kExitStopped;
        return kExitOk;
    }
};

}  // namespace

int cmd_import_gif(const std::vector<std::string>& args, bool restarted) {
    ImportOptions o;
    // A set rc means help was shown or the arguments were bad, and rc is the exit status.
    if (auto rc = parse("import-gif", args, &o, kImportGifUsage, false)) return *rc;
    ImportRun run;
    if (!run.begin(o, restarted)) return kExitFailed;
    imports::GifImportArgs a;
    a.path = o.input;
    imports::ImportResult r;
    frames::ListFramePort port(run.list);
    // The end callback copies the result into r, and join waits for the import, so r is filled
    // before finish reads it.
    imports::start_gif_import(*run.ctx, port, a, &stop_flag(),
                              [&r](const imports::ImportResult& end) { r = end; })
        .join();
    return run.finish(o, r.state, r.total);
}

int cmd_import_video(const std::vector<std::string>& args, bool restarted) {
    ImportOptions o;
    if (auto rc = parse("import-video", args, &o, kImportVideoUsage, true)) return *rc;
    ImportRun run;
    if (!run.begin(o, restarted)) return kExitFailed;

    imports::VideoInfo info;
    std::string error;
    if (!imports::read_video_info(o.input, &info, &error)) {
        support::prompt(error, "错误", support::PromptIcon::Error);
        return kExitFailed;
    }
    if (!o.quiet) std::fprintf(stderr, "%s\n", imports::video_info_text(info).c_str());
    imports::VideoChoices choices;
    choices.start = o.start;
    choices.end = o.end;
    // --ratio 1..9 becomes index 0..8, so the default 5 gives index 4.
    choices.ratio_index = o.ratio - 1;
    // Without --size the frames keep the video's own width and height, kept as text like the other
    // choices.
    if (o.size.empty()) {
        choices.width = std::to_string(info.width);
        choices.height = std::to_string(info.height);
    } else {
        // parse already found an 'x', so x is not npos here: "320x240" gives "320" and "240".
        size_t x = o.size.find('x');
        choices.width = o.size.substr(0, x);
        choices.height = o.size.substr(x + 1);
    }
    const imports::VideoPlan plan = imports::recalculate(info, choices);
    // Gets the list's current size, which is empty in this run. A refusal shows its message as a
    // warning and exits with kExitFailed.
    const imports::StartCheck check = imports::check_start(info, choices, plan, run.list.size());
    if (!check.ok) {
        support::prompt(check.message, "提示", support::PromptIcon::Warning);
        return kExitFailed;
    }
    frames::ListFramePort port(run.list);
    imports::ExtractResult r = imports::extract_video_frames(
        *run.ctx, port, o.input, info, plan, check, &stop_flag(),
        [&run](const std::string& status, int) { run.status(status); });
    // made counts the frames written, so finish compares it with what reached the list.
    return run.finish(o, r.state, r.made);
}

}  // namespace lumivex::cli
