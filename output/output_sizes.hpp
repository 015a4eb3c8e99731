// The output size drop-down of the output panel: its fixed entries, the sizes
// the user adds through "自定义...", and the size it hands to the output.
#pragma once

#include <string>
#include <vector>

#include "output/compose.hpp"

namespace lumivex::output {

class OutputSizes {
  public:
    OutputSizes();

    // The drop-down's texts: the fixed entries, the added sizes, "自定义...".
    std::vector<std::string> combo_texts() const;
    // "0x0" (the first picture's size), "200x200", ... and the added sizes.
    const std::vector<std::string>& sizes() const { return sizes_; }
    int remembered() const { return remembered_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // The index of "自定义...".
    int custom_index() const { return static_cast<int>(sizes_.size()); }

    // An entry other than "自定义..." was chosen (0 or out of range: the first
    // picture's size).
    void select(int index);
    // The custom size dialog's OK: the size's entry when the list has it, else
    // a new entry before "自定义...". Returns the entry to select.
    int choose_custom(int width, int height);

    // Into the panel's choices.
    void apply(PanelChoices* panel) const;

  private:
    std::vector<std::string> sizes_;
    int remembered_ = 0;
    int width_ = 400;
    int height_ = 400;
};

}  // namespace lumivex::output
