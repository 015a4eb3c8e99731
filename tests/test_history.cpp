// Undo and redo over the frame list: every kind of edit taken back gives the
// list it was made on, and made again gives the list it made.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frames/adding.hpp"
#include "frames/frame_ops.hpp"
#include "frames/history.hpp"

using namespace lumivex::frames;

namespace {

// Frames a..f: delays 0.1 .. 0.6, c and e transitions, b with a text.
void fill(FrameList& list, const std::string& folder = "/f") {
    // The delay grows by 0.1 per letter through repeated addition. The thumbnail number handed to
    // append is that delay times ten, truncated to int, and state() prints it.
    double delay = 0.1;
    for (char c : std::string("abcdef")) {
        const bool transition = c == 'c' || c == 'e';
        // Each path is the folder plus one letter, e.g. "/f/a" with the default folder. The last
        // test passes a real temporary folder, so that its files exist on disk.
        auto item = new_frame_item(folder + "/" + c, delay, TextDefaults{}, transition);
        // Only b gets a text, so a text edit on any frame changes what state() prints.
        if (c == 'b') item->text->text = "早上好";
        list.append(std::move(item), static_cast<int>(delay * 10));
        delay += 0.1;
    }
}

// Everything the list holds for the output and the view, frame by frame.
std::string state(const FrameList& list) {
    // Two lists whose strings are equal count as the same list in every test here. Any field left
    // out of this string is a field whose undo goes unchecked.
    std::string out;
    // The index argument is ignored because the order of the lines already records each frame's
    // position.
    list.for_each([&](int, const FrameEntry& e) {
        const FrameItem& i = *e.item;
        const FrameText& t = *i.text;
        // std::to_string prints a double with six decimals, so delays that differ by less than one
        // millionth give equal strings.
        out += i.file_name + " " + std::to_string(i.delay) + " " + i.delay_label + " " +
               (i.is_transition ? "T" : "-") + " #" + std::to_string(e.thumbnail) + " [" +
               (t.enabled ? "on " : "off ") + std::to_string(t.position) + " " + t.font_name + " " +
               std::to_string(t.color) + "/" + std::to_string(t.outline_color) + " " + t.text +
               "]\n";
    });
    return out;
}

void select(FrameList& list, const std::vector<int>& indexes) {
    // Whatever fill or an earlier step selected is cleared first, so only the given indexes end up
    // selected.
    list.clear_selection();
    for (int i : indexes) list.set_selected(i, true);
    // The focus goes to the last index given, e.g. {1, 3, 4} focuses frame 4. An empty vector
    // leaves the focus as clear_selection left it.
    if (!indexes.empty()) list.set_focus(indexes.back());
}

std::unique_ptr<FrameItem> frame(const std::string& path, double delay = 0.5) {
    return new_frame_item(path, delay, TextDefaults{}, false);
}

}  // namespace

