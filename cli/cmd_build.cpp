// lumivexgif-cli gif / mp4 / webp / apng: the frame list from files (or a
// project), then the GIF build, the MP4 encoder or the animation encoder,
// exactly as the window runs them.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_common.hpp"
#include "frames/adding.hpp"
#include "frames/frame_ops.hpp"
#include "frames/transitions.hpp"
#include "image/image_probe.hpp"
#include "output/compose.hpp"
#include "output/gif_build.hpp"
#include "output/job.hpp"
#include "output/mp4_encoder.hpp"
#include "output/project.hpp"
#include "output/size_limit.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "pipeline/worker.hpp"
#include "platform/magick_setup.hpp"
#include "platform/message_log.hpp"
#include "platform/settings.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::cli {

namespace {

// Help prints one of these four usage texts by command, then kOptionsHelp, the command's own
// options and kOptionsHelpEnd.
const char* const kGifUsage =
    "用法: lumivexgif-cli gif -o 输出.gif [选项] 图片...\n"
    "      lumivexgif-cli gif -o 输出.gif --project 工程文件 [选项]\n";
const char* const kMp4Usage =
    "用法: lumivexgif-cli mp4 -o 输出.mp4 [选项] 图片...\n"
    "      lumivexgif-cli mp4 -o 输出.mp4 --project 工程文件 [选项]\n";
const char* const kWebpUsage =
    "用法: lumivexgif-cli webp -o 输出.webp [选项] 图片...\n"
    "      lumivexgif-cli webp -o 输出.webp --project 工程文件 [选项]\n";
const char* const kApngUsage =
    "用法: lumivexgif-cli apng -o 输出.png [选项] 图片...\n"
    "      lumivexgif-cli apng -o 输出.png --project 工程文件 [选项]\n";
const char* const kOptionsHelp =
    "\n"
    "选项（没有给出时：用设置中保存的值，否则用主窗口最初的选择）:\n"
    "  --delay 秒            每一帧的延迟，单位秒（0 到 655.35）\n"
    "  --size first|宽x高    输出尺寸；first = 第一张图片的尺寸（默认）\n"
    "  --colors default|N    颜色数：512、384、256（默认）、192、128、96、64、32、16、8、4、2\n"
    "  --background B        背景：white 白色、black 黑色、transparent 透明、deghost 去残影\n"
    "  --alpha-dither off|P  透明抖动：100、99、98、97、96、95、93、90、85、80、70、60、50\n"
    "  --text 文字           每一帧上加的文字\n"
    "  --text-position P     文字位置 0..5（默认 4）\n"
    "  --font 名称           字体表中的一种字体（默认：找到的第一种）\n"
    "  --font-size N         字号，单位磅（默认 20）\n"
    "  --text-color C        颜色表中的颜色 0..11（默认 6）\n"
    "  --icon 路径           PNG 或 JPG 图标\n"
    "  --icon-position P     图标位置 0..5（默认 2）\n"
    "  --transitions N       每一帧后面加 N 张过渡图片（1..9）\n"
    "帧操作（按给出的顺序，作用于所有帧）:\n"
    "  --reverse             倒放\n"
    "  --yoyo                来回播放：A B C 变成 A B C B\n"
    "  --speed F             调整速度：每帧延迟除以 F（0.25..4），最短 0.02 秒\n"
    "  --drop-duplicates     删除重复帧：画面相同的相邻帧合为一帧，延迟相加\n"
    "  --crop 宽x高+X+Y      裁剪：只输出合成后每一帧的这个区域（输出尺寸中的坐标）\n";
const char* const kGifOptionsHelp =
    "  --loop N              循环次数：0 = 无限循环（默认），否则 N 次\n"
    "  --uniformity off|P    颜色均匀度（色调分离）：100、90 ... 10\n"
    "  --smaller-file on|off 把不变的像素设为透明，生成更小的文件\n"
    "                        （默认：设置 gif_smaller_file，关闭）\n"
    "  --max-size 大小       文件大小上限，如 300K、2M：依次改用更小文件的编码、\n"
    "                        更少的颜色、更小的尺寸、更少的帧，直到文件不超过上限\n";
const char* const kMp4OptionsHelp =
    "  --quality Q           画质：1 高 .. 4 低（默认：设置 mp4_save_quality）\n"
    "  --profile P           H.264 档次：baseline、main、high（默认：设置 h264_profile）\n";
const char* const kWebpOptionsHelp =
    "  --loop N              循环次数：0 = 无限循环（默认），否则 N 次\n"
    "  --quality Q           有损压缩，画质 0..100；不给出时无损\n";
const char* const kApngOptionsHelp =
    "  --loop N              循环次数：0 = 无限循环（默认），否则 N 次\n";
const char* const kOptionsHelpEnd =
    "  --project 文件        从保存的工程读取图片和设置\n"
    "  --save-project 文件   同时保存这次的工程\n"
    "  --quiet               只输出错误\n"
    "  --verbose             出错时也输出所用程序库的原始信息\n"
    "  --                    后面的都是图片，即使以 '-' 开头\n"
    "\n"
    "退出码: 0 完成，1 失败，2 用法错误，3 已停止（Ctrl+C）。\n";

// A frame operation as given on the command line.
struct FrameOp {
    // factor is read only for Speed; the other kinds keep the default 1.
    enum Kind { Reverse, Yoyo, Speed, DropDuplicates } kind;
    double factor = 1;
};

// An empty optional means the option was not given, so apply_options and run_build keep the
// project's or settings' value. max_size stays 0 unless --max-size is given, and run_build treats
// 0 as no limit.
struct BuildOptions {
    std::vector<FrameOp> ops;
    std::optional<output::Crop> crop;
    std::string out;
    std::vector<std::string> frames;
    std::optional<double> delay;
    std::optional<std::string> size;
    std::optional<int> loop;
    std::optional<int> smaller_file;
    uint64_t max_size = 0;
    std::optional<int> color_index;
    std::optional<int> uniformity_index;
    std::optional<int> bg_fill;
    std::optional<int> dither_index;
    std::optional<std::string> text;
    std::optional<int> text_position;
    std::optional<std::string> font;
    std::optional<int> font_size;
    std::optional<int> text_color;
    std::optional<std::string> icon;
    std::optional<int> icon_position;
    int transitions = 0;
    std::optional<int> quality;  // mp4: 1..4; webp: 0..100
    std::optional<int> profile;
    std::string project;
    std::string save_project;
    bool quiet = false;
};

// Accepts plain digits only, so a sign is refused. At most 6 characters keeps atoi inside int. For
// example, "0012" gives 12, and "7" with range 0..5 gives nullopt.
std::optional<int> int_in(const std::string& s, int lo, int hi) {
    if (!support::is_digits(s) || s.size() > 6) return std::nullopt;
    int v = std::atoi(s.c_str());
    if (v < lo || v > hi) return std::nullopt;
    return v;
}

// Index of `value` in a table of texts, or nullopt.
std::optional<int> index_of(const std::string& value, const std::vector<std::string>& table) {
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i] == value) return static_cast<int>(i);
    return std::nullopt;
}

