// The document the user edits: an ordered list of frames, each with its own
// delay and text settings, plus what the thumbnail view shows of it (thumbnail,
// selection, focus). Every command of the window on the list is an operation
// here, so it can be tested without a window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/containers.hpp"

namespace lumivex::frames {

constexpr int MAX_FRAMES = 1900;

struct FrameText {
    bool enabled = false;
    int position = 4;            // 0..5, the text positions
    std::string font_name;       // a display name of the font table, at most 15 characters
    uint32_t outline_color = 0;  // 0x00BBGGRR
    uint32_t color = 0;          // 0x00BBGGRR
    std::string text;            // at most 127 bytes as GBK counts them
};

struct FrameItem {
    std::string path;
    double delay = 0;  // seconds, never negative
    std::string delay_label;
    std::string file_name;
    std::unique_ptr<FrameText> text = std::make_unique<FrameText>();
    bool is_transition = false;
};

// One entry of the list with its view state.
struct FrameEntry {
    std::unique_ptr<FrameItem> item;
    int thumbnail = -1;  // index into the thumbnails
    bool selected = false;
    bool focused = false;
};

struct ColorEntry {
    const char* name;
    uint32_t outline_color;
    uint32_t color;
};
// The colour combo box's twelve entries.
extern const ColorEntry kColorTable[12];
constexpr int kDefaultColorIndex = 6;
// "#rrggbb" (lower case) of a 0x00BBGGRR colour.
std::string color_text(uint32_t bgr);

// "%1.2f" without trailing zeros, then "秒": 0.2秒, 1秒, 0秒.
std::string delay_label(double delay);
// The longest delay a GIF holds: 65535 hundredths of a second. Longer ones
// are refused where they are typed, clamped where they are read.
constexpr double kMaxFrameDelay = 655.35;
// A delay in the GIF's hundredths of a second, as the GIF is written (a float
// delay's 0.07 is 7), at most 65535.
long delay_ticks(double delay);
// The animation length text from hundredths of a second: "00:00:SS.t" below a
// minute, "00:MM:SS.t" below an hour, "HH:MM:SS.t" after; t is tenths,
// rounded to the nearest.
std::string time_text(long hundredths);

enum class DelayScope { Focused = 0, Selected = 1, All = 2, Transitions = 3, NonTransitions = 4 };

class History;
struct Change;
// What one change of a step did to the list (or outside it).
enum class ChangeKind { Inserted, Removed, Swapped, Delays, Texts, Setting };

class FrameList {
  public:
    using List = support::LinkedList<FrameEntry>;
    using Node = List::Node;

    int size() const { return list_.size(); }
    bool empty() const { return list_.empty(); }
    // O(index).
    FrameEntry* entry(int index) { return list_.get_at(index); }
    const FrameEntry* entry(int index) const { return list_.get_at(index); }
    FrameItem* item(int index);

    // Visits every entry in order.
    template <typename Fn>
    void for_each(Fn fn) {
        int i = 0;
        for (Node* n = list_.header()->next; n; n = n->next) fn(i++, n->data);
    }
    template <typename Fn>
    void for_each(Fn fn) const {
        int i = 0;
        for (const Node* n = list_.header()->next; n; n = n->next) fn(i++, n->data);
    }

    // A negative index counts as 0, one at or past the end appends.
    FrameEntry& insert(int index, std::unique_ptr<FrameItem> item, int thumbnail);
    FrameEntry& append(std::unique_ptr<FrameItem> item, int thumbnail);
    // Inserts runs of entries after given places in one pass: `after` holds
    // ascending indexes of the current list, runs[k] goes after after[k].
    void insert_runs(const std::vector<int>& after, std::vector<std::vector<FrameEntry>> runs);

    // The history that keeps this list's changes while one of its steps is
    // open; a change made with none open starts it anew. nullptr: none kept.
    void attach_history(History* history) { history_ = history; }

    // Thumbnails: appended, never reused; emptied only when the list is.
    int add_thumbnail(std::string png);
    const std::string& thumbnail(int index) const;
    int thumbnail_count() const { return static_cast<int>(thumbnails_.size()); }

    // Selection and focus (at most one entry holds the focus).
    void set_selected(int index, bool selected);
    void set_focus(int index);
    void select_all();
    void clear_selection();
    int selected_count() const;
    // The first entry both focused and selected, or -1.
    int focused_frame() const;
    // One selected entry: its index; several: the first selected and focused; else -1.
    int single_selected_frame() const;
    std::vector<int> selected_indexes() const;