TEST(History, EveryKindOfEditUndoesAndRedoes) {
    struct Case {
        const char* name;
        std::vector<int> selected;
        std::function<void(FrameList&)> edit;
    };
    // Every edit must change state() on the filled list, or the ASSERT_NE below stops the case. An
    // edit that changes nothing records no step, so undo would have nothing to take back.
    const std::vector<Case> cases = {
        {"append", {}, [](FrameList& l) { l.append(frame("/g/x"), 9); }},
        {"insert several after the focus",
         {1},
         [](FrameList& l) {
             // With frame 1 focused, x goes to index 2 and y to index 3, so the list reads a b x y
             // c d e f.
             l.insert(2, frame("/g/x"), 9);
             l.insert(3, frame("/g/y"), 9);
         }},
        {"insert at the front, then append",
         {},
         [](FrameList& l) {
             // Each insert at 0 goes in front of what is already there, so the list ends as z x a
             // b c d e f y.
             l.insert(0, frame("/g/x"), 9);
             l.append(frame("/g/y"), 9);
             l.insert(0, frame("/g/z"), 9);
         }},
        {"remove selected", {1, 3, 4}, [](FrameList& l) { l.remove_selected(); }},
        {"remove all selected", {0, 1, 2, 3, 4, 5}, [](FrameList& l) { l.remove_selected(); }},
        {"remove all", {2}, [](FrameList& l) { l.remove_all(); }},
        {"remove odd", {}, [](FrameList& l) { l.remove_every_other(false); }},
        {"remove even", {}, [](FrameList& l) { l.remove_every_other(true); }},
        {"remove transitions", {}, [](FrameList& l) { l.remove_transitions(); }},
        {"move left", {2, 3}, [](FrameList& l) { l.move_left(); }},
        {"move right", {0, 1}, [](FrameList& l) { l.move_right(); }},
        {"set delay, selected", {1, 2}, [](FrameList& l) { l.set_delay(2, DelayScope::Selected); }},
        {"set delay, all", {}, [](FrameList& l) { l.set_delay(0.05, DelayScope::All); }},
        {"set delay, focused", {4}, [](FrameList& l) { l.set_delay(3, DelayScope::Focused); }},
        {"add delay, transitions",
         {},
         [](FrameList& l) { l.add_delay(-0.3, DelayScope::Transitions); }},
        {"add delay, others", {}, [](FrameList& l) { l.add_delay(1, DelayScope::NonTransitions); }},
        {"transitions inserted",
         {},
         [](FrameList& l) {
             // Two runs of transition frames: run 0 holds t00 and t01, and run 1 holds t10, t11
             // and t12. They are inserted at positions 0 and 3.
             std::vector<std::vector<FrameEntry>> runs(2);
             for (int k = 0; k < 2; ++k)
                 for (int j = 0; j < 2 + k; ++j) {
                     FrameEntry e;
                     e.item = new_frame_item("/w/t" + std::to_string(k) + std::to_string(j), 0.1,
                                             TextDefaults{}, true);
                     runs[static_cast<size_t>(k)].push_back(std::move(e));
                 }
             l.insert_runs({0, 3}, std::move(runs));
         }},
        {"text position, selected", {1, 5}, [](FrameList& l) { l.set_position_selected(2); }},
        {"text position, all", {}, [](FrameList& l) { l.set_position_all(0); }},
        {"font", {}, [](FrameList& l) { l.set_font_all("楷体"); }},
        {"colour", {}, [](FrameList& l) { l.set_color_all(3); }},
        {"text", {1, 2}, [](FrameList& l) { l.set_text_selected("晚安 everyone"); }},
        {"text on", {}, [](FrameList& l) { l.set_text_enabled_all(true); }},
        {"reverse, all", {}, [](FrameList& l) { reverse_frames(l, operation_targets(l)); }},
        {"reverse, selected",
         {1, 2, 4},
         [](FrameList& l) { reverse_frames(l, operation_targets(l)); }},
        {"yoyo", {}, [](FrameList& l) { yoyo_frames(l, operation_targets(l)); }},
        {"speed", {}, [](FrameList& l) { change_speed(l, operation_targets(l), 3); }},
        {"repeated frames merged",
         {},
         [](FrameList& l) {
             // b c d are "the same picture": one frame lasting as long.
             merge_repeated_frames(l, operation_targets(l),
                                   [](int a, int b) { return a >= 1 && b <= 3; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameList list;
        // The history is made before fill. An append outside begin and end restarts the history
        // (see the later test), so the filled list is the starting point and has no step to undo.
        History history(list);
        fill(list);
        select(list, c.selected);
        const std::string before = state(list);
        history.begin(c.name);
        c.edit(list);
        history.end();
        const std::string after = state(list);
        ASSERT_NE(before, after);
        ASSERT_TRUE(history.can_undo());
        EXPECT_EQ(history.undo_name(), c.name);
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(state(list), before);
        // Each case records exactly one step, so once that step is taken back nothing older is
        // left.
        EXPECT_FALSE(history.can_undo());
        EXPECT_EQ(history.redo_name(), c.name);
        ASSERT_TRUE(history.redo());
        EXPECT_EQ(state(list), after);
        // The second undo, after the redo, checks that the step still holds both states after a
        // full round trip.
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(state(list), before);
    }
}

TEST(History, AChainOfStepsWalksBackToTheStartAndForwardToTheEnd) {
    FrameList list;
    History history(list);
    fill(list);
    // states[k] is the list after k steps, and states[0] is the filled list before any step.
    std::vector<std::string> states{state(list)};
    auto step = [&](const char* name, const std::function<void()>& edit) {
        history.begin(name);
        edit();
        history.end();
        states.push_back(state(list));
    };
    step("remove", [&] {
        select(list, {0, 2});
        list.remove_selected();
    });
    step("insert", [&] { list.insert(1, frame("/g/x"), 7); });
    step("move", [&] {
        select(list, {1});
        list.move_right();
    });
    step("delay", [&] { list.add_delay(0.25, DelayScope::All); });
    step("yoyo", [&] {
        list.clear_selection();
        yoyo_frames(list, operation_targets(list));
    });
    step("all", [&] { list.remove_all(); });
    step("add", [&] { list.append(frame("/g/y"), 8); });
    ASSERT_EQ(history.size(), 7u);
    // k starts at states.size() - 1 = 7, and the condition is tested before k is decremented. The
    // body therefore sees k = 6 down to 0, and each undo should give back the list one step
    // earlier.
    for (size_t k = states.size() - 1; k-- > 0;) {
        ASSERT_TRUE(history.undo());
        EXPECT_EQ(state(list), states[k]) << "after undoing to step " << k;
    }
    // At the starting point undo has nothing left and returns false instead of changing the list.
    EXPECT_FALSE(history.undo());
    for (size_t k = 1; k < states.size(); ++k) {
        ASSERT_TRUE(history.redo());
        EXPECT_EQ(state(list), states[k]) << "after redoing step " << k;
    }
    EXPECT_FALSE(history.redo());
}

TEST(History, ThumbnailsStayWhileAStepCanBringTheirFramesBack) {
    FrameList list;
    History history(list);
    // add_thumbnail returns the number that the new entry is given, so the frame refers to its
    // thumbnail from the start.
    list.append(frame("/g/a"), list.add_thumbnail("png a"));
    history.begin("all");
    list.remove_all();
    history.end();
    history.undo();
    // The restored entry still resolves to the same picture bytes, so the step kept the thumbnail
    // after remove_all.
    EXPECT_EQ(list.thumbnail(list.entry(0)->thumbnail), "png a");
    // Without a history nothing can come back.
    FrameList alone;
    alone.append(frame("/g/a"), alone.add_thumbnail("png a"));
    alone.remove_all();
    EXPECT_EQ(alone.thumbnail_count(), 0);
}

TEST(History, UndoneFramesComeBackSelectedAndNothingElseIs) {
    FrameList list;
    History history(list);
    fill(list);
    // b and c are removed in one step, and before the undo the selection is moved to frame 0.
    select(list, {1, 2});
    history.begin("remove");
    list.remove_selected();
    history.end();
    select(list, {0});
    history.undo();
    // The undo selects exactly the restored frames 1 and 2, drops the later selection of frame 0,
    // and focuses the last restored frame.
    EXPECT_EQ(list.selected_indexes(), (std::vector<int>{1, 2}));
    EXPECT_EQ(list.focused_frame(), 2);
}

TEST(History, OnlyEditsThatChangeSomethingAreSteps) {
    FrameList list;
    History history(list);
    fill(list);
    history.begin("nothing");
    // Nothing is selected after fill, so neither call changes the list, and the step is dropped
    // when it ends.
    list.set_delay(0.3, DelayScope::Selected);  // nothing selected
    list.move_left();
    history.end();
    EXPECT_FALSE(history.can_undo());
    // A delay set to what each frame already has is no step either.
    history.begin("same");
    // Frame a already has the delay 0.1 from fill.
    list.set_delay(0.1, DelayScope::Focused);
    history.end();
    EXPECT_FALSE(history.can_undo());
}

TEST(History, AnOpenStepTakesNestedEditsAndGreysUndo) {
    FrameList list;
    History history(list);
    fill(list);
    const std::string before = state(list);
    history.begin("import");
    list.append(frame("/g/1"), 1);
    // While a step is open, undo is unavailable even though the list has already changed.
    EXPECT_FALSE(history.can_undo());
    // An edit made while the import runs is part of the import.
    history.begin("delay");
    list.set_delay(1, DelayScope::All);
    history.end();
    EXPECT_FALSE(history.can_undo());
    list.append(frame("/g/2"), 2);
    history.end();
    // The two appends and the delay change made between the outer begin and end form one step,
    // named by the outer begin.
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.undo_name(), "import");
    history.undo();
    EXPECT_EQ(state(list), before);
}

TEST(History, TypingJoinsOneStepUntilAPause) {
    FrameList list;
    History history(list);
    fill(list);
    select(list, {0});
    const std::string before = state(list);
    for (const char* typed : {"h", "he", "hel"}) {
        // The second argument groups steps: a step that shares it with the step before joins that
        // step, so three keystrokes make one step.
        history.begin("文字", "text");
        list.set_text_selected(typed);
        history.end();
    }
    EXPECT_EQ(history.size(), 1u);
    history.undo();
    EXPECT_EQ(state(list), before);
    // After an undo the next typing is a step of its own.
    history.begin("文字", "text");
    list.set_text_selected("x");
    history.end();
    EXPECT_EQ(history.size(), 1u);
    EXPECT_FALSE(history.can_redo());
}

TEST(History, ItKeepsItsLimitAndANewEditEndsTheRedo) {
    FrameList list;
    History history(list, 3);
    fill(list);
    for (int k = 1; k <= 5; ++k) {
        history.begin("delay " + std::to_string(k));
        list.set_delay(k, DelayScope::All);
        history.end();
    }
    // Steps 4 and 5 pushed the oldest steps, 1 and 2, out of the three places.
    EXPECT_EQ(history.size(), 3u);
    EXPECT_EQ(history.undo_name(), "delay 5");
    history.undo();
    history.undo();
    history.undo();
    EXPECT_FALSE(history.can_undo());
    // The three undos took back steps 5, 4 and 3, which leaves the delays that step 2 set.
    EXPECT_EQ(list.item(0)->delay, 2);
    // Redoing step 3 leaves steps 4 and 5 redoable. The new edit drops them, so the history holds
    // step 3 and the removal.
    history.redo();
    history.begin("remove");
    list.remove_all();
    history.end();
    EXPECT_FALSE(history.can_redo());
    EXPECT_EQ(history.size(), 2u);
    EXPECT_EQ(history.undo_name(), "remove");
}

TEST(History, AChangeNobodyRecordedStartsItAnew) {
    FrameList list;
    History history(list);
    fill(list);
    history.begin("delay");
    list.set_delay(2, DelayScope::All);
    history.end();
    ASSERT_TRUE(history.can_undo());
    // A project opened, files given at the start: a new starting point.
    list.append(frame("/g/x"), 1);
    EXPECT_FALSE(history.can_undo());
    EXPECT_EQ(history.size(), 0u);
    // Selection is no change of the list.
    history.begin("delay");
    list.set_delay(3, DelayScope::All);
    history.end();
    // Changing the selection after a step keeps the step undoable.
    select(list, {1});
    EXPECT_TRUE(history.can_undo());
}

TEST(History, SettingsOutsideTheListGoBackAndForth) {
    FrameList list;
    History history(list);
    fill(list);
    int icon_position = 1;
    icon_position = 4;
    // The value was changed first, and the callback gets true to go back and false to go forward.
    // Called with no open step, add_setting makes a step of its own, so the history holds two
    // steps.
    history.add_setting([&](bool back) { icon_position = back ? 1 : 4; }, "图标");
    // Part of a step with list changes too: both go back together.
    history.begin("文字");
    list.set_text_enabled_all(true);
    // Inside an open step the setting joins that step, and the step keeps the name given to begin.
    history.add_setting([&](bool back) { icon_position = back ? 4 : 2; }, "ignored");
    icon_position = 2;
    history.end();
    EXPECT_EQ(history.size(), 2u);
    history.undo();
    // Undoing the text step runs its setting backwards (to 4) and turns the text off again.
    EXPECT_EQ(icon_position, 4);
    EXPECT_FALSE(list.item(0)->text->enabled);
    history.undo();
    EXPECT_EQ(icon_position, 1);
    history.redo();
    history.redo();
    // The two redos run the first step forwards (to 4) and then the second (to 2), which also
    // turns the text on again.
    EXPECT_EQ(icon_position, 2);
    EXPECT_TRUE(list.item(0)->text->enabled);
}

TEST(History, FramesFilesStayWhileAStepNeedsThemAndGoAfter) {
    char tmpl[] = "/tmp/lumivex_history_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string own = tmpl;
    auto exists = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0;
    };
    FrameList list;
    // There is room for two steps. Files in the own folder are deleted once no step can bring back
    // a frame that uses them.
    History history(list, 2);
    history.set_own_folder(own);
    for (char c : std::string("abcdef")) std::ofstream(own + "/" + c) << c;
    std::ofstream("/tmp/lumivex_history_user_picture") << "u";
    fill(list, own);
    list.append(frame("/tmp/lumivex_history_user_picture"), 3);
    // b and c go; c is still shown by a copy of it.
    list.append(frame(own + "/c"), 4);
    // Indexes 1, 2 and 6 are b, c and the picture outside the own folder. The copy of c at index 7
    // stays in the list.
    select(list, {1, 2, 6});
    history.begin("remove");
    list.remove_selected();
    history.end();
    // b's file is kept while the removal can still be undone.
    EXPECT_TRUE(exists(own + "/b"));
    // Two more steps push the removal out of the history.
    for (int k = 1; k <= 2; ++k) {
        history.begin("delay");
        list.set_delay(k, DelayScope::All);
        history.end();
        if (k == 1) {
            EXPECT_TRUE(exists(own + "/b"));
        }
    }
    // After the second delay step the removal is three steps back, beyond the limit of two, so b's
    // file goes. c's file stays because index 7 still uses it.
    EXPECT_FALSE(exists(own + "/b"));
    EXPECT_TRUE(exists(own + "/c"));
    // A file that is not the program's own is never removed.
    EXPECT_TRUE(exists("/tmp/lumivex_history_user_picture"));

    // An undone import goes with the steps a new edit ends.
    history.begin("import");
    std::ofstream(own + "/g") << "g";
    list.append(frame(own + "/g"), 5);
    history.end();
    // The undone import can still be redone, so g's file stays.
    history.undo();
    EXPECT_TRUE(exists(own + "/g"));
    history.begin("delay");
    list.set_delay(7, DelayScope::All);
    // The new edit drops the undone import from the redo list, and with it the only frame that
    // used g.
    history.end();
    EXPECT_FALSE(exists(own + "/g"));
    ::unlink("/tmp/lumivex_history_user_picture");
    // The history has already deleted b and g, so only the remaining files are removed here.
    for (char c : std::string("acdef")) ::unlink((own + "/" + c).c_str());
    ::rmdir(own.c_str());
}
