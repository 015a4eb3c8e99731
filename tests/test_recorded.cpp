// A recording's frame times into GIF delays and MP4 frame lengths.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

#include "pipeline/recorded.hpp"

using lumivex::pipeline::frame_times_in;
using lumivex::pipeline::hundredths_from_times;
using lumivex::pipeline::steady_times;

namespace {

long long sum(const std::vector<int>& v) {
    return std::accumulate(v.begin(), v.end(), 0LL);
}

}  // namespace

TEST(RecordedTimes, SteadyRatesKeepTheirLength) {
    // 30 fps is 3.33 hundredths a frame: 3, 3, 4 in turn, never all 3 (10 % fast).
    struct Case {
        int fps;
        size_t frames;
    };
    for (const Case c : {Case{30, 300}, Case{25, 250}, Case{15, 151}, Case{10, 100}, Case{7, 70},
                         Case{1, 5}, Case{30, 1}}) {
        const std::vector<double> t = steady_times(c.frames, c.fps);
        const std::vector<int> d = hundredths_from_times(t, 1.0 / c.fps);
        ASSERT_EQ(d.size(), c.frames);
        const double span = static_cast<double>(c.frames) / c.fps;
        EXPECT_EQ(sum(d), std::llround(span * 100)) << c.fps;
        for (int x : d) EXPECT_NEAR(x, 100.0 / c.fps, 1.0) << c.fps;
    }
    const std::vector<int> d30 = hundredths_from_times(steady_times(6, 30), 1.0 / 30);
    EXPECT_EQ(d30, (std::vector<int>{3, 4, 3, 3, 4, 3}));
}

TEST(RecordedTimes, AStoppedRecordingEndsAtItsStop) {
    // Grabs at 0, 0.1 and 0.2 s, 10 fps: the last frame lasts until the stop,
    // never more than one interval, and one interval when the stop is not
    // known (or the times are not the frames').
    struct Case {
        double ended;
        size_t times;
        double last;
    };
    for (const Case c : {Case{0.23, 3, 0.03}, Case{0.3, 3, 0.1}, Case{0.9, 3, 0.1},
                         Case{0.19, 3, 0.0}, Case{-1, 3, 0.1}, Case{0.23, 0, 0.1}}) {
        lumivex::pipeline::RecordedFrames rec;
        rec.frames = {"a", "b", "c"};
        rec.times = std::vector<double>{0.0, 0.1, 0.2};
        rec.times.resize(c.times);
        rec.interval = 0.1;
        rec.ended = c.ended;
        EXPECT_NEAR(rec.last_length(), c.last, 1e-9) << c.ended;
        if (c.times == 3) {
            EXPECT_NEAR(rec.span(), 0.2 + c.last, 1e-9) << c.ended;
        }
        // The delays: the last frame at least a hundredth.
        const std::vector<int> d = hundredths_from_times(rec.timeline(), rec.last_length());
        EXPECT_EQ(d.back(), std::max(1, static_cast<int>(std::lround(c.last * 100)))) << c.ended;
    }
}

TEST(RecordedTimes, JitterAndGapsSumToTheSpanWithoutDrift) {
    // Grabs late by up to 12 ms, and whole seconds lost at times (a busy
    // machine): the delays follow the grabs, sum to the span, and at every
    // frame the shown time is within a hundredth of when it was grabbed.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> jitter(0, 0.012);
    std::vector<double> t;
    double due = 0;
    for (int k = 0; k < 600; ++k) {
        t.push_back(due + jitter(rng));
        due += 1.0 / 30;
        if (k % 97 == 0) due += 0.25 + 0.001 * k;  // slipped grabs, never made up
    }
    const std::vector<int> d = hundredths_from_times(t, 1.0 / 30);
    const double span = t.back() + 1.0 / 30 - t.front();
    EXPECT_LE(std::abs(static_cast<double>(sum(d)) - span * 100), 0.5 + 1e-9);
    long long shown = 0;
    for (size_t i = 0; i < t.size(); ++i) {
        EXPECT_LE(std::abs(static_cast<double>(shown) - (t[i] - t[0]) * 100), 0.5 + 1e-9) << i;
        EXPECT_GE(d[i], 1) << i;
        shown += d[i];
    }
}

TEST(RecordedTimes, MillisecondClockAndGrabsTooCloseTogether) {
    // The MP4's clock: starts rise, every frame lasts at least one unit, the
    // end is the span. Two grabs within a millisecond still both show.
    const std::vector<double> t{0.0, 0.0334, 0.0336, 0.0339, 0.1, 0.5};
    const auto f = frame_times_in(t, 0.1, 1000);
    ASSERT_EQ(f.size(), t.size());
    for (size_t i = 0; i < f.size(); ++i) {
        EXPECT_GE(f[i].length, 1) << i;
        if (i) {
            EXPECT_EQ(f[i].start, f[i - 1].start + f[i - 1].length) << i;
        }
    }
    EXPECT_EQ(f.back().start + f.back().length, 600);
    // Times that do not start at 0 (a recording's first grab) count from it.
    const auto g = frame_times_in({2.5, 2.6}, 0.1, 100);
    EXPECT_EQ(g[0].start, 0);
    EXPECT_EQ(g[1].start, 10);
    EXPECT_TRUE(frame_times_in({}, 0.1, 100).empty());
}
