/*
 * Saves and loads a project as JSON: each frame's path, delay, transition flag and caption, plus
 * the output panel's choices. Paths are stored relative to the project file's folder and read back
 * as absolute paths against it, using a lexical normaliser over '/'-separated components.
 * save_project first copies frames that sit in the run's instance folder into a ".frames" folder
 * beside the project; write_project then renders the text with project_text and writes it
 * atomically. load_project checks the version, repairs or clamps bad values, and collects notes
 * for delays it shortened.
 */
#include "output/project.hpp"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "frames/adding.hpp"
#include "platform/folders.hpp"
#include "platform/work_folder.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace lumivex::output {

using support::Json;

namespace {

constexpr int kProjectVersion = 1;

// Resolves a path lexically. Empty and "." parts vanish, and ".." drops the previous part (or
// nothing at the root), so "/a/./b/../c" gives {a, c}; symbolic links are not followed.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    support::SplitCursor cur(path);
    while (auto p = support::split_next(cur, "/")) {
        if (p->empty() || *p == ".") continue;
        if (*p == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.emplace_back(*p);
    }
    return parts;
}

bool copy_file(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.flush();
    // Success needs the output stream still good after the flush and the input free of read
    // errors.
    return static_cast<bool>(out) && !in.bad();
}

std::string current_folder() {
    std::vector<char> buf(4096);
    // A working folder that cannot be read, or does not fit the buffer, is taken as the root.
    return ::getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string("/");
}

}  // namespace

std::string absolute_path(const std::string& base, const std::string& path) {
    // An absolute path ignores the base, and the result is normalised without a trailing slash.
    // For example, base "/home/u" with "../v/a.png" gives "/home/v/a.png", and a path that
    // normalises to nothing gives "/".
    const std::string joined = !path.empty() && path[0] == '/' ? path : base + "/" + path;
    std::string out;
    for (const std::string& c : components(joined)) out += "/" + c;
    return out.empty() ? "/" : out;
}

std::string relative_path(const std::string& folder, const std::string& path) {
    std::vector<std::string> from = components(folder), to = components(path);
    size_t common = 0;
    while (common < from.size() && common < to.size() && from[common] == to[common]) ++common;
    std::string out;
    // Climbs out of the rest of the folder, then descends into the path: folder "/p/q" and path
    // "/p/r/s.png" share one component, giving "../r/s.png".
    for (size_t i = common; i < from.size(); ++i) out += "../";
    for (size_t i = common; i < to.size(); ++i) out += to[i] + (i + 1 < to.size() ? "/" : "");
    // The folder itself: an empty path would read back as no path at all.
    return out.empty() ? "." : out;
}

std::vector<ProjectFrame> project_frames(const frames::FrameList& list) {
    std::vector<ProjectFrame> out;
    list.for_each([&](int, const frames::FrameEntry& e) {
        out.push_back({e.item->path, e.item->delay, e.item->is_transition, *e.item->text});
    });
    return out;
}

int run_project_frames(const Project& project, const frames::AddContext& ctx,
                       frames::FramePort& port, const std::atomic<int>* stop) {
    // The count starts from the frames already in the list, so the frame limit covers both those
    // and the project's frames.
    int size = port.frame_count();
    int added = 0;
    const size_t n = project.frames.size();
    for (size_t k = 0; k < n; ++k) {
        if (stop && stop->load() != 0) break;
        // At the limit, show_frame_limit runs once and the rest of the project is not loaded.
        if (size >= frames::MAX_FRAMES) {
            frames::show_frame_limit(ctx);
            break;
        }
        if (ctx.status) {
            char text[64];
            std::snprintf(text, sizeof text, "加载图片: %zu / %zu", k + 1, n);
            ctx.status(text);
        }
        std::optional<frames::PreparedFrame> frame =
            frames::prepare_frame(ctx, project_frame_item(project.frames[k]));
        // A frame that cannot be prepared is skipped without ending the run; only committed frames
        // count toward the limit and the return value.
        if (!frame) continue;
        port.commit(-1, std::move(*frame));
        ++size;
        ++added;
    }
    return added;
}

std::unique_ptr<frames::FrameItem> project_frame_item(const ProjectFrame& f) {
    // The item is made with default caption settings, which the saved caption then replaces whole.
    auto item = frames::new_frame_item(f.path, f.delay, frames::TextDefaults{}, f.is_transition);
    *item->text = f.text;
    return item;
}

std::string project_frames_folder(const std::string& project_file) {
    std::string name(support::file_name_of(project_file));
    const size_t dot = name.rfind('.');
    // The last extension is removed unless its dot starts the name: "/x/demo.lvx" gives
    // "/x/demo.frames", and ".demo" gives ".demo.frames".
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return support::join_path(support::parent_of(project_file), name + ".frames");
}