// Parses the options; returns an exit code on error or when help was printed.
std::optional<int> parse(const std::string& command, const std::vector<std::string>& args,
                         BuildOptions* o) {
    const bool mp4 = command == "mp4";
    const bool webp = command == "webp";
    const bool gif = command == "gif";
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(mp4 ? kMp4Usage : webp ? kWebpUsage : gif ? kGifUsage : kApngUsage, stdout);
            std::fputs(kOptionsHelp, stdout);
            std::fputs(mp4    ? kMp4OptionsHelp
                       : webp ? kWebpOptionsHelp
                       : gif  ? kGifOptionsHelp
                              : kApngOptionsHelp,
                       stdout);
            std::fputs(kOptionsHelpEnd, stdout);
            return kExitOk;
        }
        if (a == "--") {
            o->frames.insert(o->frames.end(), args.begin() + static_cast<long>(i) + 1, args.end());
            break;
        }
        if (a == "--quiet") {
            o->quiet = true;
            continue;
        }
        if (a == "--reverse" || a == "--yoyo" || a == "--drop-duplicates") {
            o->ops.push_back({a == "--reverse" ? FrameOp::Reverse
                              : a == "--yoyo"  ? FrameOp::Yoyo
                                               : FrameOp::DropDuplicates});
            continue;
        }
        // An empty argument, one without a leading '-', or a lone "-" is a picture. Pictures and
        // options can therefore be mixed in any order.
        if (a.empty() || a[0] != '-' || a == "-") {
            o->frames.push_back(a);
            continue;
        }
        // Every option not handled above takes the next argument as its value, and bad reports
        // that value with the option.
        if (i + 1 >= args.size()) return usage_error(command, "选项 " + a + " 需要一个值");
        const std::string v = args[++i];
        auto bad = [&]() { return usage_error(command, "选项 " + a + " 的值不对：'" + v + "'"); };
        if (a == "-o" || a == "--output") {
            o->out = v;
        } else if (a == "--delay") {
            const std::optional<double> d = support::parse_double(v);
            // The negated test also refuses NaN.
            if (!d || !(*d >= 0)) return bad();
            if (*d > frames::kMaxFrameDelay)
                return usage_error(command, "帧延迟 " + v + " 秒太长：gif动态图每帧最长 655.35 秒");
            o->delay = *d;
        } else if (a == "--size") {
            // "first", or width x height with width 16..1920 and height 16..1080. "640x480" passes
            // and "2000x100" fails; the text is kept and split again by apply_options.
            size_t x = v.find('x');
            if (v != "first" && (x == std::string::npos || !int_in(v.substr(0, x), 16, 1920) ||
                                 !int_in(v.substr(x + 1), 16, 1080)))
                return bad();
            o->size = v;
        } else if (a == "--loop") {
            if (!(o->loop = int_in(v, 0, 9))) return bad();
        } else if (a == "--colors") {
            // "default" gives 0, the same index as the empty first entry, so "256" gives 3 and "2"
            // gives 12.
            o->color_index = v == "default" ? std::optional<int>(0)
                                            : index_of(v, {"", "512", "384", "256", "192", "128",
                                                           "96", "64", "32", "16", "8", "4", "2"});
            if (!o->color_index) return bad();
        } else if (a == "--uniformity" && gif) {
            o->uniformity_index =
                index_of(v, {"off", "100", "90", "80", "70", "60", "50", "40", "30", "20", "10"});
            if (!o->uniformity_index) return bad();
        } else if (a == "--background") {
            static const std::map<std::string, int> fills = {
                {"transparent", 0}, {"white", 1}, {"black", 2}, {"deghost", 3}};
            auto it = fills.find(v);
            if (it == fills.end()) return bad();
            o->bg_fill = it->second;
        } else if (a == "--alpha-dither") {
            o->dither_index = index_of(v, {"off", "100", "99", "98", "97", "96", "95", "93", "90",
                                           "85", "80", "70", "60", "50"});
            if (!o->dither_index) return bad();
        } else if (a == "--text") {
            o->text = v;
        } else if (a == "--text-position") {
            if (!(o->text_position = int_in(v, 0, 5))) return bad();
        } else if (a == "--font") {
            o->font = v;
        } else if (a == "--font-size") {
            if (!(o->font_size = int_in(v, 1, 500))) return bad();
        } else if (a == "--text-color") {
            if (!(o->text_color = int_in(v, 0, 11))) return bad();
        } else if (a == "--icon") {
            o->icon = v;
        } else if (a == "--icon-position") {
            if (!(o->icon_position = int_in(v, 0, 5))) return bad();
        } else if (a == "--speed") {
            const std::optional<double> f = support::parse_double(v);
            // The negated range test also refuses NaN; a valid factor is kept with its operation
            // in order.
            if (!f || !(*f >= frames::kMinSpeed && *f <= frames::kMaxSpeed))
                return usage_error(command, "--speed 必须是 0.25 到 4 之间的数：'" + v + "'");
            o->ops.push_back({FrameOp::Speed, *f});
        } else if (a == "--crop") {
            o->crop = output::parse_crop(v);
            if (!o->crop)
                return usage_error(command, "--crop 的格式是 宽x高+X+Y，宽和高大于 0：'" + v + "'");
        } else if (a == "--transitions") {
            auto n = int_in(v, 1, 9);
            if (!n) return bad();
            o->transitions = *n;
        } else if (a == "--max-size" && gif) {
            const std::optional<uint64_t> limit = output::parse_size_limit(v);
            if (!limit)
                return usage_error(command,
                                   "--max-size 的格式是 数字 加 K 或 M，如 300K：'" + v + "'");
            o->max_size = *limit;
        } else if (a == "--smaller-file" && gif) {
            // off gives 0 and on gives 1; run_build compares the value with 1.
            o->smaller_file = index_of(v, {"off", "on"});
            if (!o->smaller_file) return bad();
        } else if (a == "--quality" && mp4) {
            if (!(o->quality = int_in(v, 1, 4))) return bad();
        } else if (a == "--quality" && webp) {
            if (!(o->quality = int_in(v, 0, 100))) return bad();
        } else if (a == "--profile" && mp4) {
            o->profile = index_of(v, {"baseline", "main", "high"});
            if (!o->profile) return bad();
        } else if (a == "--project") {
            o->project = v;
        } else if (a == "--save-project") {
            o->save_project = v;
        } else {
            return usage_error(command, "不认识的选项 " + a);
        }
    }
    // After the loop: an output is required and its name must pass output_name_problem. Exactly
    // one source must be given, pictures or --project.
    if (o->out.empty()) return usage_error(command, "没有给出输出文件（-o 输出文件）");
    if (const std::string why = support::output_name_problem(o->out); !why.empty())
        return usage_error(command, "不能保存到 " + o->out + "：" + why);
    if (o->frames.empty() && o->project.empty()) return usage_error(command, "没有给出图片");
    if (!o->frames.empty() && !o->project.empty())
        return usage_error(command, "请给出图片或 --project，不能两者都给");
    return std::nullopt;
}

