// The main window's decisions that need no window: context-menu states and
// the checks of the size and delay dialogs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/adding.hpp"
#include "frames/window_rules.hpp"

using namespace lumivex::frames;

namespace {

// A list of `n` frames, `selected` of them selected from the front, the ones
// in `transitions` marked as transition frames.
void fill(FrameList& list, int n, int selected, std::vector<int> transitions = {}) {
    // Frames get distinct paths /f/0.png, /f/1.png and so on, each with a 0.2 delay. A frame is a
    // transition frame when its index appears in `transitions`.
    for (int i = 0; i < n; ++i) {
        bool t = false;
        for (int k : transitions) t = t || k == i;
        list.append(new_frame_item("/f/" + std::to_string(i) + ".png", 0.2, TextDefaults{}, t), -1);
    }
    // Selection is taken from the front, so n=4 with selected=2 selects indices 0 and 1.
    for (int i = 0; i < selected; ++i) list.set_selected(i, true);
}

}  // namespace

TEST(WindowRules, ContextMenuStates) {
    struct Case {
        int n, selected;
        std::vector<int> transitions;
        bool text_checked;
        // insert, remove sel, remove all, sel delay, all delay, trans delays,
        // add trans, remove trans, odd/even, arrangement
        std::vector<bool> want;
    };
    // These cases pin down several rules. An empty list disables every entry. Adding transitions
    // stays off with one frame, even when it is selected, but turns on with two frames and one
    // selected. Removing transitions and the transition delay are on only in the cases that
    // contain a transition frame. In every non-empty case, arrangement follows text_checked.
    const std::vector<Case> cases = {
        {0, 0, {}, true, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, 0, {}, false, {0, 0, 1, 0, 1, 0, 0, 0, 0, 0}},
        {1, 1, {}, true, {1, 1, 1, 1, 1, 0, 0, 0, 0, 1}},  // one frame: nothing to fade to
        {2, 1, {}, false, {1, 1, 1, 1, 1, 0, 1, 0, 0, 0}},
        {3, 0, {1}, true, {0, 0, 1, 0, 1, 1, 0, 1, 0, 1}},
        {4, 2, {}, false, {1, 1, 1, 1, 1, 0, 1, 0, 1, 0}},
        {5, 5, {0, 4}, true, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        FrameList list;
        fill(list, c.n, c.selected, c.transitions);
        const ContextMenuState m = context_menu_state(list, c.text_checked);
        const std::vector<bool> got = {m.insert_images,   m.remove_selected,    m.remove_all,
                                       m.selected_delay,  m.all_delay,          m.transition_delay,
                                       m.add_transitions, m.remove_transitions, m.remove_odd_even,
                                       m.arrangement};
        EXPECT_EQ(got, c.want) << "n=" << c.n << " s=" << c.selected;
        // In every case the non-transition delay entry matches the transition delay entry, so it
        // is not part of the table.
        EXPECT_EQ(m.non_transition_delay, m.transition_delay);
    }
}

TEST(WindowRules, CustomSizeDialog) {
    struct Case {
        const char* w;
        const char* h;
        bool ok;
        const char* message;
        bool focus_height;
    };
    // The width is checked before the height, so two empty fields report the width message. Only
    // height errors set focus_height, including an empty height.
    for (const Case& c :
         {Case{"16", "16", true, "", false}, Case{"1920", "1080", true, "", false},
          Case{"15", "100", false, "宽度必须在 16 - 1920 之间", false},
          Case{"1921", "100", false, "宽度必须在 16 - 1920 之间", false},
          Case{"100", "15", false, "高度必须在 16 - 1080 之间", true},
          Case{"100", "1081", false, "高度必须在 16 - 1080 之间", true},
          Case{"", "", false, "请输入宽度", false}, Case{"100", "", false, "请输入高度", true}}) {
        const SizeCheck s = check_custom_size(c.w, c.h);
        EXPECT_EQ(s.ok, c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(s.message, c.message) << c.w << "x" << c.h;
        EXPECT_EQ(s.focus_height, c.focus_height) << c.w << "x" << c.h;
        if (c.ok) {
            // The round trip through to_string shows that the parsed numbers equal the typed
            // digits, for example "1920" giving width 1920.
            EXPECT_EQ(std::to_string(s.width), c.w);
            EXPECT_EQ(std::to_string(s.height), c.h);
        }
    }
    // Locked to a 400 x 300 first picture.
    EXPECT_EQ(locked_other_side(400, 300, 1, true), 1);  // 0.75 rounds up to 1
    // With the flag set, the other side scales by 300/400, so 200 gives 150. Without it, the scale
    // is 400/300, so 150 gives 200.
    EXPECT_EQ(locked_other_side(400, 300, 200, true), 150);
    EXPECT_EQ(locked_other_side(400, 300, 150, false), 200);
    EXPECT_EQ(locked_other_side(400, 300, 2, true), 1);   // 1.5 is not past .5
    EXPECT_EQ(locked_other_side(400, 300, 3, true), 2);   // 2.25
    EXPECT_EQ(locked_other_side(400, 300, 1, false), 1);  // 1.33
}

TEST(WindowRules, FrameDelayDialog) {
    struct Case {
        const char* text;
        bool ok;
        double value;
        const char* message;
    };
    // One message covers both out-of-range and malformed input, such as "1.2.3", ".5" and "abc".
    const char* range = "要求 0.00 和 60.00 之间的数";
    // Surrounding whitespace, including "\r\n", is trimmed before parsing. Only blank input gets
    // the separate please-enter message.
    for (const Case& c :
         {Case{"60", true, 60.0, ""}, Case{"0", true, 0.0, ""}, Case{" 0.25\r\n", true, 0.25, ""},
          Case{"60.01", false, 0, range}, Case{"-1", false, 0, range},
          Case{"1.2.3", false, 0, range}, Case{".5", false, 0, range}, Case{"abc", false, 0, range},
          Case{"  ", false, 0, "请输入延迟，单位：秒"}}) {
        const DelayCheck d = check_frame_delay(c.text);
        EXPECT_EQ(d.ok, c.ok) << c.text;
        EXPECT_EQ(d.message, c.message) << c.text;
        if (c.ok) {
            // The expected value goes through float first, because the check keeps only float
            // precision. For example 0.25 survives exactly, while a value like 60.01 would not.
            EXPECT_DOUBLE_EQ(d.value, static_cast<double>(static_cast<float>(c.value)));
        }
    }
}

TEST(WindowRules, DelayCommands) {
    struct Case {
        int id;
        bool some;
        bool add;
        double value;
    };
    // Ids that map to no command give an empty optional, here 35309, 35319, 35320 and 35335. A
    // command with add false sets the delay to its value, and one with add true adds its signed
    // step, such as 35328 adding -0.01.
    for (const Case& c :
         {Case{35310, true, false, 0.1}, Case{35314, true, false, 0.5}, Case{35315, true, false, 1},
          Case{35318, true, false, 5}, Case{35319, false, false, 0}, Case{35320, false, false, 0},
          Case{35321, true, true, 0.01}, Case{35327, true, true, 1}, Case{35328, true, true, -0.01},
          Case{35334, true, true, -1}, Case{35335, false, false, 0},
          Case{35309, false, false, 0}}) {
        const std::optional<DelayCommand> d = delay_command(c.id);
        // ASSERT ends the test on a presence mismatch, so d-> is never reached on an empty
        // optional.
        ASSERT_EQ(d.has_value(), c.some) << c.id;
        if (!d) continue;
        EXPECT_EQ(d->add, c.add) << c.id;
        EXPECT_DOUBLE_EQ(d->value, c.value) << c.id;
    }
}

TEST(WindowRules, BadgePlaces) {
    // An item at (90, 2) of the view whose icon ends at x 176 and 86 below its top.
    struct Case {
        int position, left, top;
    };
    // Positions 4 and 9 land on the same spot, (119, 60). Positions 0 and 1 share left 97, and
    // positions 2 and 3 share left 137.
    for (const Case& c : {Case{0, 97, 10}, Case{1, 97, 59}, Case{2, 137, 10}, Case{3, 137, 60},
                          Case{4, 119, 60}, Case{5, 119, 36}, Case{9, 119, 60}}) {
        const BadgePlace p = badge_place(c.position, 90, 2, 176, 86);
        EXPECT_EQ(p.left, c.left) << c.position;
        EXPECT_EQ(p.top, c.top) << c.position;
    }
}

TEST(WindowRules, BadgeShownOnlyForOnNonBlankText) {
    struct Case {
        bool checked, enabled;
        const char* text;
        bool shown;
    };
    for (const Case& c : {Case{true, true, "你好", true}, Case{true, true, " \t\r\n", false},
                          Case{true, true, "", false}, Case{true, false, "你好", false},
                          Case{false, true, "你好", false}}) {
        // A fresh item is made for each case, and its text fields are set directly. The badge
        // shows only when the box is checked, the text is enabled, and the text is not
        // whitespace-only.
        std::unique_ptr<FrameItem> item = new_frame_item("/f/a.png", 0.2, TextDefaults{}, false);
        item->text->enabled = c.enabled;
        item->text->text = c.text;
        EXPECT_EQ(shows_text_badge(*item, c.checked), c.shown) << c.text;
    }
}