    // Removing.
    void remove_selected();
    void remove_all();
    // odd = false removes indexes 0, 2, 4 ...; odd = true removes 1, 3, 5 ...
    void remove_every_other(bool odd);
    void remove_transitions();

    // A selected block moves as a whole by one place; nothing moves when it
    // touches the end it moves towards. True when something moved.
    bool move_left();
    bool move_right();
    // The frames at each pair of places change places, in this order; the
    // selection and focus stay where they are.
    void swap_frames(const std::vector<std::pair<int, int>>& pairs);

    // Delays of the frames in a scope. Set: the single-precision value; add:
    // single-precision sum, clamped at 0.
    void set_delay(double value, DelayScope scope);
    void add_delay(double delta, DelayScope scope);
    // Given delays at given places (ascending), stored in single precision.
    void set_delays(const std::vector<std::pair<int, double>>& delays);
    // The delay of the last frame that is not a transition, else the default.
    double last_source_delay(double default_delay) const;
    // Sum of all delays, accumulated in single precision.
    // The animation's length in hundredths of a second: the sum of what the
    // GIF holds for each frame, so 30 x 0.2 s is 6 s exactly.
    long total_ticks() const;

    // Text settings.
    void set_position_selected(int position);
    void set_position_all(int position);
    void set_font_all(const std::string& font_name);
    void set_color_all(int color_index);
    // The text box's text: at most 63 characters, trimmed, at most 127 bytes.
    void set_text_selected(const std::string& text);
    void set_text_enabled_all(bool enabled);

    // Goes up with every change of the frames (not of the selection): a
    // reader of the whole list can tell whether it has changed since.
    uint64_t generation() const { return generation_; }

    // Empties the thumbnails when nothing in the list or its history needs them.
    void drop_unused_thumbnails();

  private:
    friend class History;
    bool in_scope(const FrameEntry& e, DelayScope scope) const;
    std::vector<FrameEntry*> entry_pointers();
    // Takes out every entry `goes` picks, in one pass; the history keeps them
    // while a step is open.
    void remove_where(const std::function<bool(int, const FrameEntry&)>& goes);
    // Visits the entries at ascending places in one pass.
    void visit(const std::vector<int>& at, const std::function<void(size_t, FrameEntry&)>& fn);
    // What the history replays, unrecorded.
    std::vector<FrameEntry> take_at(const std::vector<int>& at);
    void put_at(const std::vector<int>& at, std::vector<FrameEntry> entries);
    void swap_at(const std::vector<std::pair<int, int>>& pairs, bool marks, bool backwards);
    // Recording: the open step's changes, or nothing. A change made with no
    // step open tells the history it no longer fits. start_change adds a
    // change of the kind when `any`: null when nothing changed or nothing
    // records.
    Change* start_change(bool any, ChangeKind kind);
    void note_inserted(int index);
    void note_removed(std::vector<int> at, std::vector<FrameEntry> entries);
    void note_swaps(std::vector<std::pair<int, int>> pairs, bool marks);
    void note_delays(std::vector<int> at, std::vector<double> before);
    void note_texts(std::vector<int> at, std::vector<FrameText> before);
    bool recording() const;
    void changed_unrecorded();
    // The delay and text edits: old values noted, then `edit` on each entry
    // `picks` chooses.
    void edit_delays(const std::function<bool(int, const FrameEntry&)>& picks,
                     const std::function<void(FrameItem&)>& edit);
    void edit_texts(const std::function<bool(int, const FrameEntry&)>& picks,
                    const std::function<void(FrameText&)>& edit);

    List list_;
    std::vector<std::string> thumbnails_;
    History* history_ = nullptr;
    uint64_t generation_ = 0;
};

// What the status bar and the controls that depend on the list show.
struct StatusView {
    std::string count_text;       // field 0
    bool output_enabled = false;  // 动画预览, 生成动图, 生成视频, 生成gif动态图
    bool show_empty_hint = true;

    std::string selection_text;  // field 1
    bool remove_enabled = false;
    bool move_left_enabled = false;
    bool move_right_enabled = false;
    bool text_controls_enabled = false;  // position combo box and text box
    // Nothing selected leaves the position and text boxes showing what they
    // showed (they are disabled then).
    bool any_selected = false;
    int position_shown = -1;  // -1: no selection in the combo box
    std::string text_shown;
    std::string font_shown;  // one selected frame: its font
    std::string log_entry;   // to the message log when not empty

    std::string length_text;  // field 2
};

// Recomputes the three status texts and the enabled states. `text_checked` is
// the "加文字" box.
StatusView refresh_status(const FrameList& list, bool text_checked);
std::string count_text(const FrameList& list);
std::string length_text(const FrameList& list);

}  // namespace lumivex::frames