// Adds the frames as the window does, one after the other up to the frame
// limit, each refusal logged in its place; the pictures are checked on
// several threads meanwhile.
void add_checked_frames(frames::FrameList& list, const frames::AddContext& ctx,
                        std::vector<std::unique_ptr<frames::FrameItem>> items) {
    // The first lambda prepares frame i on a pool thread. The second commits frames in index
    // order. The third always agrees.
    const int n = static_cast<int>(items.size());
    std::vector<std::optional<frames::PreparedFrame>> prepared(items.size());
    std::vector<std::vector<std::string>> refusals(items.size());
    pipeline::run_in_order(
        n, pipeline::frame_threads(),
        [&](int i, int) {
            const size_t k = static_cast<size_t>(i);
            // The refusals wait for their turn in a log of their own.
            platform::MessageLog own;
            own.set_listener([&](const std::string& text, bool) { refusals[k].push_back(text); });
            // Each preparation uses ctx's text, host, owner and checks, but its own log, so
            // messages from parallel threads are not interleaved.
            frames::AddContext c{own, ctx.text, ctx.service_host, ctx.owner, nullptr};
            c.thumbnails = ctx.thumbnails;
            c.decode_check = ctx.decode_check;
            c.command_line = ctx.command_line;
            prepared[k] = frames::prepare_frame(c, std::move(items[k]));
            return true;
        },
        [&](int i) {
            const size_t k = static_cast<size_t>(i);
            // Once the list holds MAX_FRAMES, the frame limit is shown and false returned, so this
            // frame and its refusals are neither logged nor added.
            if (list.size() >= frames::MAX_FRAMES) {
                frames::show_frame_limit(ctx);
                return false;
            }
            // Refusals are logged in frame order, just before the frame's own commit.
            for (const std::string& text : refusals[k]) ctx.log.log_text(text);
            if (prepared[k]) frames::commit_frame(list, -1, std::move(*prepared[k]));
            // Releases the prepared data as soon as its turn has passed.
            prepared[k].reset();
            return true;
        },
        [] { return true; });
}

