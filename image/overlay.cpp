#include "image/overlay.hpp"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::image {

using platform::MagickMemoryPtr;
using support::PromptIcon;

namespace {

struct Candidate {
    const char* name;
    std::vector<const char*> files;
    // Families of fonts Linux distributions ship that stand in for the file.
    std::vector<const char*> families;
};

const std::vector<Candidate>& candidates() {
    // A function-local static, built on the first call, whose strings live for the whole program,
    // as the FontTable keys need.
    static const std::vector<Candidate> table = {
        {"黑体", {"SIMHEI.TTF"}, {"WenQuanYi Zen Hei", "Noto Sans CJK SC"}},
        {"楷体", {"SIMKAI.TTF"}, {"AR PL UKai CN", "AR PL UKai TW", "AR PL UKai HK"}},
        {"宋体", {"simsun.ttc"}, {"AR PL UMing CN", "AR PL UMing TW", "Noto Serif CJK SC"}},
        {"微软雅黑", {"msyh.ttf", "msyh.ttc"}, {"WenQuanYi Micro Hei"}},
        {"幼圆", {"simyou.ttf", "youyuan.ttf"}, {}},
        {"阿里普惠体", {"alibaba-puhuiti-regular.ttf"}, {}},
    };
    return table;
}

}  // namespace

// The map is allocated here, so every FontTable, even an empty one, has a map that path_of can
// use.
FontTable::FontTable() : map_(std::make_unique<support::HashMap<const char*, std::string>>()) {}

// names_ keeps insertion order for names() and for resolve's fallback; the map key is the pointer
// taken from the static candidate table.
void FontTable::add(const char* name, const std::string& file) {
    names_.emplace_back(name);
    map_->put(name, file);
}

const std::string* FontTable::path_of(const std::string& name) const {
    return map_->get(name.c_str());
}

// Example: a table holding 黑体 and 宋体, asked for 楷体, gives 黑体's file.
const std::string* FontTable::resolve(const std::string& name) const {
    if (const std::string* p = path_of(name)) return p;
    return names_.empty() ? nullptr : path_of(names_.front());
}

FontTable FontTable::build_from(const std::vector<InstalledFont>& fonts) {
    FontTable table;
    // Candidates are visited in table order, so names_ follows that order with the unfound ones
    // left out.
    for (const Candidate& c : candidates()) {
        std::string found;
        // Windows' own file first (copied fonts keep their names, in any case).
        for (const char* file : c.files) {
            // Each file name is sought across all fonts before the next is tried, comparing only
            // the last path component without regard to case, and the file must still exist.
            // Example: with only msyh.ttc installed, 微软雅黑 is found by its second name.
            for (const InstalledFont& f : fonts) {
                if (support::equals_nocase(support::file_name_of(f.file), file) &&
                    support::file_exists(f.file)) {
                    found = f.file;
                    break;
                }
            }
            if (!found.empty()) break;
        }
        // Families are tried only when no file name matched, first family first, stopping once one
        // is found.
        for (const char* family : c.families) {
            if (!found.empty()) break;
            for (const InstalledFont& f : fonts) {
                bool match = false;
                // Any one of the font's families may match.
                for (const std::string& fam : f.families)
                    if (support::equals_nocase(fam, family)) match = true;
                if (match && support::file_exists(f.file)) {
                    found = f.file;
                    break;
                }
            }
        }
        if (!found.empty()) table.add(c.name, found);
    }
    return table;
}

