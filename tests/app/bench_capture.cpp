// Capture throughput on the X server of $DISPLAY: a region recorded for some
// seconds at a rate, how many frames it gave. bench/recorder_capture.sh runs it
// under Xvfb; it is not a test.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "recorder/capture_session.hpp"
#include "tests/image_fixtures.hpp"

// The five arguments are WIDTH HEIGHT FPS SECONDS POINTER; fewer than five prints the usage and
// returns 2.
int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: bench_capture WIDTH HEIGHT FPS SECONDS POINTER(0|1) [png]\n");
        return 2;
    }
    lumivex::test::start_magick();
    lumivex::recorder::CaptureOptions o;
    // The region always starts at the screen's top-left corner; atoi turns text that is not a
    // number into 0, and nothing checks for that.
    o.region = {0, 0, std::atoi(argv[1]), std::atoi(argv[2])};
    o.fps = std::atoi(argv[3]);
    const int seconds = std::atoi(argv[4]);
    o.pointer = std::atoi(argv[5]) != 0;
    // Any sixth argument selects PNG, whatever its text; without one, the report below calls the
    // format JPEG 90.
    o.png = argc > 6;
    lumivex::recorder::CaptureSession session;
    // Atomic, so the wait below can read what the end callback writes without a data race.
    std::atomic<bool> ended{false};
    // Taken before start(), so the elapsed time covers startup, capture and the encoding that runs
    // until the end callback.
    const auto start = std::chrono::steady_clock::now();
    session.start(o, nullptr, [&](lumivex::recorder::CaptureEnd) { ended = true; });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    session.stop();
    while (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The expected count is fps × seconds (10 fps for 3 s expects 30); the average size is bytes /
    // 1024 / frames, or 0 when there are none.
    const std::vector<std::string> frames = session.take_frames();
    size_t bytes = 0;
    for (const std::string& f : frames) bytes += f.size();
    std::printf(
        "%dx%d at %d fps for %d s%s%s: %zu frames (expected %d), %.1f s until all were "
        "encoded, %.1f KiB a frame\n",
        o.region.width, o.region.height, o.fps, seconds, o.pointer ? " with pointer" : "",
        o.png ? " (PNG)" : " (JPEG 90)", frames.size(), o.fps * seconds, elapsed,
        frames.empty() ? 0.0
                       : static_cast<double>(bytes) / 1024.0 / static_cast<double>(frames.size()));
    return 0;
}