// The project's choices, then the settings, then what the options say.
void apply_options(const BuildOptions& o, output::Project* p) {
    // Only options that were given overwrite the loaded or default choices. For example, --size
    // 320x240 clears size_from_first and sets width 320 and height 240. Text, font, position and
    // delay are applied to the list in run_build instead.
    output::PanelChoices& c = p->panel;
    if (o.size) {
        c.size_from_first = *o.size == "first";
        if (!c.size_from_first) {
            // parse has already checked that the 'x' is there.
            size_t x = o.size->find('x');
            c.width = std::atoi(o.size->substr(0, x).c_str());
            c.height = std::atoi(o.size->substr(x + 1).c_str());
        }
    }
    if (o.loop) c.loop_index = *o.loop;
    if (o.color_index) c.color_index = *o.color_index;
    if (o.uniformity_index) c.uniformity_index = *o.uniformity_index;
    if (o.bg_fill) c.bg_fill = *o.bg_fill;
    if (o.dither_index) c.dither_index = *o.dither_index;
    if (o.font_size) c.font_size = *o.font_size;
    if (o.text_color) c.text_color_index = *o.text_color;
    if (o.icon) {
        c.icon_checked = true;
        c.icon_path = *o.icon;
    }
    if (o.icon_position) c.icon_position = *o.icon_position;
    if (o.crop) c.crop = *o.crop;
}