std::vector<InstalledFont> installed_fonts() {
    std::vector<InstalledFont> out;
    // When fontconfig cannot start, the list is empty, so the table is too.
    if (!FcInit()) return out;
    // An empty pattern matches every font; the object set asks only for file, family and
    // collection index.
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_FAMILY, FC_INDEX, nullptr);
    FcFontSet* set = FcFontList(nullptr, pattern, objects);
    if (set) {
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* file = nullptr;
            // Entries with no file are skipped.
            if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            int index = 0;
            // A font without an index value keeps index 0 and stays in the list.
            FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
            // ImageMagick draws with the first face of a collection.
            if (index != 0) continue;
            InstalledFont f;
            // The file and family strings are copied into std::string before FcFontSetDestroy
            // frees the set that owns them.
            f.file = reinterpret_cast<const char*>(file);
            FcChar8* family = nullptr;
            // Takes every family value, k = 0, 1, and so on, until fontconfig reports no more.
            for (int k = 0;
                 FcPatternGetString(set->fonts[i], FC_FAMILY, k, &family) == FcResultMatch; ++k)
                f.families.emplace_back(reinterpret_cast<const char*>(family));
            out.push_back(std::move(f));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return out;
}

FontTable FontTable::build() {
    return build_from(installed_fonts());
}

TextBox text_box_size(double ascender, double descender, double advance, bool outline) {
    TextBox box;
    // t is advance + 1 truncated. Example: advance 37.4 gives t = 38, so width 38, then 41 with
    // the outline's 3.
    auto t = static_cast<long>(advance + 1);
    long bw = advance > static_cast<double>(t) ? t + 1 : t;
    // span is ascender minus descender, the descender normally being negative; u adds 2, and a
    // fractional span adds one more. Example: 18.5 and -4.2 give 22.7, u = 24, then 25, then 28
    // with the outline.
    const double span = ascender - descender;
    auto u = static_cast<long>(span + 2);
    long bh = span != std::trunc(span) ? u + 1 : u;
    // The outline takes 3: render_text draws it at offsets up to 2 around the fill at 1.
    const long grow = outline ? 3 : 1;
    bw += grow;
    bh += grow;
    // At least 1 on each side, so MagickNewImage never gets a zero size.
    box.width = static_cast<size_t>(bw > 1 ? bw : 1);
    box.height = static_cast<size_t>(bh > 1 ? bh : 1);
    return box;
}

void text_position(int frame_w, int frame_h, size_t box_w, size_t box_h, int position,
                   const TextMargins& margins, double* x, double* y) {
    // Positions are worked in 1/400 units of the frame. Margins, fractions as check_margin_boxes
    // stores them, become whole units by truncating margin * 400; horizontal margins scale by the
    // smaller axis factor, vertical ones by sy.
    const float sx = static_cast<float>(frame_w) / 400.0f;
    const float sy = static_cast<float>(frame_h) / 400.0f;
    const float s_min = sx < sy ? sx : sy;
    const auto lu = static_cast<int>(margins.left * 400.0f);
    const auto ru = static_cast<int>(margins.right * 400.0f);
    const auto tu = static_cast<int>(margins.top * 400.0f);
    const auto bu = static_cast<int>(margins.bottom * 400.0f);
    const auto cu = static_cast<int>(margins.center_bottom * 400.0f);
    const int bw = static_cast<int>(box_w);
    const int bh = static_cast<int>(box_h);
    // Example: an 800 x 600 frame gives sx 2, sy 1.5, s_min 1.5; left 0.05 gives lu 20 and left
    // 30; top 0.05 gives 30; a 100 x 40 box with bottom 0.05 gives bottom 560 - 30 = 530.
    const float left = static_cast<float>(lu) * s_min;
    const float right = static_cast<float>(frame_w - bw) - static_cast<float>(ru) * s_min;
    const float top = static_cast<float>(tu) * sy;
    const float bottom = static_cast<float>(frame_h - bh) - static_cast<float>(bu) * sy;
    switch (position) {
        case POS_LEFT_TOP:
            *x = left;
            *y = top;
            break;
        case POS_LEFT_BOTTOM:
            *x = left;
            *y = bottom;
            break;
        case POS_RIGHT_TOP:
            *x = right;
            *y = top;
            break;
        case POS_RIGHT_BOTTOM:
            *x = right;
            *y = bottom;
            break;
        // Integer halves. Example: frame 801 wide and box 100 give x = 400 - 50 = 350.
        case POS_CENTER:
            *x = frame_w / 2 - bw / 2;
            *y = frame_h / 2 - bh / 2;
            break;
        // POS_CENTER_BOTTOM has no case of its own and lands here, with the center_bottom margin
        // scaled by sy.
        default:  // 中间下方, and anything unknown
            *x = frame_w / 2 - bw / 2;
            *y = static_cast<float>(frame_h - bh) - static_cast<float>(cu) * sy;
            break;
    }
}

