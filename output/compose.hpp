// The output settings every output shares, the per-frame composition of the GIF
// build, the MP4 encoder and the preview, and the choices of the main window's
// output panel they come from.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "frames/frame_list.hpp"
#include "image/overlay.hpp"
#include "output/crop.hpp"
#include "platform/magick_handles.hpp"
#include "support/prompter.hpp"

namespace lumivex::output {

using platform::WandPtr;

enum class ComposeMode { Gif = 1, Video = 2 };

struct OutputSettings {
    int width = 400;
    int height = 400;
    int color_count = 0;        // 0: no explicit quantisation
    int posterize_levels = 0;   // 0: off
    int loop_count = 0;         // 0: endless
    bool smaller_file = false;  // GIF: unchanged pixels transparent
    float alpha_dither_percent = 0;
    int bg_fill = 1;  // 0 透明, 1 白色, 2 黑色, 3 透明 - 强制去重影
    std::string bg_color = "#ffffff";
    // Text style shared by all frames.
    int font_size = 20;
    bool outline = false;
    image::TextMargins margins;
    // Applied after composition: the output is the crop's size.
    Crop crop;
    int output_width() const { return crop.set() ? crop.width : width; }
    int output_height() const { return crop.set() ? crop.height : height; }
};

// The colour count the panel starts with: "256色".
constexpr int kDefaultColorCountIndex = 3;

// The output panel as the user left it (what the combo boxes hold); the
// defaults are what the window starts with.
struct PanelChoices {
    bool size_from_first = true;  // "以第1张图片尺寸为准"
    int width = 400;              // the chosen size otherwise
    int height = 400;
    int color_index = kDefaultColorCountIndex;  // " 默认", "512色" ... "  2色"
    int uniformity_index = 0;                   // "", "100%" ... " 10%"
    int loop_index = 0;                         // "无限次", "   1次" ... "   9次"
    int dither_index = 0;                       // "  无", "100%" ... " 50%"
    int bg_fill = 1;
    int font_size = 20;
    int text_color_index = frames::kDefaultColorIndex;
    bool icon_checked = false;
    std::string icon_path;
    int icon_position = 2;
    Crop crop;
};

// The combo boxes' tables.
int color_count_for_index(int index);       // 0, 512, 384, 256 ... 2
int posterize_levels_for_index(int index);  // 0, 32, 24, 20 ... 6
float dither_percent_for_index(int index);  // 0, 100, 99 ... 50
// The transparency dither applies only with a transparent background.
bool dither_enabled(int bg_fill);

// Fixes the output size (the first frame's when so chosen), loads the icon and
// reads the panel. False after a message.
bool prepare_output_settings(const PanelChoices& panel, const frames::FrameList& list,
                             OutputSettings* settings, image::IconOverlay* icon,
                             support::PromptOwner owner = nullptr);

// Everything compose_frame reads besides the frame.
struct ComposeContext {
    const OutputSettings& settings;
    const image::FontTable& fonts;
    const image::IconOverlay& icon;
    support::PromptOwner owner = nullptr;
};

// One copy of the icon for each composing thread: a wand is not shared
// between threads.
std::vector<image::IconOverlay> icon_copies(const image::IconOverlay& icon, int threads);

// One frame at the output size with its text, the icon and the alpha treatment
// of the mode. Null when the picture cannot be read: the read error is shown,
// or, when `read_error` is given, left there for the caller to show (a build
// reading on several threads shows one message, not one per thread).
WandPtr compose_frame(const frames::FrameItem& item, ComposeMode mode, bool for_preview,
                      const ComposeContext& ctx, std::string* read_error = nullptr);

// A composed frame's pixels (RGBA, 16 bits a channel) to compare it with
// another; "" when it cannot be composed.
std::string composed_pixels(const frames::FrameItem& item, ComposeMode mode,
                            const ComposeContext& ctx);

// GIF delay in hundredths of a second: (delay + 0.00012) x 100, truncated, at
// most 65535 (the field's largest): a longer delay never wraps.
long gif_ticks(double delay);

}  // namespace lumivex::output