// Neighbouring frames that compose to the same picture (text and icon
// included) become one, lasting as long as they did. Each frame is composed
// once; only the run's first picture is kept meanwhile.
bool drop_duplicates(frames::FrameList& list, const output::PanelChoices& panel, bool mp4,
                     const image::FontTable& fonts) {
    // An empty list has nothing to merge. A failure to prepare the output settings returns false,
    // which run_build turns into kExitFailed.
    if (list.empty()) return true;
    output::OutputSettings settings;
    image::IconOverlay icon;
    if (!output::prepare_output_settings(panel, list, &settings, &icon)) return false;
    const output::ComposeContext ctx{settings, fonts, icon};
    const output::ComposeMode mode = mp4 ? output::ComposeMode::Video : output::ComposeMode::Gif;
    std::vector<const frames::FrameItem*> items;
    list.for_each([&](int, const frames::FrameEntry& e) { items.push_back(e.item.get()); });
    int first = -1;
    std::string first_pixels;
    // first and first_pixels cache frame a's composed pixels while a repeats. With frames A A B,
    // comparing 0 with 1 composes A once and merges, and comparing 0 with 2 reuses that cache and
    // composes only B. An empty composition never matches, so such a frame is never merged.
    frames::merge_repeated_frames(list, frames::operation_targets(list), [&](int a, int b) {
        if (a != first) {
            first = a;
            first_pixels = output::composed_pixels(*items[static_cast<size_t>(a)], mode, ctx);
        }
        return !first_pixels.empty() &&
               output::composed_pixels(*items[static_cast<size_t>(b)], mode, ctx) == first_pixels;
    });
    return true;
}

}  // namespace

