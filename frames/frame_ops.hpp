// Operations on a run of frames, as a GIF editor offers them: reverse, play
// back and forth, change the speed, merge repeated frames. Each works on the
// selected frames, or on every frame when none is selected.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

#include "frames/frame_list.hpp"

namespace lumivex::frames {

// The selected frames, or all of them when none is selected (ascending).
std::vector<int> operation_targets(const FrameList& list);

// The frames' order reversed in their own places; the others stay.
void reverse_frames(FrameList& list, const std::vector<int>& targets);

// A B C becomes A B C B: the frames between the first and the last come
// again backwards after the last, so a loop returns without showing a frame
// twice in a row. Fewer than three frames are left as they are. The copies
// share the pictures' files and take the place after the last frame.
void yoyo_frames(FrameList& list, const std::vector<int>& targets);

// Slowest and fastest speed factor.
constexpr double kMinSpeed = 0.25;
constexpr double kMaxSpeed = 4.0;
// Browsers show a GIF delay below this as 0.1 s: a faster frame is kept at it.
constexpr double kShortestDelay = 0.02;
// Every delay divided by `factor`, rounded to hundredths, at least
// kShortestDelay; a frame without delay keeps none.
double sped_up_delay(double delay, double factor);
void change_speed(FrameList& list, const std::vector<int>& targets, double factor);

// Runs of neighbouring frames that `same(a, b)` finds equal become their first
// frame, lasting as long as the run did. Returns how many frames went.
// The share (0 to 1) of pixels that differ between two pictures of
// `pixel_bytes` bytes a pixel; 1 when their sizes differ.
double differing_share(std::string_view a, std::string_view b, size_t pixel_bytes);

int merge_repeated_frames(FrameList& list, const std::vector<int>& targets,
                          const std::function<bool(int, int)>& same);

}  // namespace lumivex::frames
