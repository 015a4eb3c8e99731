// A screen recording as the recorder hands it on: every frame's encoded
// bytes and the time it was grabbed. Its outputs (GIF, MP4, frames into the
// editor) show each frame for as long as the screen showed it, so a
// recording lasts as long as what was recorded even when grabs slipped.
#pragma once

#include <string>
#include <vector>

namespace lumivex::pipeline {

struct RecordedFrames {
    std::vector<std::string> frames;  // JPEG or PNG bytes, all of one size
    // Seconds from the start of the recording, rising; paused time is not in them.
    std::vector<double> times;
    double interval = 0.1;  // 1 / fps
    // When the recording was stopped, in the times' seconds; below 0 when
    // not known.
    double ended = -1;
    int width = 0;
    int height = 0;
    int fps = 10;

    size_t size() const { return frames.size(); }
    bool empty() const { return frames.empty(); }
    // From the first frame's time to the end of the last one.
    double span() const;
    // How long the last frame lasts: until the stop, at most one interval.
    double last_length() const;
    // The times, or a steady 1 / fps when there is not one for every frame.
    std::vector<double> timeline() const;
};

// Frame times at a steady 1 / fps from 0: a recording made without its
// times (or a test's).
std::vector<double> steady_times(size_t count, int fps);

// Each frame's delay in hundredths of a second, cut from the times with the
// rounding carried from frame to frame: delay i = round(100 t[i+1]) -
// round(100 t[i]), the last frame lasts `interval` (a recording's
// last_length()). Their sum is the span
// to a hundredth, and no delay drifts by more than one from its own time.
std::vector<int> hundredths_from_times(const std::vector<double>& times, double interval);

// Each frame's start and length on a clock of `units` per second (an MP4's
// time base), the same carrying rounding: starts rise, lengths are at least 1.
struct TimedFrame {
    long long start = 0;
    long long length = 1;
};
std::vector<TimedFrame> frame_times_in(const std::vector<double>& times, double interval,
                                       int units);

}  // namespace lumivex::pipeline
