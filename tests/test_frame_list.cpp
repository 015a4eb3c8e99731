/*
 * Exercises FrameList, the ordered frames with their selection and focus, and the helpers that
 * turn delays into labels and time texts and turn the list into a status view. fill builds frames
 * from fake paths, so only the status test needs a real image, and names() reads the file names
 * back in list order. The tests cover moving a selected block, removing by parity, selection or
 * transition flag, delay changes by scope and their limits, and text stamp settings. A timing test
 * compares a full list with one a tenth its size to keep edits linear.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "frames/adding.hpp"
#include "frames/frame_list.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::frames;

namespace {

// A list of frames named "1".."n" (paths that need not exist).
void fill(FrameList& list, int n, double delay = 0.2) {
    // Each frame is appended as an ordinary frame, not a transition, with the file names "1".."n"
    // in order.
    for (int i = 1; i <= n; ++i)
        list.append(new_frame_item("/f/" + std::to_string(i), delay, TextDefaults{}, false), -1);
}

std::vector<std::string> names(const FrameList& list) {
    std::vector<std::string> out;
    // for_each passes the index and the entry; only the item's file name is kept.
    list.for_each([&](int, const FrameEntry& e) { out.push_back(e.item->file_name); });
    return out;
}

std::vector<std::string> strs(std::initializer_list<const char*> l) {
    return std::vector<std::string>(l.begin(), l.end());
}

}  // namespace

TEST(FrameList, DelayLabels) {
    struct Case {
        double delay;
        const char* label;
    };
    auto check = [] {
        for (const Case& c :
             {Case{0.05, "0.05秒"}, Case{1.5, "1.5秒"}, Case{100, "100秒"}, Case{0, "0秒"},
              Case{0.2, "0.2秒"}, Case{0.25, "0.25秒"}, Case{10, "10秒"}, Case{1, "1秒"}}) {
            // Labels drop trailing zeros, so 1.5 shows as 1.5秒 and 10 as 10秒 with no decimals.
            EXPECT_EQ(delay_label(c.delay), c.label) << c.delay;
        }
    };
    check();
    // The badges keep their decimal point under a locale with a decimal comma.
    lumivex::test::CommaLocale comma;
    // The second pass runs under the comma locale, and the test fails if that locale is not
    // installed.
    ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
    check();
}

TEST(FrameList, AnimationLengthText) {
    FrameList ten;
    // The float cast gives each delay its single-precision value, and ten of 0.1f sum to just
    // above 1 s while still showing 1.0.
    fill(ten, 10, static_cast<float>(0.1));
    EXPECT_EQ(length_text(ten), "动画长度: 00:00:01.0");  // just above 1 s in single precision
    FrameList three;
    fill(three, 3, static_cast<float>(0.2));
    EXPECT_EQ(length_text(three), "动画长度: 00:00:00.6");
    EXPECT_EQ(length_text(FrameList{}), "动画长度: 00:00:00.0");
    // Summed in hundredths: 30 x 0.2 s is 6 s, not 5.9 of a float sum.
    FrameList thirty;
    fill(thirty, 30, static_cast<float>(0.2));
    EXPECT_EQ(length_text(thirty), "动画长度: 00:00:06.0");
    FrameList mixed;
    fill(mixed, 1, static_cast<float>(0.35));
    fill(mixed, 19, static_cast<float>(0.2));
    EXPECT_EQ(length_text(mixed), "动画长度: 00:00:04.2");  // 4.15 s, rounded
    // time_text takes hundredths: 6125 is 61.25 s, shown as 1 min 1.3 s; 5999 rounds up into a
    // full minute; 372350 is 1 h 2 min 3.5 s.
    EXPECT_EQ(time_text(6125), "00:01:01.3");
    EXPECT_EQ(time_text(5999), "00:01:00.0");
    EXPECT_EQ(time_text(372350), "01:02:03.5");
}

TEST(FrameList, MovingABlockKeepsItSelected) {
    FrameList list;
    fill(list, 5);
    list.set_selected(2, true);
    list.set_selected(3, true);
    // Indexes 2 and 3 (names 3 and 4) are selected and 3 is focused, and each move_left shifts the
    // whole block one place.
    list.set_focus(3);
    EXPECT_TRUE(list.move_left());
    EXPECT_TRUE(list.move_left());
    EXPECT_EQ(names(list), strs({"3", "4", "1", "2", "5"}));
    EXPECT_EQ(list.selected_indexes(), (std::vector<int>{0, 1}));
    EXPECT_FALSE(list.move_left());  // the block touches the start
    EXPECT_EQ(names(list), strs({"3", "4", "1", "2", "5"}));
    // Focus moved with its frame: name 4 now sits at index 1.
    EXPECT_EQ(list.focused_frame(), 1);

    EXPECT_TRUE(list.move_right());
    // move_right swaps the block with the frame after it, name 1.
    EXPECT_EQ(names(list), strs({"1", "3", "4", "2", "5"}));
    EXPECT_EQ(list.selected_indexes(), (std::vector<int>{1, 2}));
    list.clear_selection();
    list.set_selected(4, true);
    // The last frame alone cannot move right, so the call returns false.
    EXPECT_FALSE(list.move_right());
}

TEST(FrameList, Removing) {
    FrameList odd;
    fill(odd, 5);
    // true keeps the first, third and fifth frames, and false keeps the second and fourth.
    odd.remove_every_other(true);
    EXPECT_EQ(names(odd), strs({"1", "3", "5"}));
    FrameList even;
    fill(even, 5);
    even.remove_every_other(false);
    EXPECT_EQ(names(even), strs({"2", "4"}));

    FrameList list;
    fill(list, 4);
    list.append(new_frame_item("/f/t", 0.1, TextDefaults{}, true), -1);
    list.add_thumbnail("png");
    list.set_selected(1, true);
    list.set_selected(2, true);
    list.remove_selected();
    // Indexes 1 and 2, names 2 and 3, are removed, and the transition t stays.
    EXPECT_EQ(names(list), strs({"1", "4", "t"}));
    EXPECT_EQ(list.thumbnail_count(), 1);  // thumbnails stay until the list is emptied
    list.remove_transitions();
    EXPECT_EQ(names(list), strs({"1", "4"}));
    list.select_all();
    list.remove_selected();  // everything selected: remove all
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.thumbnail_count(), 0);
}

TEST(FrameList, DelayScopes) {
    FrameList list;
    fill(list, 3);
    list.insert(1, new_frame_item("/f/t", 0.1, TextDefaults{}, true), -1);  // 1 t 2 3
    list.set_selected(0, true);
    list.set_selected(2, true);
    list.set_focus(2);

    // The focused frame is index 2 at 0.2 s, and subtracting 0.5 stops at zero.
    list.add_delay(-0.5, DelayScope::Focused);
    EXPECT_EQ(list.item(2)->delay, 0);
    EXPECT_EQ(list.item(2)->delay_label, "0秒");
    list.set_delay(0.3, DelayScope::Selected);
    // Stored delays keep float precision, so 0.3 compares equal to 0.3f widened to double.
    EXPECT_EQ(list.item(0)->delay, static_cast<double>(0.3f));
    EXPECT_EQ(list.item(2)->delay_label, "0.3秒");
    // Only index 1, the transition, is changed.
    list.set_delay(0.05, DelayScope::Transitions);
    EXPECT_EQ(list.item(1)->delay_label, "0.05秒");
    list.add_delay(1, DelayScope::NonTransitions);
    // Index 3 had 0.2 s, and adding 1 gives 1.2; the transition keeps 0.05.
    EXPECT_EQ(list.item(3)->delay_label, "1.2秒");
    EXPECT_EQ(list.item(1)->delay_label, "0.05秒");
    list.set_delay(2, DelayScope::All);
    EXPECT_EQ(list.item(1)->delay_label, "2秒");
    // Adding never goes past what a GIF holds.
    list.set_delay(655, DelayScope::All);
    list.add_delay(1, DelayScope::All);
    // 655 plus 1 is clamped to kMaxFrameDelay, whose label is 655.35秒.
    EXPECT_EQ(list.item(0)->delay, kMaxFrameDelay);
    EXPECT_EQ(list.item(0)->delay_label, "655.35秒");
    list.set_delay(2, DelayScope::All);

    // Nothing focused: scope 0 does nothing.
    list.set_focus(-1);
    list.set_delay(9, DelayScope::Focused);
    EXPECT_EQ(list.item(0)->delay, 2);

    // New images take the delay of the last frame that is not a transition.
    list.item(3)->delay = 0.7;
    list.append(new_frame_item("/f/t2", 0.1, TextDefaults{}, true), -1);
    // Index 4 is a transition, so the 0.7 s of index 3 is returned; an empty list returns the
    // default passed in.
    EXPECT_EQ(list.last_source_delay(0.2), 0.7);
    EXPECT_EQ(FrameList{}.last_source_delay(0.2), 0.2);
}

TEST(FrameList, FocusAndSingleSelection) {
    FrameList list;
    fill(list, 4);
    EXPECT_EQ(list.focused_frame(), -1);
    EXPECT_EQ(list.single_selected_frame(), -1);
    list.set_selected(2, true);
    EXPECT_EQ(list.single_selected_frame(), 2);
    list.set_focus(1);
    // focused_frame names the focus only while that frame is also selected.
    EXPECT_EQ(list.focused_frame(), -1);  // focused but not selected
    list.set_selected(1, true);
    EXPECT_EQ(list.focused_frame(), 1);
    // With two frames selected it still names the focused selected one; once focus moves to an
    // unselected frame it gives -1.
    EXPECT_EQ(list.single_selected_frame(), 1);
    list.set_focus(3);
    EXPECT_EQ(list.single_selected_frame(), -1);
}

TEST(FrameList, TextSettings) {
    FrameList list;
    fill(list, 3);
    list.set_selected(1, true);
    list.set_text_selected("  " + std::string(70, 'x') + "  ");
    EXPECT_EQ(list.item(1)->text->text, std::string(61, 'x'));  // 63 characters, then trimmed
    EXPECT_EQ(list.item(0)->text->text, "");
    list.set_text_selected(" 你好\r\n");
    EXPECT_EQ(list.item(1)->text->text, "你好");
    list.set_color_all(2);
    // Colour index 2 sets the fill colour while the outline stays black.
    EXPECT_EQ(color_text(list.item(2)->text->color), "#ff619d");
    EXPECT_EQ(color_text(list.item(2)->text->outline_color), "#000000");
    list.set_font_all("一二三四五六七八九十");
    EXPECT_EQ(list.item(0)->text->font_name, "一二三四五六七");  // 15 bytes as GBK counts
    list.set_position_selected(2);
    EXPECT_EQ(list.item(1)->text->position, 2);
    // Unselected frames keep the default position, 4.
    EXPECT_EQ(list.item(0)->text->position, 4);
    list.set_text_enabled_all(true);
    EXPECT_TRUE(list.item(2)->text->enabled);
    EXPECT_EQ(color_text(kColorTable[9].color), "#0080ff");
    EXPECT_EQ(color_text(kColorTable[10].color), "#ff8000");
}

TEST(FrameList, StatusAndEnabledControls) {
    // ImageMagick is started because refresh_status reads the real image a.png.
    lumivex::test::start_magick();
    lumivex::test::TempDir dir;
    lumivex::test::write_solid(dir / "a.png", 40, 30, "#ff0000");

    FrameList list;
    StatusView empty = refresh_status(list, true);
    EXPECT_EQ(empty.count_text, "0 张图片");
    EXPECT_FALSE(empty.output_enabled);
    EXPECT_TRUE(empty.show_empty_hint);
    EXPECT_EQ(empty.length_text, "动画长度: 00:00:00.0");

    list.append(new_frame_item(dir / "a.png", 0.5, TextDefaults{}, false), -1);
    fill(list, 2);
    list.set_selected(0, true);
    StatusView one = refresh_status(list, false);
    EXPECT_EQ(one.count_text, "3 张图片");
    EXPECT_TRUE(one.output_enabled);
    EXPECT_TRUE(one.remove_enabled);
    EXPECT_FALSE(one.move_left_enabled);
    EXPECT_TRUE(one.move_right_enabled);
    EXPECT_FALSE(one.text_controls_enabled);
    // With one readable frame selected, its stamp position (the default 4) is shown and the
    // selection text begins with the size and type.
    EXPECT_EQ(one.position_shown, 4);
    EXPECT_EQ(one.selection_text.rfind("尺寸: 40 x 30, 类型: PNG 图片", 0), 0u);
    // 0.5 + 0.2 + 0.2 gives 0.9 s.
    EXPECT_EQ(one.length_text, "动画长度: 00:00:00.9");

    list.set_selected(0, false);
    list.set_selected(2, true);
    StatusView bad = refresh_status(list, true);
    // Neither the header nor the picture reads: the image layer's fixed notice.
    EXPECT_EQ(bad.selection_text, "注意: 这不是一个有效的图片");
    // The log entry joins a heading and the frame's path with CRLF.
    EXPECT_EQ(bad.log_entry, "无法识别的图片:\r\n/f/2");
    EXPECT_FALSE(bad.move_right_enabled);
    EXPECT_TRUE(bad.text_controls_enabled);

    list.set_selected(1, true);
    list.item(1)->text->position = 2;
    StatusView several = refresh_status(list, true);
    EXPECT_EQ(several.selection_text, "选中了 2 张图片");
    // With two frames selected and their positions different, no position is shown (-1).
    EXPECT_EQ(several.position_shown, -1);
    EXPECT_TRUE(several.move_left_enabled);
    // Index 2 is last, so the block cannot move right, while index 1 leaves room to move left.
    EXPECT_FALSE(several.move_right_enabled);

    list.clear_selection();
    StatusView none = refresh_status(list, true);
    EXPECT_FALSE(none.remove_enabled);
    EXPECT_FALSE(none.text_controls_enabled);
    EXPECT_EQ(none.selection_text, "");
}

namespace {

// Seconds taken by the same edits on a list of `frames` frames: moves of all
// but one frame, delay changes and status texts, then removals.
double seconds_of_edits(int frames) {
    FrameList list;
    fill(list, frames);
    list.select_all();
    const auto start = std::chrono::steady_clock::now();
    // Each round deselects one end, moves the rest toward it and reselects all, so every move
    // shifts nearly the whole list.
    for (int i = 0; i < 200; ++i) {
        list.set_selected(0, false);
        list.move_left();
        list.set_selected(frames - 1, false);
        list.move_right();
        list.add_delay(0.01, DelayScope::Selected);
        refresh_status(list, false);
        list.select_all();
    }
    // Removing every other frame halves the count, and removing every selected frame but index 0
    // leaves one.
    list.remove_every_other(true);
    EXPECT_EQ(list.size(), frames / 2);
    list.select_all();
    list.set_selected(0, false);
    list.remove_selected();
    EXPECT_EQ(list.size(), 1);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Every edit walks the list a bounded number of times: ten times the frames
// take about ten times as long, where work that grows with the square of the
// list would take a hundred. Medians of interleaved runs keep a busy machine's
// pauses out of the ratio.
TEST(FrameList, FullListEditsStayLinear) {
    std::vector<double> small, full;
    for (int run = 0; run < 7; ++run) {
        small.push_back(seconds_of_edits(MAX_FRAMES / 10));
        full.push_back(seconds_of_edits(MAX_FRAMES));
    }
    auto median = [](std::vector<double> v) {
        // nth_element places the fourth smallest of seven values, the median, at index 3.
        std::nth_element(v.begin(), v.begin() + 3, v.end());
        return v[3];
    };
    // A factor of 40 leaves room above the expected tenfold growth yet stays far below the
    // hundredfold of quadratic work.
    EXPECT_LT(median(full), 40 * median(small))
        << "small " << median(small) << " s, full " << median(full) << " s";
}
