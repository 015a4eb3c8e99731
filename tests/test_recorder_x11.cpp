// Capture on a real X server (the test runs under xvfb-run): a window of
// known colours grabbed exactly, a region off the screen padded with black,
// the pointer image laid at its place, and a recording's frame count.
#include <gtest/gtest.h>

// Xlib after gtest: its macros (None, Bool) clash with names gtest uses.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/magick_handles.hpp"
#include "recorder/capture_session.hpp"
#include "recorder/x11_capture.hpp"
#include "tests/image_fixtures.hpp"

using namespace lumivex::recorder;

namespace {

// A window at (x, y) whose left half is pure red and right half pure blue.
class TestWindow {
  public:
    TestWindow(int x, int y, int w, int h) : w_(w), h_(h) {
        d_ = XOpenDisplay(nullptr);
        if (!d_) return;
        const int screen = DefaultScreen(d_);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.background_pixel = BlackPixel(d_, screen);
        win_ = XCreateWindow(d_, RootWindow(d_, screen), x, y, static_cast<unsigned>(w),
                             static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
        XSelectInput(d_, win_, ExposureMask);
        XMapRaised(d_, win_);
        XEvent e;
        do XNextEvent(d_, &e);
        while (e.type != Expose);
        GC gc = XCreateGC(d_, win_, 0, nullptr);
        XSetForeground(d_, gc, 0xff0000);
        XFillRectangle(d_, win_, gc, 0, 0, static_cast<unsigned>(w / 2), static_cast<unsigned>(h));
        XSetForeground(d_, gc, 0x0000ff);
        XFillRectangle(d_, win_, gc, w / 2, 0, static_cast<unsigned>(w - w / 2),
                       static_cast<unsigned>(h));
        XFreeGC(d_, gc);
        XSync(d_, False);
    }
    ~TestWindow() {
        if (!d_) return;
        XDestroyWindow(d_, win_);
        XCloseDisplay(d_);
    }
    bool ok() const { return d_ != nullptr; }

  private:
    Display* d_ = nullptr;
    Window win_ = 0;
    int w_, h_;
};

const uint8_t* at(const RgbFrame& f, int x, int y) {
    return &f.pixels[(static_cast<size_t>(y) * static_cast<size_t>(f.width) +
                      static_cast<size_t>(x)) *
                     3];
}

bool is(const RgbFrame& f, int x, int y, int r, int g, int b) {
    const uint8_t* p = at(f, x, y);
    return p[0] == r && p[1] == g && p[2] == b;
}

}  // namespace

TEST(CaptureRules, ClipToScreen) {
    struct Case {
        Rect r, want;
    };
    for (const Case& c :
         {Case{{10, 10, 100, 50}, {10, 10, 100, 50}}, Case{{-20, 0, 100, 50}, {0, 0, 80, 50}},
          Case{{1250, 780, 100, 50}, {1250, 780, 30, 20}},
          Case{{1300, 10, 10, 10}, {1300, 10, 0, 0}}}) {
        const Rect got = clip_to_screen(c.r, 1280, 800);
        EXPECT_EQ(got.x, c.want.x);
        EXPECT_EQ(got.y, c.want.y);
        EXPECT_EQ(got.width, c.want.width);
        EXPECT_EQ(got.height, c.want.height);
    }
}

TEST(CaptureRules, PointerIsBlendedAndCut) {
    RgbFrame f{4, 2, std::vector<uint8_t>(24, 100)};
    // Opaque white, half-transparent black (premultiplied), fully transparent.
    const uint32_t argb[3] = {0xffffffffu, 0x80000000u, 0x00000000u};
    draw_pointer(&f, argb, 3, 1, 2, 1);
    EXPECT_TRUE(is(f, 2, 1, 255, 255, 255));
    EXPECT_TRUE(is(f, 3, 1, 49, 49, 49));  // 100 x (255 - 128) / 255
    EXPECT_TRUE(is(f, 1, 1, 100, 100, 100));
    draw_pointer(&f, argb, 3, 1, -2, 0);  // only the last column lands, and it is clear
    EXPECT_TRUE(is(f, 0, 0, 100, 100, 100));
    // Drawn only while it points into the region: a pointer just outside
    // leaves no trace, even where its image reaches in.
    struct Hot {
        int x, y;
        bool shown;
    };
    const Rect region{100, 50, 40, 30};
    for (const Hot& h :
         {Hot{100, 50, true}, Hot{139, 79, true}, Hot{120, 60, true}, Hot{99, 60, false},
          Hot{140, 60, false}, Hot{120, 49, false}, Hot{120, 80, false}})
        EXPECT_EQ(pointer_shown(region, h.x, h.y), h.shown) << h.x << "," << h.y;
    // An image shorter than it says is not read past its end.
    draw_pointer(&f, std::span<const uint32_t>(argb, 2), 3, 1, 0, 0);
    EXPECT_TRUE(is(f, 0, 0, 100, 100, 100));
}

TEST(X11CaptureTest, GrabsExactlyAndPadsOffScreen) {
    install_x_error_handler();
    TestWindow window(100, 120, 80, 40);
    ASSERT_TRUE(window.ok());
    for (bool shm : {true, false}) {
        if (!shm) setenv("LUMIVEX_NO_XSHM", "1", 1);
        X11Capture capture;
        ASSERT_TRUE(capture.ok());
        EXPECT_EQ(capture.uses_shm(), shm);
        RgbFrame f;
        ASSERT_TRUE(capture.grab({100, 120, 80, 40}, false, &f));
        EXPECT_EQ(f.width, 80);
        EXPECT_TRUE(is(f, 0, 0, 255, 0, 0));
        EXPECT_TRUE(is(f, 39, 39, 255, 0, 0));
        EXPECT_TRUE(is(f, 40, 0, 0, 0, 255));
        EXPECT_TRUE(is(f, 79, 39, 0, 0, 255));
        // Half of it left of the screen: the missing half is black, nothing ends.
        ASSERT_TRUE(capture.grab({-40, 120, 80, 40}, false, &f));
        EXPECT_TRUE(is(f, 0, 0, 0, 0, 0));
        EXPECT_TRUE(is(f, 39, 20, 0, 0, 0));
        ASSERT_TRUE(capture.grab(
            {capture.screen_width() - 10, capture.screen_height() - 10, 40, 40}, true, &f));
        EXPECT_EQ(f.pixels.size(), 40u * 40u * 3u);
        EXPECT_TRUE(is(f, 39, 39, 0, 0, 0));
    }
    unsetenv("LUMIVEX_NO_XSHM");
}

TEST(X11CaptureTest, PngFramesAreThePictureItself) {
    lumivex::test::start_magick();
    TestWindow window(200, 200, 64, 32);
    ASSERT_TRUE(window.ok());
    X11Capture capture;
    RgbFrame f;
    ASSERT_TRUE(capture.grab({200, 200, 64, 32}, false, &f));
    const std::string png = encode_frame(f, true, 90);
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_EQ(MagickReadImageBlob(w.get(), png.data(), png.size()), MagickTrue);
    std::vector<uint8_t> back(f.pixels.size());
    MagickExportImagePixels(w.get(), 0, 0, 64, 32, "RGB", CharPixel, back.data());
    EXPECT_EQ(back, f.pixels);
}

TEST(CaptureSessionTest, FramesKeepTheirGrabTimesAndAPauseIsNotRecorded) {
    lumivex::test::start_magick();
    CaptureSession session;
    CaptureOptions o;
    o.region = {0, 0, 320, 240};
    o.fps = 10;
    o.pointer = true;
    std::atomic<bool> ended{false};
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    ASSERT_TRUE(session.start(o, nullptr, [&](CaptureEnd) { ended = true; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    session.set_paused(true);
    const auto paused_at = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    session.set_paused(false);
    const double paused = std::chrono::duration<double>(Clock::now() - paused_at).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    session.stop();
    // On a loaded machine the sleeps can run long: what is checked follows
    // the time that really passed.
    const double recorded = std::chrono::duration<double>(Clock::now() - started).count() - paused;
    for (int i = 0; i < 200 && !ended; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(ended);
    const lumivex::pipeline::RecordedFrames rec = session.take_frames();
    ASSERT_EQ(rec.times.size(), rec.frames.size());
    EXPECT_EQ(rec.width, 320);
    EXPECT_EQ(rec.fps, 10);
    EXPECT_NEAR(static_cast<double>(rec.size()), recorded * 10, 3.0) << recorded;
    // The span is the recorded time: the pause is not in it, and the last
    // frame lasts until the stop, not a whole interval past its grab.
    EXPECT_NEAR(rec.span(), recorded, 0.3) << recorded;
    EXPECT_GE(rec.ended, rec.times.back());
    EXPECT_LE(rec.span(), recorded + 0.01) << recorded;
    for (size_t i = 1; i < rec.times.size(); ++i) {
        const double gap = rec.times[i] - rec.times[i - 1];
        // No burst after a late grab, and no hole where the pause was.
        EXPECT_GT(gap, 0.03) << i;
        EXPECT_LT(gap, 0.45) << i;
    }
}

TEST(CaptureSessionTest, StopsBeforeTheFramesTakeTheMemoryGiven) {
    lumivex::test::start_magick();
    CaptureSession session;
    CaptureOptions o;
    o.region = {0, 0, 200, 100};
    o.fps = 30;
    o.png = true;
    const uint64_t raw = 200u * 100u * 3u;
    // Less than one grab waiting for its encoder: not even the first is kept.
    o.memory_budget = raw - 1;
    std::atomic<int> end{-1};
    ASSERT_TRUE(session.start(o, nullptr, [&](CaptureEnd e) { end = static_cast<int>(e); }));
    for (int i = 0; i < 300 && end < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(end.load(), static_cast<int>(CaptureEnd::Memory));
    EXPECT_TRUE(session.take_frames().empty());

    // Room for a few: the frames kept stay within it.
    o.memory_budget = raw * 4;
    end = -1;
    ASSERT_TRUE(session.start(o, nullptr, [&](CaptureEnd e) { end = static_cast<int>(e); }));
    // Long enough for the first grab on a loaded machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    session.stop();
    for (int i = 0; i < 300 && end < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const lumivex::pipeline::RecordedFrames frames = session.take_frames();
    EXPECT_GE(frames.size(), 1u);
    uint64_t kept = 0;
    for (const std::string& f : frames.frames) kept += f.size();
    EXPECT_LE(kept, o.memory_budget);
}

TEST(CaptureSessionTest, AThreadThatCannotStartEndsTheStartCleanly) {
    lumivex::test::start_magick();
    // How many threads a start makes here: the encoders (as many as the
    // machine's cores allow) and the grab thread last.
    int starts = 0;
    {
        CaptureSession counting;
        counting.set_thread_starter([&](std::function<void()> f) -> std::optional<std::thread> {
            ++starts;
            return std::thread(std::move(f));
        });
        CaptureOptions o;
        o.region = {0, 0, 64, 48};
        std::atomic<bool> ended{false};
        ASSERT_TRUE(counting.start(o, nullptr, [&](CaptureEnd) { ended = true; }));
        counting.stop();
        for (int i = 0; i < 300 && !ended; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        counting.take_frames();  // joins its threads
    }
    ASSERT_GE(starts, 3);
    // The first encoder, a later one, the grab thread: each refused in turn.
    for (int refused : {0, starts - 2, starts - 1}) {
        CaptureSession session;
        int calls = 0;
        session.set_thread_starter([&](std::function<void()> f) -> std::optional<std::thread> {
            if (calls++ == refused) return std::nullopt;
            return std::thread(std::move(f));
        });
        CaptureOptions o;
        o.region = {0, 0, 64, 48};
        bool ended = false;
        EXPECT_FALSE(session.start(o, nullptr, [&](CaptureEnd) { ended = true; })) << refused;
        EXPECT_FALSE(session.running()) << refused;
        // Nothing waits for a grab that never comes.
        EXPECT_TRUE(session.take_frames().empty());
        EXPECT_FALSE(ended) << refused;
        // The next start works.
        session.set_thread_starter(nullptr);
        std::atomic<bool> done{false};
        ASSERT_TRUE(session.start(o, nullptr, [&](CaptureEnd) { done = true; })) << refused;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        session.stop();
        for (int i = 0; i < 300 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(done) << refused;
        EXPECT_FALSE(session.take_frames().empty()) << refused;
    }
}
