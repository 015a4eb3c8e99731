// Cross-fade frames: after every selected frame, n generated frames that
// dissolve it into the frame that follows (the last into the first).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "frames/adding.hpp"

namespace lumivex::frames {

// Delay of each generated frame for n = 1..9.
float transition_delay(int n);
// Opacity of the first picture in generated frame i of n.
double transition_opacity(int i, int n);

// Runs the "向后添加过渡动画" command. `bg_color` is the canvas colour of the
// output settings. All or nothing: when a picture cannot be read or a frame
// cannot be written, the message is shown, the files already written are
// removed and the list stays as it was. True when frames were added.
bool insert_transitions(FrameList& list, const AddContext& ctx, int n, const std::string& bg_color);

// The same in three steps, for a worker: planned on the list owner's thread
// (the checks and their message; nothing when there is nothing to do), made
// anywhere (the files and thumbnails; nothing after its message, or when
// `stop` was set, with every file written removed), committed on the owner's
// thread.
struct TransitionJob {
    int after = 0;                   // the selected frame
    std::string a_path;              // it
    std::string b_path;              // the frame it fades into
    std::vector<std::string> files;  // generated, in order
};
struct TransitionPlan {
    int n = 0;
    std::string bg_color;
    TextDefaults text;
    std::vector<TransitionJob> jobs;
};
struct TransitionRuns {
    std::vector<int> after;
    std::vector<std::vector<PreparedFrame>> runs;
};
std::optional<TransitionPlan> plan_transitions(const FrameList& list, const AddContext& ctx, int n,
                                               const std::string& bg_color);
std::optional<TransitionRuns> make_transitions(const AddContext& ctx, TransitionPlan plan,
                                               const std::atomic<int>* stop);
void commit_transitions(FrameList& list, TransitionRuns runs);

}  // namespace lumivex::frames