TextImage render_text(int frame_w, int frame_h, const std::string& text,
                      const std::string& second_color, const std::string& fill_color,
                      const std::string& font_path, double font_size, int position, bool outline,
                      const TextMargins& margins) {
    TextImage out;
    out.wand = platform::new_wand();
    MagickWand* m = out.wand.get();
    platform::PixelWandPtr pixel = platform::new_pixel_wand();
    // A 1920 x 1 scratch image gives MagickQueryFontMetrics an image to measure against; it stays
    // first in the wand.
    MagickNewImage(m, 1920, 1, pixel.get());
    platform::DrawingWandPtr draw(NewDrawingWand());
    DrawSetFont(draw.get(), font_path.c_str());
    DrawSetFontSize(draw.get(), font_size);

    double ascender = 0, descender = 0, advance = 0;
    {
        // The metrics array is freed at the closing brace; entries 2, 3 and 11 are ascender,
        // descender and origin x, the pen's place after the text. When the query fails all three
        // stay 0, which gives a box of 1 + grow by 2 + grow.
        MagickMemoryPtr<double> metrics(MagickQueryFontMetrics(m, draw.get(), text.c_str()));
        if (metrics) {
            ascender = metrics.get()[2];
            descender = metrics.get()[3];
            advance = metrics.get()[11];
        }
    }
    TextBox box = text_box_size(ascender, descender, advance, outline);
    out.box_width = box.width;
    out.box_height = box.height;
    text_position(frame_w, frame_h, box.width, box.height, position, margins, &out.x, &out.y);

    // The background is made fully transparent before the box image is created; it follows the
    // scratch image and becomes the wand's current image.
    PixelSetOpacity(pixel.get(), 0.0);
    PixelSetAlpha(pixel.get(), 0.0);
    MagickNewImage(m, box.width, box.height, pixel.get());
    // South gravity anchors each annotation at the bottom centre, and dx, dy are offsets from
    // there.
    DrawSetGravity(draw.get(), SouthGravity);
    if (outline) {
        // The outline takes the contrasting colour, black under a white fill and white otherwise,
        // drawn at (0,1), (1,0), (2,1), (1,2): left, up, right and down of the fill's (1,1).
        PixelSetColor(pixel.get(), fill_color == "#ffffff" ? "#000000" : "#ffffff");
        DrawSetFillColor(draw.get(), pixel.get());
        for (auto [dx, dy] : {std::pair{0, 1}, {1, 0}, {2, 1}, {1, 2}})
            MagickAnnotateImage(m, draw.get(), dx, dy, 0, text.c_str());
    }
    // The fill is drawn last, on top of the outline.
    PixelSetColor(pixel.get(), fill_color.c_str());
    DrawSetFillColor(draw.get(), pixel.get());
    MagickAnnotateImage(m, draw.get(), 1, 1, 0, text.c_str());
    // Sharpening applies only when the second colour is exactly "#ff619d".
    if (second_color == "#ff619d") MagickSharpenImage(m, 10, 10);
    return out;
}

void icon_position(int frame_w, int frame_h, int icon_w, int icon_h, int position, long* x,
                   long* y) {
    // right and bottom put the icon flush with the far edges. Example: an 800 x 600 frame and a
    // 100 x 50 icon give 700 and 550, so the centre is (350, 275).
    const long right = frame_w - icon_w;
    const long bottom = frame_h - icon_h;
    switch (position) {
        case POS_LEFT_TOP:
            *x = 0, *y = 0;
            break;
        case POS_LEFT_BOTTOM:
            *x = 0, *y = bottom;
            break;
        case POS_RIGHT_BOTTOM:
            *x = right, *y = bottom;
            break;
        case POS_CENTER_BOTTOM:
            *x = right / 2, *y = bottom;
            break;
        case POS_CENTER:
            *x = right / 2, *y = bottom / 2;
            break;
        default:
            *x = right, *y = 0;
            break;  // 右侧上方, and anything unknown
    }
}