int run_build(const std::string& command, const std::vector<std::string>& args, bool restarted) {
    BuildOptions o;
    // Parsing comes before startup, so help and usage errors return without it.
    if (auto rc = parse(command, args, &o)) return *rc;
    const bool mp4 = command == "mp4";

    platform::Environment env = platform::run_startup(restarted, startup_hooks());
    platform::Settings& s = env.settings;
    // Every picture is read, checked and built on our own threads, one each.
    const platform::OwnThreadsOnly own_threads;
    // From here Ctrl+C only sets the stop flag the first time; a second one ends the program.
    install_stop_on_interrupt();

    platform::MessageLog log;
    // Each log entry goes to stderr as one line after a prefix.
    log.set_listener([](const std::string& entry, bool) {
        std::fprintf(stderr, "提示: %s\n", one_line(entry).c_str());
    });

    // The panel as the window starts with it, the background from the settings.
    output::Project project;
    // A loaded project replaces this settings default, and --background in apply_options replaces
    // both.
    project.panel.bg_fill = s.gif_bg_fill_color;
    if (!o.project.empty()) {
        std::string error;
        if (!output::load_project(o.project, &project, &error)) {
            std::fprintf(stderr, "错误: %s\n", error.c_str());
            return kExitFailed;
        }
        for (const std::string& note : project.notes) log.log_text(note);
    }
    apply_options(o, &project);

    image::FontTable fonts = image::FontTable::build();
    frames::FrameList list;
    frames::TextDefaults text;
    // An empty --text leaves text off; text_checked decides whether text is put on the frames
    // below.
    text.text_checked = o.text.has_value() && !o.text->empty();
    text.color_index = project.panel.text_color_index;
    if (o.font) {
        // A font not in the table is a usage error that lists every available name. Without
        // --font, the first font of the table is used, or none if the table is empty.
        if (!fonts.path_of(*o.font)) {
            std::string names;
            for (const std::string& n : fonts.names()) names += " " + n;
            return usage_error(command, "找不到字体 '" + *o.font + "'；可用的字体:" + names);
        }
        text.font_name = *o.font;
    } else if (!fonts.empty()) {
        text.font_name = fonts.names().front();
    }
    frames::AddContext ctx{log, text, platform::site_host(s.service_url), nullptr, nullptr};
    // Nobody sees thumbnails here. A plain GIF build reads each picture once:
    // the build itself leaves out a damaged one, with the adding's message.
    // Everything else that reads the pictures before the output (the
    // transitions, the duplicates, the project written, the trials of a size
    // limit, the other outputs) gets pictures checked as they are added.
    const bool drops_duplicates = std::any_of(o.ops.begin(), o.ops.end(), [](const FrameOp& op) {
        return op.kind == FrameOp::DropDuplicates;
    });
    // True only for a GIF without a size limit, transitions, a saved project or dropped
    // duplicates. Then pictures are not decode-checked while added, and the build checks each one
    // through leave_out_unreadable. "gif -o a.gif x.png" gives true; adding "--transitions 2"
    // gives false.
    const bool checked_in_build = command == "gif" && o.max_size == 0 && o.transitions == 0 &&
                                  o.save_project.empty() && !drops_duplicates;
    ctx.thumbnails = false;
    ctx.decode_check = !checked_in_build;
    ctx.command_line = true;

    std::vector<std::unique_ptr<frames::FrameItem>> items;
    if (!o.project.empty()) {
        for (const output::ProjectFrame& f : project.frames)
            items.push_back(output::project_frame_item(f));
    } else {
        // Pictures from files get --delay or the settings' default delay. Project frames keep
        // their own delays until a --delay below.
        const double delay = o.delay ? *o.delay : static_cast<double>(s.gif_default_frame_delay);
        for (const std::string& f : o.frames)
            items.push_back(frames::new_frame_item(f, delay, ctx.text, false));
    }
    add_checked_frames(list, ctx, std::move(items));
    // The first picture may give the output's size: it is checked first.
    if (checked_in_build && project.panel.size_from_first) {
        // Leading pictures that fail the check are logged and removed one at a time until the
        // first one passes or the list is empty. Removal works on the selection, so each one is
        // selected alone first.
        while (!list.empty() && !frames::picture_checked_or_log(ctx, list.item(0)->path)) {
            list.clear_selection();
            list.set_selected(0, true);
            list.remove_selected();
        }
        list.clear_selection();
    }
    // Without a project the delay was already given to each new frame, so only a project needs it
    // set on all frames.
    if (o.delay && !o.project.empty()) list.set_delay(*o.delay, frames::DelayScope::All);
    if (text.text_checked) {
        // Text is set through the selection, so all frames are selected and the selection cleared
        // afterwards.
        list.select_all();
        list.set_text_selected(*o.text);
        list.set_text_enabled_all(true);
        list.clear_selection();
    }
    // Position, font and colour apply to all frames even without --text.
    if (o.text_position) list.set_position_all(*o.text_position);
    if (o.font) list.set_font_all(*o.font);
    if (o.text_color) list.set_color_all(*o.text_color);
    if (o.transitions > 0) {
        list.select_all();
        // Transitions go in after the selected frames, drawn on the background colour of the
        // chosen fill. A failure ends with kExitFailed only when frames remain.
        const bool ok = frames::insert_transitions(
            list, ctx, o.transitions, platform::bg_color_for_fill(project.panel.bg_fill));
        list.clear_selection();
        if (!ok && list.size() > 0) return kExitFailed;
    }
    // Each operation acts on all frames as they are at that moment, in command-line order. For
    // example, --yoyo --reverse turns A B C into A B C B, then into B C B A.
    for (const FrameOp& op : o.ops) {
        const std::vector<int> all = frames::operation_targets(list);
        if (op.kind == FrameOp::Reverse) frames::reverse_frames(list, all);
        if (op.kind == FrameOp::Yoyo) frames::yoyo_frames(list, all);
        if (op.kind == FrameOp::Speed) frames::change_speed(list, all, op.factor);
        if (op.kind == FrameOp::DropDuplicates && !drop_duplicates(list, project.panel, mp4, fonts))
            return kExitFailed;
    }
    // A crop outside the output is a wrong option, said before any work.
    if (o.crop && !list.empty()) {
        // The size is the given one, or the first picture's header size. If that header cannot be
        // read, known stays false and the crop is not checked here.
        int w = project.panel.width, h = project.panel.height;
        bool known = !project.panel.size_from_first;
        image::ImageHeader header;
        if (!known && image::read_image_header(list.item(0)->path, &header)) {
            w = header.width;
            h = header.height;
            known = true;
        }
        // An unreadable first picture is said by the checks of the output.
        if (known && !output::crop_fits(*o.crop, w, h))
            return usage_error(command, "--crop " + output::crop_text(*o.crop) +
                                            " 超出了输出尺寸 " + std::to_string(w) + "x" +
                                            std::to_string(h));
    }
    output::JobRequest request;
    // The quality option means something different for MP4 and WebP. The mp4 test keeps a WebP
    // quality out of mp4_quality, and the webp test keeps an MP4 quality out of webp_quality.
    request.kind = mp4                 ? output::OutputKind::Mp4
                   : command == "webp" ? output::OutputKind::Webp
                   : command == "apng" ? output::OutputKind::Apng
                                       : output::OutputKind::Gif;
    if (command == "webp" && o.quality) request.webp_quality = *o.quality;
    request.gif_max_size = o.max_size;

    request.panel = project.panel;
    request.margins = s.margins;
    request.output_path = o.out;
    request.mp4_quality = o.quality && mp4 ? *o.quality : s.mp4_save_quality;
    request.mp4_profile = o.profile ? *o.profile : s.h264_profile;
    // An explicit --smaller-file wins over the setting; only the value 1 turns it on.
    request.gif_smaller_file = (o.smaller_file ? *o.smaller_file : s.gif_smaller_file) == 1;
    std::optional<output::PreparedJob> job = output::prepare_job(request, list);
    if (!job) return kExitFailed;
    if (checked_in_build)
        job->leave_out_unreadable = [&ctx](const std::string& path) {
            return !frames::picture_checked_or_log(ctx, path);
        };
    // Nobody is asked here: a file the user protected or does not own, or
    // something that is no file, is left alone.
    if (const support::ReplaceCase c = support::replace_case(job->output_path);
        c == support::ReplaceCase::OtherOwner || c == support::ReplaceCase::NotRegular ||
        c == support::ReplaceCase::ReadOnly) {
        // A read-only file gets its own text, and the other refused cases get replace_text's.
        // Either way the tool ends with kExitFailed before anything is written.
        std::fprintf(stderr, "错误: %s\n",
                     c == support::ReplaceCase::ReadOnly
                         ? support::file_problem_text("不能替换这个文件", job->output_path,
                                                      "文件是只读的。要替换它，请先去掉只读属性。")
                               .c_str()
                         : support::replace_text(c, job->output_path).c_str());
        return kExitFailed;
    }

    // The project is saved from the list after all operations and before the build. A save failure
    // ends with kExitFailed and no output.
    if (!o.save_project.empty()) {
        std::string error;
        project.frames = output::project_frames(list);
        if (!output::save_project(o.save_project, project, &error)) {
            std::fprintf(stderr, "错误: %s\n", error.c_str());
            return kExitFailed;
        }
    }

    // The output runs on its own thread, as in the window; this one only
    // waits (Ctrl+C sets the stop flag from the signal handler meanwhile).
    StderrProgress progress(list.size(), o.quiet);
    pipeline::OutputWorker worker;
    // Copied before the job is moved into the shared pointer, because *job is left moved-from.
    const std::string out_path = job->output_path;
    output::start_job(worker, std::make_shared<const output::PreparedJob>(std::move(*job)), fonts,
                      &progress, &stop_flag(), nullptr);
    // Blocks until the worker thread ends; a stop set by the signal handler ends it with the
    // Stopped state.
    const pipeline::BuildResult result = worker.wait();
    const pipeline::EndState end = result.state;
    // Ends the redrawn bar so later messages start on their own line.
    progress.finish();
    if (end == pipeline::EndState::Stopped) {
        // A kept part is told even with --quiet: the file is not what was asked for.
        if (result.partial)
            std::fprintf(stderr, "%s\n", result.message.c_str());
        else if (!o.quiet)
            std::fprintf(stderr, "已停止。\n");
        // Stopped gives kExitStopped (3), and Failed below gives kExitFailed (1).
        return kExitStopped;
    }
    if (end == pipeline::EndState::Failed) return kExitFailed;
    // What a size limit made the GIF give up is told even with --quiet.
    if (!result.message.empty()) std::fprintf(stderr, "%s\n", result.message.c_str());
    // On success stdout gets only the output path; notices go to stderr.
    std::printf("%s\n", out_path.c_str());
    return kExitOk;
}

// Each command shares run_build, which branches on the command name.
int cmd_gif(const std::vector<std::string>& args, bool restarted) {
    return run_build("gif", args, restarted);
}

int cmd_mp4(const std::vector<std::string>& args, bool restarted) {
    return run_build("mp4", args, restarted);
}

int cmd_webp(const std::vector<std::string>& args, bool restarted) {
    return run_build("webp", args, restarted);
}

int cmd_apng(const std::vector<std::string>& args, bool restarted) {
    return run_build("apng", args, restarted);
}

}  // namespace lumivex::cli
