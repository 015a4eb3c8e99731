/*
 * Works out a recording's timing: its span, the last frame's length cut short by the stop time, a
 * steady timeline when times are missing, and each frame's start and length on an integer clock.
 * frame_times_in rounds every time against the first frame instead of rounding each gap, so
 * rounding errors do not add up over many frames. hundredths_from_times is that clock at 100 units
 * per second, which gives GIF delays.
 */
#include "pipeline/recorded.hpp"

#include <algorithm>
#include <cmath>

namespace lumivex::pipeline {

double RecordedFrames::span() const {
    if (times.empty()) return 0;
    // Example: times {0, 0.1, 0.25} and a last length of 0.1 give 0.25 + 0.1 - 0 = 0.35 seconds.
    return times.back() + last_length() - times.front();
}

double RecordedFrames::last_length() const {
    // A full interval is used when the stop is unknown, there are no times, or the times do not
    // match the frames one for one.
    if (ended < 0 || times.empty() || times.size() != frames.size()) return interval;
    // Example: ended 0.31, last time 0.25 and interval 0.1 give 0.06. A stop before the last grab
    // gives 0.
    return std::clamp(ended - times.back(), 0.0, interval);
}

std::vector<double> RecordedFrames::timeline() const {
    return times.size() == frames.size() ? times : steady_times(frames.size(), fps);
}

std::vector<double> steady_times(size_t count, int fps) {
    std::vector<double> out(count);
    // An fps of 0 or less counts as 1, so the times become 0, 1, 2 seconds.
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<double>(i) / (fps > 0 ? fps : 1);
    return out;
}

std::vector<int> hundredths_from_times(const std::vector<double>& times, double interval) {
    std::vector<int> out;
    for (const TimedFrame& f : frame_times_in(times, interval, 100))
        out.push_back(static_cast<int>(f.length));
    return out;
}

std::vector<TimedFrame> frame_times_in(const std::vector<double>& times, double interval,
                                       int units) {
    const size_t n = times.size();
    std::vector<TimedFrame> out(n);
    if (n == 0) return out;
    const double origin = times.front();
    auto at = [&](double t) { return std::llround((t - origin) * units); };
    for (size_t i = 0; i < n; ++i) {
        out[i].start = at(times[i]);
        // The last frame ends one interval after its own time.
        const long long end = i + 1 < n ? at(times[i + 1]) : at(times[i] + interval);
        out[i].length = end - out[i].start;
    }
    // Two grabs closer than one unit: the later one starts a unit on, taken
    // from the frame after it, so no frame is shown for no time at all.
    for (size_t i = 0; i < n; ++i) {
        // Example at 100 units: times 0, 0.004 and 0.02 round to 0, 0 and 2. Frame 0 gets length
        // 1, and frame 1 then starts at 1 with length 1. A frame pushed below 1 this way is
        // handled when the loop reaches it. The last frame is raised to 1 without taking time from
        // any frame.
        if (out[i].length >= 1) continue;
        const long long want = 1 - out[i].length;
        out[i].length = 1;
        if (i + 1 < n) {
            out[i + 1].start += want;
            out[i + 1].length -= want;
        }
    }
    return out;
}

}  // namespace lumivex::pipeline