namespace {

const char* const kUnsupportedIcon = "选中的文件格式不受支持，请选择 PNG 或 JPG 格式的图片。";

}  // namespace

std::string check_icon_choice(const std::string& path, support::PromptOwner owner) {
    ImageHeader h;
    if (read_image_header(path, &h)) {
        // Only PNG and JPEG pass; BMP, GIF and files without a readable header fall through to the
        // unsupported message.
        if (h.type == "PNG") return path;
        if (h.type == "JPEG") {
            // A CMYK JPEG gets its own warning rather than the unsupported one.
            if (!is_cmyk_file(path)) return path;
            support::prompt(
                "选择的图标文件是一个使用了[CMYK颜色模式]的JPG图片，请先将图标文件转换成[RGB颜色"
                "模式]后再使用。",
                "提示", PromptIcon::Warning, owner);
            return std::string();
        }
    }
    support::prompt(kUnsupportedIcon, "错误", PromptIcon::Warning, owner);
    return std::string();
}

bool prepare_icon(bool checked, const std::string& path, int position, int frame_w, int frame_h,
                  IconOverlay* overlay, support::PromptOwner owner) {
    // With no icon the wand is reset, so an earlier icon is not drawn; true lets the output go on.
    if (!checked || path.empty()) {
        overlay->wand.reset();
        return true;
    }
    if (!support::file_exists(path)) {
        // Tells a path that does not exist from one that exists but cannot be used: ENOENT gives
        // the short message, anything else the detailed text from read_problem.
        const bool missing = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
        support::prompt(
            missing ? std::string("选择的图标文件不存在，请重新选择")
                    : support::file_problem_text("无法使用选择的图标文件", path,
                                                 support::read_problem(path) + "请重新选择。"),
            "提示", PromptIcon::Warning, owner);
        return false;
    }
    ImageHeader h;
    // The header check refuses an unsupported file before any decoding.
    if (!read_image_header(path, &h) || (h.type != "PNG" && h.type != "JPEG")) {
        support::prompt(kUnsupportedIcon, "错误", PromptIcon::Warning, owner);
        return false;
    }
    // The declared size is checked against the frame before decoding. Example: a 900 x 100 icon on
    // an 800 x 600 frame is refused with both sizes in the message.
    if (h.width > frame_w || h.height > frame_h) {
        char text[256];
        std::snprintf(text, sizeof text,
                      "选择的图标尺寸过大(%d x %d)，请选择一个不大于 %d x %d 的图标。", h.width,
                      h.height, frame_w, frame_h);
        support::prompt(text, "提示", PromptIcon::Warning, owner);
        return false;
    }
    // The icon is decoded into a fresh wand; overlay is changed only on success, so each failure
    // return leaves it as it was.
    WandPtr icon = platform::new_wand();
    if (!read_image_into(icon.get(), path)) {
        support::note_detail(
            magick_error_text("MagickReadImage(图标文件)", "main", 5037, icon.get()));
        support::prompt(support::file_problem_text(
                            "无法读取图标文件", path,
                            "文件已损坏，或不是支持的图片格式。请重新选择一个 PNG 或 JPG 图标。"),
                        "错误", PromptIcon::Error, owner);
        return false;
    }
    // The position uses the decoded size, not the header's.
    const auto iw = static_cast<int>(MagickGetImageWidth(icon.get()));
    const auto ih = static_cast<int>(MagickGetImageHeight(icon.get()));
    icon_position(frame_w, frame_h, iw, ih, position, &overlay->x, &overlay->y);
    overlay->wand = std::move(icon);
    return true;
}