bool save_project(const std::string& path, const Project& project, std::string* error) {
    const std::string cwd = current_folder();
    const std::string file = absolute_path(cwd, path);
    const std::string folder = support::parent_of(file);

    // Frames made by the program (transitions, imports, recordings) live in
    // this run's work folder, which is emptied when the program ends: the
    // project keeps copies of them beside itself.
    const std::string work = platform::instance_folder();
    // Each copy goes into this one folder under its own file name, and the folder is made when a
    // frame needs it. The first copy that fails ends the save before the project file is written.
    const std::string kept = project_frames_folder(file);
    std::vector<std::string> paths;
    for (const ProjectFrame& f : project.frames) {
        std::string p = absolute_path(cwd, f.path);
        // Only files sitting directly in the instance folder are copied; an empty instance folder
        // name turns copying off.
        if (!work.empty() && support::parent_of(p) == work) {
            const std::string copy =
                support::join_path(kept, std::string(support::file_name_of(p)));
            if (!platform::make_folder(kept) || !copy_file(p, copy)) {
                *error = "无法保存项目的图片：" + copy;
                return false;
            }
            p = copy;
        }
        paths.push_back(std::move(p));
    }
    Project as_saved = project;
    for (size_t i = 0; i < paths.size(); ++i) as_saved.frames[i].path = paths[i];
    return write_project(file, as_saved, error);
}

bool write_project(const std::string& path, const Project& project, std::string* error) {
    const std::string file = absolute_path(current_folder(), path);
    const std::optional<std::string> text = project_text(file, project, error);
    if (!text) return false;
    std::string reason;
    // An encoding failure in project_text returns before any write; a write failure reports the
    // file and the reason from write_atomically.
    if (!support::write_atomically(file, *text, &reason)) {
        *error = "无法写入项目文件：" + file + "\n\n" + reason;
        return false;
    }
    return true;
}

std::optional<std::string> project_text(const std::string& path, const Project& project,
                                        std::string* error) {
    const std::string cwd = current_folder();
    const std::string file = absolute_path(cwd, path);
    const std::string folder = support::parent_of(file);
    std::vector<std::string> paths;
    // Paths are made absolute against the working folder before being made relative to the
    // project's folder, so a relative frame path is stored as seen from the project file.
    for (const ProjectFrame& f : project.frames) paths.push_back(absolute_path(cwd, f.path));

    Json root = Json::object();
    root.set("version", Json::number(kProjectVersion));
    Json& frames = root.set("frames", Json::array());
    for (size_t i = 0; i < project.frames.size(); ++i) {
        const ProjectFrame& f = project.frames[i];
        Json j = Json::object();
        j.set("path", Json::string(relative_path(folder, paths[i])));
        j.set("delay", Json::number(f.delay));
        j.set("transition", Json::boolean(f.is_transition));
        Json t = Json::object();
        t.set("enabled", Json::boolean(f.text.enabled));
        t.set("position", Json::number(f.text.position));
        t.set("font", Json::string(f.text.font_name));
        t.set("outline_color", Json::string(frames::color_text(f.text.outline_color)));
        t.set("color", Json::string(frames::color_text(f.text.color)));
        t.set("text", Json::string(f.text.text));
        j.set("text", std::move(t));
        frames.push(std::move(j));
    }
    const PanelChoices& p = project.panel;
    // The size is stored as "first" or "WxH", which load_project splits at the first 'x'.
    Json o = Json::object();
    o.set("size", Json::string(p.size_from_first
                                   ? "first"
                                   : std::to_string(p.width) + "x" + std::to_string(p.height)));
    o.set("loop", Json::number(p.loop_index));
    o.set("colors", Json::number(p.color_index));
    o.set("uniformity", Json::number(p.uniformity_index));
    o.set("background", Json::number(p.bg_fill));
    o.set("alpha_dither", Json::number(p.dither_index));
    o.set("font_size", Json::number(p.font_size));
    o.set("text_color", Json::number(p.text_color_index));
    o.set("icon_enabled", Json::boolean(p.icon_checked));
    o.set("icon", Json::string(p.icon_path.empty()
                                   ? std::string()
                                   : relative_path(folder, absolute_path(cwd, p.icon_path))));
    o.set("icon_position", Json::number(p.icon_position));
    if (p.crop.set()) o.set("crop", Json::string(crop_text(p.crop)));
    root.set("output", std::move(o));

    // Dumping fails when a string is not valid UTF-8; the error then names the project file and no
    // text is returned.
    std::optional<std::string> text = root.dump();
    if (!text) *error = "项目中的文件名或文字不是 UTF-8 文本，无法保存项目文件：" + file;
    return text;
}

namespace {

// Anything but '#' followed by six characters gives the fallback; "#112233" reads as 0x112233 and
// is kept as 0x332211.
uint32_t parse_color(const std::string& text, uint32_t fallback) {
    if (text.size() != 7 || text[0] != '#') return fallback;
    uint32_t rgb = support::parse_hex(text.substr(1));
    // Stored as "#rrggbb", kept as 0x00BBGGRR.
    return ((rgb >> 16) & 0xff) | (rgb & 0xff00) | ((rgb & 0xff) << 16);
}

}  // namespace

