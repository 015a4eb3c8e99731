// 倒放, 来回播放, 调整速度 and merging repeated frames on the list: on the
// selection, or on every frame when none is selected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frames/adding.hpp"
#include "frames/frame_ops.hpp"

using namespace lumivex::frames;

namespace {

// Frames named by the letters of `names`, delays 0.1 0.2 0.3 ...
void fill(FrameList& list, const std::string& names) {
    double delay = 0.1;
    for (char c : names) {
        list.append(new_frame_item(std::string("/f/") + c, delay, TextDefaults{}, false), -1);
        delay += 0.1;
    }
}

std::string order(const FrameList& list) {
    std::string out;
    list.for_each([&](int, const FrameEntry& e) { out += e.item->file_name; });
    return out;
}

std::string delays(const FrameList& list) {
    std::string out;
    list.for_each([&](int, const FrameEntry& e) { out += e.item->delay_label + " "; });
    return out;
}

void select(FrameList& list, const std::vector<int>& indexes) {
    list.clear_selection();
    for (int i : indexes) list.set_selected(i, true);
}

}  // namespace

TEST(FrameOps, ReverseAndYoyoOnAllOrOnTheSelection) {
    struct Case {
        const char* frames;
        std::vector<int> selected;
        bool yoyo;
        const char* after;
    };
    for (const Case& c : std::vector<Case>{
             {"abcd", {}, false, "dcba"},
             {"abcde", {1, 2, 3}, false, "adcbe"},
             // A selection with a gap reverses among its own places.
             {"abcde", {0, 2, 4}, false, "ebcda"},
             {"a", {}, false, "a"},
             {"abc", {}, true, "abcb"},
             {"abcd", {}, true, "abcdcb"},
             {"ab", {}, true, "ab"},
             // The copies come after the last selected frame.
             {"abcde", {0, 1, 2}, true, "abcbde"},
         }) {
        FrameList list;
        fill(list, c.frames);
        select(list, c.selected);
        const std::vector<int> targets = operation_targets(list);
        if (c.yoyo)
            yoyo_frames(list, targets);
        else
            reverse_frames(list, targets);
        EXPECT_EQ(order(list), c.after) << c.frames << (c.yoyo ? " yoyo" : " reverse");
    }
}

TEST(FrameOps, YoyoCopiesKeepTheirStampsAndDelays) {
    FrameList list;
    fill(list, "abc");
    list.select_all();
    list.set_text_selected("你好");
    list.set_text_enabled_all(true);
    list.clear_selection();
    yoyo_frames(list, operation_targets(list));
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list.item(3)->path, "/f/b");
    EXPECT_EQ(list.item(3)->text->text, "你好");
    EXPECT_TRUE(list.item(3)->text->enabled);
    EXPECT_EQ(list.item(3)->delay_label, list.item(1)->delay_label);
    // Its own stamp: changing the copy leaves the original alone.
    list.item(3)->text->text = "x";
    EXPECT_EQ(list.item(1)->text->text, "你好");
}

TEST(FrameOps, SpeedDividesDelaysWithinLimits) {
    EXPECT_DOUBLE_EQ(sped_up_delay(0.4, 2), 0.2);
    EXPECT_DOUBLE_EQ(sped_up_delay(0.1, 3), 0.03);   // 0.0333 to hundredths
    EXPECT_DOUBLE_EQ(sped_up_delay(0.05, 4), 0.02);  // never below 0.02
    EXPECT_DOUBLE_EQ(sped_up_delay(0, 2), 0);        // no delay stays none
    EXPECT_DOUBLE_EQ(sped_up_delay(200, 0.25), kMaxFrameDelay);
    FrameList list;
    fill(list, "abc");
    select(list, {1});
    change_speed(list, operation_targets(list), 0.5);
    EXPECT_EQ(delays(list), "0.1秒 0.4秒 0.3秒 ");
}

TEST(FrameOps, RepeatedNeighboursBecomeOneFrameWithTheirTime) {
    // Frames with the same letter in their path count as the same picture.
    auto same_letter = [](FrameList& list) {
        std::vector<std::string> paths;
        list.for_each([&](int, const FrameEntry& e) { paths.push_back(e.item->path); });
        return [paths](int a, int b) {
            return paths[static_cast<size_t>(a)] == paths[static_cast<size_t>(b)];
        };
    };
    FrameList list;
    for (const char* p : {"r", "r", "g", "r", "r", "r"})
        list.append(new_frame_item(std::string("/f/") + p, 0.3, TextDefaults{}, false), -1);
    EXPECT_EQ(merge_repeated_frames(list, operation_targets(list), same_letter(list)), 3);
    EXPECT_EQ(order(list), "rgr");
    EXPECT_EQ(delays(list), "0.6秒 0.3秒 0.9秒 ");

    // Only within the selection: the selected run 1..2 merges, frame 0 stays apart.
    FrameList sel;
    for (const char* p : {"r", "r", "r", "g"})
        sel.append(new_frame_item(std::string("/f/") + p, 0.1, TextDefaults{}, false), -1);
    select(sel, {1, 2, 3});
    EXPECT_EQ(merge_repeated_frames(sel, operation_targets(sel), same_letter(sel)), 1);
    EXPECT_EQ(order(sel), "rrg");
    EXPECT_EQ(delays(sel), "0.1秒 0.2秒 0.1秒 ");
    // The selection stays on what was selected and stayed.
    EXPECT_EQ(sel.selected_indexes(), (std::vector<int>{1, 2}));
}