MarginBoxes margin_box_texts(const TextMargins& m) {
    MarginBoxes boxes;
    // Boxes in the dialog's order, each as a percentage with two decimals. Example: left 0.05
    // shows as "5.00".
    const float values[5] = {m.center_bottom, m.left, m.right, m.top, m.bottom};
    for (size_t i = 0; i < 5; ++i)
        boxes[i] = support::format_fixed(static_cast<double>(values[i] * 100.0f), 2);
    return boxes;
}

MarginCheck check_margin_boxes(const MarginBoxes& boxes) {
    static const char* const kEmpty[5] = {"请输入【加文字】 位置：【中间下方】的【下边距】",
                                          "请输入【左边距】", "请输入【右边距】",
                                          "请输入【上边距】", "请输入【下边距】"};
    static const char* const kNotNumber[5] = {
        "输入的【加文字】 位置：【中间下方】的【下边距】有误！\n\n请输入一个数值, 支持小数。",
        "输入的【左边距】有误！\n\n 请输入一个数值, 支持小数。",
        "输入的【右边距】有误！\n\n请输入一个数值, 支持小数。",
        "输入的【上边距】有误！\n\n请输入一个数值, 支持小数。",
        "输入的【下边距】有误！\n\n请输入一个数值, 支持小数。"};
    static const char* const kRange[5] = {
        "输入的【加文字】 位置：【中间下方】的下边距有误！\n\n请输入一个 0.01 ～ 49.99 "
        "范围内的值, 支持小数。",
        "输入的【左边距】有误！\n\n请输入一个 0.01 ～ 49.99 范围内的值, 支持小数。",
        "输入的【右边距】有误！\n\n请输入一个 0.01 ～ 49.99 范围内的值, 支持小数。",
        "输入的【上边距】有误！\n\n请输入一个 0.01 ～ 49.99 范围内的值, 支持小数。",
        "输入的【下边距】有误！\n\n请输入一个 0.01 ～ 49.99 范围内的值, 支持小数。"};

    MarginCheck check;
    std::string texts[5];
    // This first pass checks every box for emptiness and then for a number, in box order, and
    // reports the first failure; ranges are checked only once all five parse. Each box is cut to 7
    // characters before trimming.
    for (int i = 0; i < 5; ++i) {
        // The boxes are read up to 7 characters.
        texts[i] = std::string(
            support::trim(std::string_view(boxes[static_cast<size_t>(i)]).substr(0, 7)));
        if (texts[i].empty()) {
            check.bad_box = i;
            check.message = kEmpty[i];
            return check;
        }
        if (!support::is_number(texts[i])) {
            check.bad_box = i;
            check.message = kNotNumber[i];
            return check;
        }
    }
    float values[5];
    for (int i = 0; i < 5; ++i) {
        // is_number took only digits and one '.': "%f" in the "C" locale reads it all.
        const float v = support::scan_float(texts[i]).value_or(0.0f);
        // Strictly between 0 and 50; the negated form also refuses NaN.
        if (!(v > 0.0f && v < 50.0f)) {
            check.bad_box = i;
            check.message = kRange[i];
            return check;
        }
        // Percent to fraction, plus 0.000001: 5 becomes about 0.050001. text_position truncates
        // margin * 400, and this small lift keeps a value from landing a hair below a whole unit.
        values[i] = static_cast<float>(static_cast<double>(v) / 100.0 + 0.000001);
    }
    check.ok = true;
    check.margins.center_bottom = values[0];
    check.margins.left = values[1];
    check.margins.right = values[2];
    check.margins.top = values[3];
    check.margins.bottom = values[4];
    return check;
}

MarginCheck confirm_margins(const MarginBoxes& boxes, platform::RegistryStore& store,
                            platform::Settings& settings, support::PromptOwner dialog) {
    // Margins are stored only when every box passes; otherwise the message is shown over the
    // dialog, and the result's bad_box says which box to focus.
    MarginCheck check = check_margin_boxes(boxes);
    if (!check.ok) {
        support::prompt(check.message, "提示", PromptIcon::Warning, dialog);
        return check;
    }
    platform::save_margins(store, settings, check.margins);
    return check;
}

}  // namespace lumivex::image
