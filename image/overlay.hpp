// Text and icon stamps: the font table, rendering one line of text into a
// transparent box and placing it, the icon checks and placement, and the
// margins dialog's validation.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "platform/magick_handles.hpp"
#include "platform/registry.hpp"
#include "platform/settings.hpp"
#include "support/containers.hpp"
#include "support/prompter.hpp"

namespace lumivex::image {

using platform::TextMargins;
using platform::WandPtr;

// Text and icon positions.
enum Position {
    POS_LEFT_TOP = 0,       // 左侧上方
    POS_LEFT_BOTTOM = 1,    // 左侧下方
    POS_RIGHT_TOP = 2,      // 右侧上方
    POS_RIGHT_BOTTOM = 3,   // 右侧下方
    POS_CENTER_BOTTOM = 4,  // 中间下方
    POS_CENTER = 5,         // 正中间
};

// A font file the system has, with the family names it carries.
struct InstalledFont {
    std::string file;
    std::vector<std::string> families;
};

// Display name -> font file, in the order the names were found.
class FontTable {
  public:
    FontTable();

    // The fonts fontconfig knows.
    static FontTable build();
    // From a list of installed fonts: the candidates by file name first, then
    // the Linux fonts that stand in for a missing one.
    static FontTable build_from(const std::vector<InstalledFont>& fonts);

    const std::vector<std::string>& names() const { return names_; }
    bool empty() const { return names_.empty(); }
    // The file of exactly that name, or nullptr.
    const std::string* path_of(const std::string& name) const;
    // The file for a frame's font: its own, else the first of the table;
    // nullptr when the table is empty (then no text is drawn).
    const std::string* resolve(const std::string& name) const;

  private:
    void add(const char* name, const std::string& file);
    // Keys are the display names of the candidate table (static texts).
    std::vector<std::string> names_;
    std::unique_ptr<support::HashMap<const char*, std::string>> map_;
};

// Every font file fontconfig knows, with its families.
std::vector<InstalledFont> installed_fonts();

// A text line rendered into a transparent box (the current image of `wand`; a
// 1920 x 1 measuring image stays in front of it), and where it goes on the frame.
struct TextImage {
    WandPtr wand;
    double x = 0;
    double y = 0;
    size_t box_width = 0;
    size_t box_height = 0;
};

struct TextBox {
    size_t width = 0;
    size_t height = 0;
};
// Box size from the font metrics: ascender, descender, pen advance.
TextBox text_box_size(double ascender, double descender, double advance, bool outline);
// Top-left corner of a box on a W x H frame.
void text_position(int frame_w, int frame_h, size_t box_w, size_t box_h, int position,
                   const TextMargins& margins, double* x, double* y);

// `second_color` and `fill_color` are "#rrggbb" in lower case.
TextImage render_text(int frame_w, int frame_h, const std::string& text,
                      const std::string& second_color, const std::string& fill_color,
                      const std::string& font_path, double font_size, int position, bool outline,
                      const TextMargins& margins);

// The icon laid on every frame.
struct IconOverlay {
    WandPtr wand;
    long x = 0;
    long y = 0;
};

// Icon position on a W x H frame for an iw x ih icon.
void icon_position(int frame_w, int frame_h, int icon_w, int icon_h, int position, long* x,
                   long* y);

// Checks a file chosen with the icon chooser. Returns the path to put in the
// icon path box, or "" after telling the user why not.
std::string check_icon_choice(const std::string& path, support::PromptOwner owner = nullptr);

// Loads the icon before an output. Unchecked or empty path: no icon, true.
// A missing, unsupported, too large or unreadable icon: the message, false.
bool prepare_icon(bool checked, const std::string& path, int position, int frame_w, int frame_h,
                  IconOverlay* overlay, support::PromptOwner owner = nullptr);

// The margins dialog. Boxes in the order centre-bottom, left, right, top,
// bottom, as percentages.
using MarginBoxes = std::array<std::string, 5>;
// What the boxes show for these margins ("%0.2f" of the percentage).
MarginBoxes margin_box_texts(const TextMargins& margins);
struct MarginCheck {
    bool ok = false;
    int bad_box = -1;     // the box to focus when not ok
    std::string message;  // shown with caption "提示"
    TextMargins margins;  // when ok
};
MarginCheck check_margin_boxes(const MarginBoxes& boxes);
// "确定": checks, tells the user what is wrong (owner the dialog), or stores.
MarginCheck confirm_margins(const MarginBoxes& boxes, platform::RegistryStore& store,
                            platform::Settings& settings, support::PromptOwner dialog = nullptr);

}  // namespace lumivex::image
