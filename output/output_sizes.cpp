/*
 * Keeps the output size list behind the drop-down: entry 0 stands for the first picture's size,
 * fourteen fixed sizes come first, and custom sizes are appended after them. select and
 * choose_custom set the remembered index, width and height, and apply copies these into the panel
 * choices.
 */
#include "output/output_sizes.hpp"

#include <cstdio>

namespace lumivex::output {

namespace {

const char* const kFixedTexts[] = {
    "以第1张图片尺寸为准", "      ( 200 x 200)", "      ( 360 x 200)", "      ( 400 x 400)",
    "      ( 430 x 430)",  "      ( 450 x 450)", " 16:9 ( 480 x 270)", "  4:3 ( 480 x 360)",
    " 16:9 ( 640 x 360)",  "  4:3 ( 640 x 480)", " 16:9 ( 720 x 404)", "  4:3 ( 720 x 540)",
    " 16:9 ( 750 x 422)",  "  4:3 ( 750 x 562)"};
constexpr int kFixed = 14;

}  // namespace

OutputSizes::OutputSizes()
    : sizes_{"0x0",     "200x200", "360x200", "400x400", "430x430", "450x450", "480x270",
             "480x360", "640x360", "640x480", "720x404", "720x540", "750x422", "750x562"} {}

std::vector<std::string> OutputSizes::combo_texts() const {
    // The fixed texts replace the first fourteen sizes. Added sizes show as stored, so after
    // choose_custom(800, 600) on a new list "800x600" is entry 14 and the custom entry moves to
    // 15.
    std::vector<std::string> out(std::begin(kFixedTexts), std::end(kFixedTexts));
    for (size_t i = kFixed; i < sizes_.size(); ++i) out.push_back(sizes_[i]);
    out.emplace_back("自定义...");
    return out;
}

void OutputSizes::select(int index) {
    int w = 0, h = 0;
    char sep = 0;
    // Entry 0, an out-of-range index and text not of the form WxH all fall back to the first
    // picture's size, with 400x400 as width and height.
    if (index <= 0 || index >= custom_index() ||
        std::sscanf(sizes_[static_cast<size_t>(index)].c_str(), "%d%c%d", &w, &sep, &h) != 3) {
        remembered_ = 0;
        width_ = height_ = 400;
        return;
    }
    remembered_ = index;
    width_ = w;
    height_ = h;
}

int OutputSizes::choose_custom(int width, int height) {
    const std::string text = std::to_string(width) + "x" + std::to_string(height);
    int index = -1;
    // A size already in the list, fixed or added, is reused rather than added twice.
    for (size_t i = 0; i < sizes_.size(); ++i)
        if (sizes_[i] == text) index = static_cast<int>(i);
    if (index < 0) {
        sizes_.push_back(text);
        index = static_cast<int>(sizes_.size()) - 1;
    }
    remembered_ = index;
    width_ = width;
    height_ = height;
    return index;
}

void OutputSizes::apply(PanelChoices* panel) const {
    panel->size_from_first = remembered_ == 0;
    panel->width = width_;
    panel->height = height_;
}

}  // namespace lumivex::output
