// Cross-fade frames: after every selected frame, n generated frames that
// dissolve it into the frame that follows (the last into the first).
#pragma once

#include <string>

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
bool insert_transitions(AddContext& ctx, int n, const std::string& bg_color);

}  // namespace lumivex::frames