bool load_project(const std::string& path, Project* project, std::string* error) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = "无法打开项目文件：" + path;
        return false;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    std::string parse_error;
    auto root = Json::parse(ss.str(), &parse_error);
    // A file that is not JSON, or whose top level is not an object, is refused, with the parser's
    // message when it gave one.
    if (!root || !root->is_object()) {
        *error =
            "项目文件格式不对：" + path + (parse_error.empty() ? "" : " (" + parse_error + ")");
        return false;
    }
    // A missing version reads as 0 and is refused, as is any version newer than this code writes.
    const int version = root->int_or("version", 0);
    if (version < 1 || version > kProjectVersion) {
        *error = "不支持的项目文件版本：" + std::to_string(version);
        return false;
    }
    // Saved paths are relative to the project file's folder, so they are resolved against it and
    // not against the working folder.
    const std::string folder = support::parent_of(absolute_path(current_folder(), path));
    Project p;
    p.version = version;
    if (const Json* frames = root->get("frames"); frames && frames->is_array()) {
        for (const Json& j : frames->items()) {
            ProjectFrame fr;
            const std::string rel = j.string_or("path", "");
            // A frame without a path is dropped, so later frames move up and the frame number in a
            // note counts only kept frames.
            if (rel.empty()) continue;
            fr.path = absolute_path(folder, rel);
            fr.delay = j.number_or("delay", 0.2);
            // A missing delay gives 0.2. Negative, NaN and infinite delays also become 0.2; the
            // negated comparison is what catches NaN.
            if (!(fr.delay >= 0) || !std::isfinite(fr.delay)) fr.delay = 0.2;
            if (fr.delay > frames::kMaxFrameDelay) {
                // A GIF holds no more; a longer delay would wrap around.
                p.notes.push_back("第 " + std::to_string(p.frames.size() + 1) + " 帧的延迟 " +
                                  support::format_general(fr.delay) + " 秒超过了gif动态图的上限 " +
                                  "655.35 秒，已改为 655.35 秒：" + fr.path);
                fr.delay = frames::kMaxFrameDelay;
            }
            // Without a "text" object, the frame keeps ProjectFrame's own caption defaults rather
            // than the ones read below.
            fr.is_transition = j.bool_or("transition", false);
            if (const Json* t = j.get("text")) {
                fr.text.enabled = t->bool_or("enabled", false);
                fr.text.position = t->int_or("position", 4);
                // truncate_gbk cuts the font name to 15 and the caption to 127; both colours fall
                // back to 0xffffff when malformed.
                fr.text.font_name =
                    std::string(support::truncate_gbk(t->string_or("font", ""), 15));
                fr.text.outline_color = parse_color(t->string_or("outline_color", ""), 0xffffff);
                fr.text.color = parse_color(t->string_or("color", ""), 0xffffff);
                fr.text.text = std::string(support::truncate_gbk(t->string_or("text", ""), 127));
            }
            p.frames.push_back(std::move(fr));
        }
    }
    if (const Json* o = root->get("output")) {
        PanelChoices& c = p.panel;
        const std::string size = o->string_or("size", "first");
        size_t x = size.find('x');
        // No 'x' means the first picture's size; otherwise atoi reads each side, so "800x600"
        // gives 800 by 600 and junk reads as 0.
        c.size_from_first = size == "first" || x == std::string::npos;
        if (!c.size_from_first) {
            c.width = std::atoi(size.substr(0, x).c_str());
            c.height = std::atoi(size.substr(x + 1).c_str());
            // A side below 1 or above 16384 drops the fixed size in favour of the first picture's
            // size.
            if (c.width < 1 || c.height < 1 || c.width > 16384 || c.height > 16384)
                c.size_from_first = true;
        }
        // Out-of-range values take the key's default rather than the nearest bound, so a loop
        // index of 12 becomes 0.
        auto clamp = [](int v, int lo, int hi, int fallback) {
            return v >= lo && v <= hi ? v : fallback;
        };
        c.loop_index = clamp(o->int_or("loop", 0), 0, 9, 0);
        c.color_index =
            clamp(o->int_or("colors", kDefaultColorCountIndex), 0, 12, kDefaultColorCountIndex);
        c.uniformity_index = clamp(o->int_or("uniformity", 0), 0, 10, 0);
        c.bg_fill = clamp(o->int_or("background", 1), 0, 3, 1);
        c.dither_index = clamp(o->int_or("alpha_dither", 0), 0, 13, 0);
        c.font_size = clamp(o->int_or("font_size", 20), 1, 500, 20);
        c.text_color_index = clamp(o->int_or("text_color", 6), 0, 11, 6);
        c.icon_checked = o->bool_or("icon_enabled", false);
        const std::string icon = o->string_or("icon", "");
        // The icon path is resolved against the project's folder, like the frame paths; an empty
        // one means no icon file.
        c.icon_path = icon.empty() ? std::string() : absolute_path(folder, icon);
        c.icon_position = clamp(o->int_or("icon_position", 2), 0, 5, 2);
        // A crop that does not read is no crop: the whole frame is output.
        if (std::optional<Crop> crop = parse_crop(o->string_or("crop", ""))) c.crop = *crop;
    }
    *project = std::move(p);
    // *project was replaced only after everything was read; each failure above returned with it
    // untouched.
    return true;
}

}  // namespace lumivex::output
