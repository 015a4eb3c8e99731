/*
 * Exercises the output side of the program: tables that turn panel choices into GIF settings and
 * progress texts, frame composition through ImageMagick wands, the GIF build with its stop,
 * failure and size-limit paths, the ordered parallel runner, job preparation, the viewer page and
 * browser launch, and the screen-recording rules and GIF. Fixtures make their own pictures in a
 * TempDir, so each test reads files it wrote a moment before and checks a written GIF by reading
 * it back. Builds share one std::atomic<int> stop flag and a RecordingPrompter installed by a
 * PrompterGuard, so any message a build shows is counted rather than displayed. Tests that set
 * LUMIVEX_FRAME_THREADS to 4 repeat their build several times so that outcomes depending on thread
 * timing show up.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frames/adding.hpp"
#include "image/image.hpp"
#include "output/completion.hpp"
#include "output/compose.hpp"
#include "output/gif_build.hpp"
#include "output/job.hpp"
#include "output/output_sizes.hpp"
#include "output/preview.hpp"
#include "output/recording.hpp"
#include "output/size_limit.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "pipeline/progress.hpp"
#include "recorder/rules.hpp"
#include "support/files.hpp"
#include "support/text.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::output;
using namespace lumivex::pipeline;
using namespace lumivex::recorder;
using lumivex::frames::FrameList;
using lumivex::frames::new_frame_item;
using lumivex::frames::TextDefaults;
using lumivex::platform::WandPtr;
using lumivex::test::pixel_at;
using lumivex::test::RecordingPrompter;
using lumivex::test::TempDir;
using lumivex::test::write_solid;

// Checks the fixed conversions from seconds to GIF ticks and from drop-down indexes to colour,
// posterize and dither values.
TEST(OutputTables, GifTicks) {
    struct Case {
        double delay;
        long ticks;
    };
    // Ticks are hundredths of a second, and the cases expect truncation rather than rounding:
    // 0.019 s gives 1 tick, not 2, and 0.004 s gives 0, while 1.005 s gives 100.
    for (const Case& c : {Case{0.2, 20}, Case{0.05, 5}, Case{0.019, 1}, Case{0.004, 0},
                          Case{0.1, 10}, Case{0.33, 33}, Case{1.005, 100},
                          // The field's 16 bits: the largest, never wrapped.
                          Case{655.35, 65535}, Case{656, 65535}, Case{3600, 65535}}) {
        // The streamed delay names the failing case in the test output.
        EXPECT_EQ(gif_ticks(c.delay), c.ticks) << c.delay;
    }
    // A few fixed table entries are pinned: colour index 0 yields 0, 3 yields 256 and 12 yields 2;
    // the posterize and dither tables are checked the same way.
    EXPECT_EQ(color_count_for_index(0), 0);
    EXPECT_EQ(color_count_for_index(3), 256);
    EXPECT_EQ(color_count_for_index(12), 2);
    EXPECT_EQ(posterize_levels_for_index(1), 32);
    EXPECT_EQ(posterize_levels_for_index(10), 6);
    EXPECT_EQ(dither_percent_for_index(7), 93.0f);
}

// At start the size drop-down holds 15 entries, with the first-picture entry at 0, fixed sizes in
// between and "自定义..." last at index 14.
TEST(OutputTables, OutputSizeDropDown) {
    OutputSizes sizes;
    std::vector<std::string> texts = sizes.combo_texts();
    ASSERT_EQ(texts.size(), 15u);
    EXPECT_EQ(texts[0], "以第1张图片尺寸为准");
    EXPECT_EQ(texts[9], "  4:3 ( 640 x 480)");
    EXPECT_EQ(texts.back(), "自定义...");
    EXPECT_EQ(sizes.custom_index(), 14);

    // apply copies the selected entry into the panel, clearing size_from_first when a fixed size
    // is chosen.
    PanelChoices panel;
    sizes.select(9);
    sizes.apply(&panel);
    EXPECT_FALSE(panel.size_from_first);
    EXPECT_EQ(panel.width, 640);
    EXPECT_EQ(panel.height, 480);
    // A custom size already listed selects its entry; a new one goes before
    // "自定义..." and stays there.
    EXPECT_EQ(sizes.choose_custom(720, 404), 10);
    // Worked through: 720 x 404 is already entry 10, so nothing is added; 1920 x 1080 takes index
    // 14 and pushes "自定义..." to 15; 16 x 16 then takes 15, leaving 17 entries with "自定义..." at 16.
    EXPECT_EQ(sizes.choose_custom(1920, 1080), 14);
    EXPECT_EQ(sizes.choose_custom(16, 16), 15);
    texts = sizes.combo_texts();
    ASSERT_EQ(texts.size(), 17u);
    EXPECT_EQ(texts[14], "1920x1080");
    EXPECT_EQ(texts[15], "16x16");
    EXPECT_EQ(texts[16], "自定义...");
    // Selecting an added custom entry makes it the remembered choice, and width() reads its value
    // back.
    sizes.select(14);
    EXPECT_EQ(sizes.width(), 1920);
    EXPECT_EQ(sizes.remembered(), 14);
    // Entry 0: the first picture's size, 400 x 400 until the build reads it.
    sizes.select(0);
    sizes.apply(&panel);
    // Entry 0 sets size_from_first, and remembered() follows the selection back to 0.
    EXPECT_TRUE(panel.size_from_first);
    EXPECT_EQ(panel.width, 400);
    EXPECT_EQ(sizes.remembered(), 0);
}

// Progress texts pad the current count to the width of the total so the line keeps its length: 5
// of 9 gives "5", 5 of 10 gives " 5" and 5 of 100 gives "  5".
TEST(OutputTables, ProgressTexts) {
    EXPECT_EQ(counter_text("加载图片", 5, 9), "加载图片: 5 / 9");
    EXPECT_EQ(counter_text("加载图片", 5, 10), "加载图片:  5 / 10");
    EXPECT_EQ(counter_text("处理图片", 5, 100), "处理图片:   5 / 100");
    // For 10 pictures the bar positions split in two halves: loading reports run from 0 for the
    // first to 4 for the last, processing reports from 5 to 9, while processing_at_report(7, 10)
    // gives 7.
    EXPECT_EQ(loading_report(1, 10).position, 0);
    EXPECT_EQ(loading_report(10, 10).position, 4);
    EXPECT_EQ(processing_report(1, 10).position, 5);
    EXPECT_EQ(processing_report(10, 10).position, 9);
    EXPECT_EQ(processing_at_report(7, 10).position, 7);
    EXPECT_EQ(starting_text(12), "共 12 张图片，正在处理第 1 张。");

    // status_progress_line fills in the format and appends text that grows with the count: at 0 of
    // 5 only one space follows the counter, at 5 of 5 the whole line measures 100 to 103 bytes as
    // gbk_byte_length counts them.
    const std::string empty = status_progress_line("创建过渡动画: %d / %d", 0, 5);
    EXPECT_EQ(empty, "创建过渡动画: 0 / 5 ");
    const std::string full = status_progress_line("创建过渡动画: %d / %d", 5, 5);
    const size_t gbk = lumivex::support::gbk_byte_length(full);
    EXPECT_GE(gbk, 100u);
    EXPECT_LE(gbk, 103u);
}

// Completion checks go by the output's extension, matched without regard to case for ".GIF"; any
// other extension, even ".bak", gets the video question.
TEST(OutputTables, CompletionAndNames) {
    lumivex::platform::Settings s;
    EXPECT_TRUE(is_gif_output("/a/B.GIF"));
    EXPECT_FALSE(is_gif_output("/a/b.mp4"));
    EXPECT_EQ(completion_question("/a/b.gif"), "gif动态图已生成，是否查看？");
    EXPECT_EQ(completion_question("/a/b.bak"), "视频文件已生成，是否查看该视频？");
    // Turning off the GIF alert silences only GIF outputs; under the default Settings an MP4 still
    // wants the prompt.
    s.gif_completed_alert = 0;
    EXPECT_FALSE(completion_prompt_wanted("/a/b.gif", s));
    EXPECT_TRUE(completion_prompt_wanted("/a/b.mp4", s));

    // with_extension keeps an extension that already matches, ignoring case, and otherwise appends
    // the new one after the old, so ".bak" becomes ".bak.gif".
    EXPECT_EQ(with_extension("/a/b.GIF", ".gif"), "/a/b.GIF");
    EXPECT_EQ(with_extension("/a/b.bak", ".gif"), "/a/b.bak.gif");
    FrameList list;
    // A frame path with two dots shows that the default name drops only the last extension.
    list.append(new_frame_item("/x/photo.2024.jpg", 0.2, TextDefaults{}, false), -1);
    // Choice 2 names the output after the first frame, choice 0 gives an empty name and choice 1
    // gives a generated name of 17 characters, the length of the sample string it is compared
    // with.
    EXPECT_EQ(default_output_name(2, list), "photo.2024");
    EXPECT_EQ(default_output_name(0, list), "");
    EXPECT_EQ(default_output_name(1, list).size(), std::string("2026_12_12_183000").size());
}

// file_url percent-encodes each UTF-8 byte of non-ASCII names as well as spaces and '#', so the
// path survives inside a URL.
TEST(OutputTables, ViewerPages) {
    EXPECT_EQ(file_url("/home/u/我的 动图/a#1.gif"),
              "file:///home/u/%E6%88%91%E7%9A%84%20%E5%8A%A8%E5%9B%BE/a%231.gif");
    // The GIF page declares UTF-8, titles itself with the bare file name, shows the image by its
    // file URL and offers two background choices.
    const std::string gif = gif_page("/tmp/a b.gif");
    EXPECT_NE(gif.find("charset=utf-8"), std::string::npos);
    EXPECT_NE(gif.find("<title>a b.gif</title>"), std::string::npos);
    EXPECT_NE(gif.find("<img src=\"file:///tmp/a%20b.gif\" border=\"0\" />"), std::string::npos);
    EXPECT_NE(gif.find("<option>白色背景</option><option>黑色背景</option>"), std::string::npos);
    // The same name is HTML-escaped in the title but percent-encoded in the video source, so '<'
    // becomes "&lt;" in one and "%3C" in the other.
    const std::string mp4 = mp4_page("/tmp/<v>.mp4");
    EXPECT_NE(mp4.find("<title>&lt;v&gt;.mp4</title>"), std::string::npos);
    EXPECT_NE(mp4.find("<video controls autoplay loop src=\"file:///tmp/%3Cv%3E.mp4\">"),
              std::string::npos);

    TempDir dir;
    // The page goes into the first folder when it can; with /usr/bin as the first folder, the page
    // lands in the second one instead.
    EXPECT_EQ(viewer_page_path(dir.path(), "/w"), dir / "play.html");
    EXPECT_EQ(viewer_page_path("/usr/bin", dir.path()), dir / "play.html");
    // The written page is exactly mp4_page's text, and writing returns false when the target
    // folder does not exist.
    ASSERT_TRUE(write_viewer_page(dir / "play.html", "/tmp/x.mp4"));
    EXPECT_EQ(lumivex::test::read_file(dir / "play.html"), mp4_page("/tmp/x.mp4"));
    EXPECT_FALSE(write_viewer_page(dir / "missing/play.html", "/tmp/x.gif"));
}

namespace {

// Fixture that writes test pictures into its own TempDir and composes them with 42 x 40 settings;
// ImageMagick is started once for the whole suite, before any test in it.
class ComposeTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lumivex::test::start_magick(); }

    // A 42 x 40 picture of red in three bands: opaque, at `alpha`, transparent.
    std::string banded(double alpha) {
        // Bands: x 0 to 13 stay opaque red, x 14 to 27 get their alpha multiplied by `alpha`, and
        // x 28 to 41 are replaced by a fully transparent canvas through CopyCompositeOp, which
        // copies alpha instead of blending over it.
        WandPtr w = lumivex::image::new_canvas(42, 40, "#ff0000");
        MagickSetImageAlphaChannel(w.get(), ActivateAlphaChannel);
        WandPtr middle = lumivex::image::new_canvas(14, 40, "#ff0000");
        MagickSetImageAlphaChannel(middle.get(), ActivateAlphaChannel);
        MagickEvaluateImageChannel(middle.get(), AlphaChannel, MultiplyEvaluateOperator, alpha);
        MagickCompositeImage(w.get(), middle.get(), CopyCompositeOp, 14, 0);
        WandPtr clear = lumivex::image::new_canvas(14, 40, "none");
        MagickCompositeImage(w.get(), clear.get(), CopyCompositeOp, 28, 0);
        // The alpha value is part of the file name, so banded(0.4) and banded(0.6) write separate
        // files within one test.
        const std::string path = dir / ("alpha" + std::to_string(alpha) + ".png");
        MagickWriteImage(w.get(), path.c_str());
        return path;
    }
    // The settings live in the fixture, so each call overwrites the values the previous call left;
    // the background colour is always the one bg_color_for_fill gives for the chosen fill.
    WandPtr compose(const std::string& path, ComposeMode mode, int bg_fill, float dither = 0) {
        settings.width = 42;
        settings.height = 40;
        settings.bg_fill = bg_fill;
        settings.bg_color = lumivex::platform::bg_color_for_fill(bg_fill);
        settings.alpha_dither_percent = dither;
        auto item = new_frame_item(path, 0.2, TextDefaults{}, false);
        return compose_frame(*item, mode, false, ComposeContext{settings, fonts, icon});
    }
    // Alpha values found in the middle band.
    std::set<int> middle_alphas(MagickWand* w) {
        // Columns 15 to 26 keep one pixel away from the band's edges at 14 and 27, so blending at
        // the edges does not reach the result.
        std::set<int> found;
        for (long y = 0; y < 40; ++y)
            for (long x = 15; x < 27; ++x) found.insert(pixel_at(w, x, y).a);
        return found;
    }

    TempDir dir;
    OutputSettings settings;
    lumivex::image::FontTable fonts;
    lumivex::image::IconOverlay icon;
};

}  // namespace

TEST_F(ComposeTest, TransparencyByBackground) {
    const std::string path = banded(0.4);
    // With fill 1 the frame is flattened and carries no alpha channel at all.
    WandPtr white = compose(path, ComposeMode::Gif, 1);
    EXPECT_EQ(MagickGetImageAlphaChannel(white.get()), MagickFalse);

    // Transparent background: every pixel fully opaque or fully transparent.
    WandPtr hard = compose(path, ComposeMode::Gif, 0);
    // Without dithering the alpha is cut in two: a 40 % band becomes 0 and a 60 % band becomes
    // 255, while the opaque band stays at 255.
    EXPECT_EQ(middle_alphas(hard.get()), (std::set<int>{0}));
    EXPECT_EQ(pixel_at(hard.get(), 5, 5).a, 255);
    WandPtr opaque = compose(banded(0.6), ComposeMode::Gif, 0);
    EXPECT_EQ(middle_alphas(opaque.get()), (std::set<int>{255}));

    // Dithered: the 60 % band becomes a mix of on and off pixels.
    WandPtr dithered = compose(banded(0.6), ComposeMode::Gif, 3, 100);
    EXPECT_EQ(middle_alphas(dithered.get()), (std::set<int>{0, 255}));
    // Fill 3 also keeps transparency; with dithering at 100 the fully opaque and fully transparent
    // bands still stay as they were.
    EXPECT_EQ(pixel_at(dithered.get(), 5, 5).a, 255);
    EXPECT_EQ(pixel_at(dithered.get(), 35, 5).a, 0);
    // Dithering applies only with a transparent background.
    WandPtr no_dither = compose(banded(0.6), ComposeMode::Gif, 1, 100);
    EXPECT_EQ(MagickGetImageAlphaChannel(no_dither.get()), MagickFalse);

    // Video frames are flat: transparent pixels take the white background and
    // the frame is a JPEG of quality 91.
    WandPtr video = compose(path, ComposeMode::Video, 0);
    // Pixel (35, 30) lies in the transparent band, so a channel sum of 765 shows it became white.
    lumivex::test::Rgba p = pixel_at(video.get(), 35, 30);
    EXPECT_EQ(p.r + p.g + p.b, 3 * 255);
    EXPECT_EQ(MagickGetImageCompressionQuality(video.get()), 91u);
}

// After prepare_icon with position 3 on a 40 x 40 frame, the green 8 x 8 icon covers pixel (36,
// 36) while (5, 5) keeps the blue picture.
TEST_F(ComposeTest, TextAndIconLandOnTheFrame) {
    write_solid(dir / "blue.png", 40, 40, "#0000ff");
    write_solid(dir / "icon.png", 8, 8, "#00ff00");
    ASSERT_TRUE(lumivex::image::prepare_icon(true, dir / "icon.png", 3, 40, 40, &icon));
    WandPtr w = compose(dir / "blue.png", ComposeMode::Gif, 1);
    EXPECT_TRUE(near(pixel_at(w.get(), 36, 36), lumivex::test::Rgba{0, 255, 0, 255}));
    EXPECT_TRUE(near(pixel_at(w.get(), 5, 5), lumivex::test::Rgba{0, 0, 255, 255}));

    // A frame whose picture is gone: the message, and no image.
    RecordingPrompter prompter;
    lumivex::test::PrompterGuard guard(prompter);
    // compose returns an empty WandPtr, which tests as false, and exactly one message is shown for
    // the missing picture.
    EXPECT_FALSE(compose(dir / "gone.png", ComposeMode::Gif, 1));
    EXPECT_EQ(prompter.shown.size(), 1u);
}

namespace {

// Builds GIF jobs from paths in the inherited TempDir; the fixture's stop flag is wired into every
// job, and messages shown during a build land in prompter.shown.
class GifBuildTest : public ComposeTest {
  protected:
    GifJob job_for(const std::vector<std::string>& paths, const std::string& out,
                   std::vector<double> delays = {}) {
        // Each path becomes one frame; missing delays default to 0.2 s, and the output is 40 x 40
        // unless a test changes job.settings afterwards.
        GifJob job;
        for (size_t i = 0; i < paths.size(); ++i) {
            FrameSnapshot f;
            f.path = paths[i];
            f.delay = i < delays.size() ? delays[i] : 0.2;
            job.frames.push_back(f);
        }
        settings.width = 40;
        settings.height = 40;
        // The settings are copied into the job, so a test that changes job.settings does not
        // affect the fixture's settings or later jobs.
        job.settings = settings;
        job.fonts = &fonts;
        job.icon = &icon;
        job.output_path = out;
        job.stop = &stop;
        return job;
    }
    WandPtr read_gif(const std::string& path) {
        WandPtr w = lumivex::platform::new_wand();
        EXPECT_EQ(MagickReadImage(w.get(), path.c_str()), MagickTrue);
        return w;
    }
    // The blue frame is 30 x 30, so each three-frame build also meets a picture whose size differs
    // from the 40 x 40 output.
    std::vector<std::string> three_frames() {
        write_solid(dir / "r.png", 40, 40, "#ff0000");
        write_solid(dir / "g.png", 40, 40, "#00ff00");
        write_solid(dir / "b.png", 30, 30, "#0000ff");
        return {dir / "r.png", dir / "g.png", dir / "b.png"};
    }

    // Zero lets builds run; a test stores 1 to ask them to stop.
    std::atomic<int> stop{0};
    RecordingPrompter prompter;
    // Declared after prompter, so it is built from an existing prompter and destroyed before it.
    lumivex::test::PrompterGuard guard{prompter};
};

// Stops the build when a report starting with `phase` arrives.
class StopAt : public ProgressPort {
  public:
    // Holds a reference to the flag, which must outlive the port; tests pass a phase such as
    // "never" when they only want the reports recorded.
    StopAt(std::atomic<int>& stop, std::string phase) : stop_(stop), phase_(std::move(phase)) {}
    // Each report is stored before the check, so the text that triggered the stop is the last one
    // recorded at that moment.
    void report(const std::string& text, int) override {
        texts.push_back(text);
        if (lumivex::support::starts_with(text, phase_)) stop_.store(1);
    }
    // Keeps only the latest state, starting true, so a test sees whether the build left the stop
    // button disabled.
    void stop_enabled(bool enabled) override { stop_button = enabled; }
    std::vector<std::string> texts;
    bool stop_button = true;

  private:
    std::atomic<int>& stop_;
    std::string phase_;
};

}  // namespace

// Two cases: fill 3 with loop 0 expecting background disposal, and fill 1 with loop 3 expecting no
// disposal.
TEST_F(GifBuildTest, DelaysDisposalAndLoop) {
    struct Case {
        int bg_fill;
        int loop;
        DisposeType first;
    };
    for (const Case& c : {Case{3, 0, BackgroundDispose}, Case{1, 3, NoneDispose}}) {
        // Delays of 0.1, 0.33 and 1.005 s must come out as 10, 33 and 100 ticks, as in the table
        // test.
        GifJob job = job_for(three_frames(), dir / "out.gif", {0.1, 0.33, 1.005});
        job.settings.bg_fill = c.bg_fill;
        job.settings.bg_color = lumivex::platform::bg_color_for_fill(c.bg_fill);
        job.settings.loop_count = c.loop;
        StopAt progress(stop, "never");
        job.progress = &progress;
        ASSERT_EQ(gif_build(job).state, EndState::Finished);
        // Writing is the last phase reported, and the stop button stays disabled after it.
        EXPECT_FALSE(progress.stop_button);  // disabled while writing
        EXPECT_EQ(progress.texts.back(), kWritingText);

        WandPtr w = read_gif(dir / "out.gif");
        ASSERT_EQ(MagickGetNumberImages(w.get()), 3u);
        std::vector<size_t> delays;
        std::vector<DisposeType> disposals;
        // MagickResetIterator followed by MagickNextImage visits each image, starting with the
        // first.
        MagickResetIterator(w.get());
        while (MagickNextImage(w.get()) == MagickTrue) {
            delays.push_back(MagickGetImageDelay(w.get()));
            disposals.push_back(MagickGetImageDispose(w.get()));
        }
        EXPECT_EQ(delays, (std::vector<size_t>{10, 33, 100}));
        // Background disposal clears a frame's area before the next is drawn; no disposal leaves
        // it in place, as the GIF format defines them.
        EXPECT_EQ(disposals[0], c.first);
        EXPECT_EQ(disposals[1], c.first);
        // The last frame keeps the optimisation's choice; whole de-ghosted
        // frames leave it undefined.
        EXPECT_EQ(disposals[2], c.bg_fill == 3 ? UndefinedDispose : NoneDispose);
        // The loop count is read from the first image of the file.
        MagickSetFirstIterator(w.get());
        EXPECT_EQ(MagickGetImageIterations(w.get()), static_cast<size_t>(c.loop));
        // The NETSCAPE2.0 application block, which carries the loop count in a GIF, must be
        // present in a file of several frames.
        EXPECT_NE(lumivex::test::read_file(dir / "out.gif").find("NETSCAPE2.0"), std::string::npos);
    }
}

TEST_F(GifBuildTest, OneFrameHasNoDelayDisposalOrLoop) {
    write_solid(dir / "r.png", 40, 40, "#ff0000");
    GifJob job = job_for({dir / "r.png"}, dir / "one.gif", {0.5});
    job.settings.color_count = 16;
    job.settings.posterize_levels = 32;
    ASSERT_EQ(gif_build(job).state, EndState::Finished);
    WandPtr w = read_gif(dir / "one.gif");
    EXPECT_EQ(MagickGetNumberImages(w.get()), 1u);
    EXPECT_EQ(MagickGetImageDelay(w.get()), 0u);
    EXPECT_EQ(MagickGetImageDispose(w.get()), UndefinedDispose);
    EXPECT_EQ(lumivex::test::read_file(dir / "one.gif").find("NETSCAPE2.0"), std::string::npos);
}

TEST_F(GifBuildTest, DefaultColoursStayWithinTheGifPalette) {
    // 400 distinct colours in one frame.
    WandPtr w = lumivex::image::new_canvas(40, 40, "#000000");
    lumivex::platform::PixelWandPtr p = lumivex::platform::new_pixel_wand();
    for (long i = 0; i < 400; ++i) {
        char color[16];
        std::snprintf(color, sizeof color, "#%02x%02x%02x", static_cast<int>(i % 20) * 12,
                      static_cast<int>(i / 20) * 12, 77);
        PixelSetColor(p.get(), color);
        WandPtr dot = lumivex::image::new_canvas(2, 1, color);
        MagickCompositeImage(w.get(), dot.get(), OverCompositeOp, (i % 20) * 2, i / 20);
    }
    MagickWriteImage(w.get(), (dir / "many.png").c_str());
    write_solid(dir / "r.png", 40, 40, "#ff0000");
    GifJob job = job_for({dir / "many.png", dir / "r.png"}, dir / "c.gif");
    // The first frame, which has over 400 colours with the black rows, must come out with at most
    // 256, the GIF palette's size, yet keep more than 100 of them.
    ASSERT_EQ(gif_build(job).state, EndState::Finished);
    WandPtr out = read_gif(dir / "c.gif");
    MagickSetFirstIterator(out.get());
    EXPECT_LE(MagickGetImageColors(out.get()), 256u);
    EXPECT_GT(MagickGetImageColors(out.get()), 100u);
}

TEST_F(GifBuildTest, StopAndFailuresNeverLeaveOrDestroyFiles) {
    lumivex::test::write_file(dir / "keep.gif", "the user's earlier file");
    struct Case {
        const char* phase;
        EndState state;
    };
    // The last: a stop that comes while the stop button is being disabled.
    for (const Case& c : {Case{"加载图片", EndState::Stopped}, Case{"处理图片", EndState::Stopped},
                          Case{kWritingText, EndState::Stopped}}) {
        // Each case clears the flag first, because the previous case left it set.
        stop = 0;
        GifJob job = job_for(three_frames(), dir / "keep.gif");
        // StopAt raises the flag as the phase's first report arrives, so the build sees the stop
        // during loading, processing or writing.
        StopAt progress(stop, c.phase);
        job.progress = &progress;
        EXPECT_EQ(gif_build(job).state, c.state) << c.phase;
        // A stop never touches the file already at the output path.
        EXPECT_EQ(lumivex::test::read_file(dir / "keep.gif"), "the user's earlier file");
    }

    // A frame that cannot be read fails the build, with its message.
    stop = 0;
    std::vector<std::string> frames = three_frames();
    frames[1] = dir / "gone.png";
    // Without a leave_out_unreadable handler, which job_for does not set, a missing middle frame
    // fails the whole build instead of being skipped.
    EXPECT_EQ(gif_build(job_for(frames, dir / "keep.gif")).state, EndState::Failed);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_NE(prompter.shown[0].text.find(dir / "gone.png"), std::string::npos);
    EXPECT_EQ(lumivex::test::read_file(dir / "keep.gif"), "the user's earlier file");

    // A folder that does not exist: failed, with the reason.
    BuildResult r = gif_build(job_for(three_frames(), dir / "no/such/out.gif"));
    EXPECT_EQ(r.state, EndState::Failed);
    ASSERT_EQ(prompter.shown.size(), 2u);
    EXPECT_EQ(prompter.shown[1].caption, "错误");
    EXPECT_NE(prompter.shown[1].text.find(dir / "no/such/out.gif"), std::string::npos);

    // Nothing but the earlier file is left in the folder.
    lumivex::support::PtrArray<std::string> files;
    // "*.gif*" matches keep.gif and any name that continues after ".gif", so a leftover beside it
    // would raise the count above 1.
    lumivex::support::list_files(nullptr, dir.path(), "*.gif*", files);
    EXPECT_EQ(files.size(), 1);
    lumivex::support::PtrArray<std::string> hidden;
    // A hidden name starting with ".keep" would be a file made beside the output and not removed;
    // none may remain after the stops and failures above.
    lumivex::support::list_files(nullptr, dir.path(), ".keep*", hidden);
    EXPECT_EQ(hidden.size(), 0);
}

TEST_F(GifBuildTest, SizeLimitTriesSizesBetweenTheLaddersSteps) {
    // Photo-like frames whose file shrinks with their area. The limit lies
    // between what two steps of the size ladder make: the ladder alone
    // would take the smaller step, the search finds a size between.
    std::vector<std::string> paths;
    // Each frame is grey noise blurred a little more, radius 1 to 6, so the frames differ and
    // their GIF size shrinks with their area.
    for (int i = 0; i < 6; ++i) {
        WandPtr w = lumivex::image::new_canvas(160, 120, "#808080");
        MagickAddNoiseImage(w.get(), GaussianNoise);
        MagickBlurImage(w.get(), 0, 1.0 + i);
        paths.push_back(dir / ("f" + std::to_string(i) + ".png"));
        MagickWriteImage(w.get(), paths.back().c_str());
    }
    GifJob job = job_for(paths, dir / "fitted.gif");
    job.settings.width = 160;
    job.settings.height = 120;
    // size_trials gives the ladder of reduced settings for 6 frames, and trial_job turns one step
    // into a job.
    const std::vector<SizeTrial> trials = size_trials(job.settings, 6);
    auto built_size = [&](const SizeTrial& t) {
        GifJob j = trial_job(job, t);
        j.output_path = dir / "trial.gif";
        EXPECT_EQ(gif_build(j).state, EndState::Finished);
        return lumivex::support::file_size(j.output_path);
    };
    // The first two steps that only scale.
    size_t step = 0;
    // The loop stops at the first 85 % step followed by a 70 % step; ASSERT_LT fails the test if
    // the ladder has no such pair.
    while (step + 1 < trials.size() &&
           !(trials[step].scale_percent == 85 && trials[step + 1].scale_percent == 70))
        ++step;
    ASSERT_LT(step + 1, trials.size());
    const int64_t at85 = built_size(trials[step]), at70 = built_size(trials[step + 1]);
    ASSERT_GT(at85, at70);
    // The limit is the midpoint: if 85 % built 50,000 bytes and 70 % built 36,000, the limit would
    // be 43,000, too small for the first step and more than the second needs.
    const uint64_t limit = static_cast<uint64_t>((at85 + at70) / 2);

    // gif_build_under writes its final file at job.output_path and describes what it changed in
    // r.changes.
    const SizedResult r = gif_build_under(job, limit);
    ASSERT_EQ(r.result.state, EndState::Finished) << r.result.message;
    EXPECT_LE(lumivex::support::file_size(job.output_path), static_cast<int64_t>(limit));
    WandPtr w = read_gif(job.output_path);
    const size_t width = MagickGetImageWidth(w.get());
    // 160 * 70 / 100 = 112 and 160 * 85 / 100 = 136, so the width written must lie strictly
    // between 112 and 136 pixels.
    EXPECT_GT(width, 160u * 70 / 100) << r.changes;
    EXPECT_LT(width, 160u * 85 / 100) << r.changes;
    // The changes text must name the width that was actually written.
    EXPECT_NE(r.changes.find("尺寸缩小到 " + std::to_string(width) + "x"), std::string::npos)
        << r.changes;
}

// run_in_order(count, threads, work, deliver, keep_going) runs work on worker threads and calls
// deliver in index order, returning how many items it delivered.
TEST(OrderedParallel, DeliversInOrderWithinTheWindow) {
    constexpr int kN = 60;
    constexpr int kThreads = 4;
    // One counter per item catches work run twice or delivered before its work finished.
    std::vector<std::atomic<int>> worked(kN);
    std::atomic<int> delivered_so_far{0};
    std::atomic<bool> ahead{false}, bad_thread{false};
    std::vector<int> order;
    const int n = run_in_order(
        kN, kThreads,
        [&](int i, int t) {
            // Never further ahead of delivery than the window, 2 x threads + 2.
            if (i >= delivered_so_far.load() + 2 * kThreads + 2) ahead = true;
            // Each worker index must stay within 0 to threads − 1.
            if (t < 0 || t >= kThreads) bad_thread = true;
            // Uneven work, so later frames often finish first.
            std::this_thread::sleep_for(std::chrono::microseconds((i * 7919) % 2000));
            // With (i * 7919) % 2000, item 1 sleeps 1919 µs and item 2 only 1838 µs, so item 2 can
            // finish first and must wait for item 1 to be delivered.
            worked[static_cast<size_t>(i)].fetch_add(1);
            return true;
        },
        [&](int i) {
            // Delivery must come after the item's work has finished, and that work must have run
            // exactly once.
            EXPECT_EQ(worked[static_cast<size_t>(i)].load(), 1) << i;
            order.push_back(i);
            // Incremented last, so the window check counts an item as delivered only once deliver
            // has run for it.
            delivered_so_far.fetch_add(1);
            return true;
        },
        [] { return true; });
    // The return value is the delivered count, here all 60 items.
    EXPECT_EQ(n, kN);
    ASSERT_EQ(order.size(), static_cast<size_t>(kN));
    for (int i = 0; i < kN; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    for (int i = 0; i < kN; ++i) EXPECT_EQ(worked[static_cast<size_t>(i)].load(), 1) << i;
    EXPECT_FALSE(ahead);
    EXPECT_FALSE(bad_thread);
}

TEST(OrderedParallel, FailureRefusalAndStopEndTheRun) {
    // work_until(f) fails item f after a 200 µs sleep and succeeds on all others; f = -1 never
    // fails.
    auto work_until = [](int failing) {
        return [failing](int i, int) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return i != failing;
        };
    };
    std::vector<int> got;
    auto record = [&](int i) {
        got.push_back(i);
        return true;
    };
    // A failed frame is never delivered, nor anything after it; frames taken
    // but not yet started when it failed are left alone too.
    const int before_failure = run_in_order(40, 3, work_until(17), record, [] { return true; });
    // Items before 17 may be left undelivered when the run ends, so the test asks only for at most
    // 17 deliveries, made as 0, 1, 2 and so on in order.
    EXPECT_LE(before_failure, 17);
    ASSERT_EQ(got.size(), static_cast<size_t>(before_failure));
    for (int i = 0; i < before_failure; ++i) EXPECT_EQ(got[static_cast<size_t>(i)], i);
    // A refused delivery counts, and ends the run.
    got.clear();
    // The deliver lambda records item 9 and then returns false, so items 0 to 9 are recorded and
    // the return value, 10, counts the refused one.
    EXPECT_EQ(
        run_in_order(
            40, 3, work_until(-1), [&](int i) { return record(i) && i < 9; }, [] { return true; }),
        10);
    EXPECT_EQ(got.size(), 10u);
    // Once keep_going says no, no new work starts.
    got.clear();
    // go turns false as the 31st start begins, and the test allows fewer than 40 starts in all, so
    // only work already under way may still finish.
    std::atomic<int> started{0};
    std::atomic<bool> go{true};
    const int n = run_in_order(
        400, 3,
        [&](int, int) {
            if (started.fetch_add(1) == 30) go = false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            return true;
        },
        record, [&] { return go.load(); });
    EXPECT_LT(started.load(), 40);
    // n still equals the deliveries made, and nothing is delivered that did not start.
    EXPECT_EQ(n, static_cast<int>(got.size()));
    EXPECT_LE(n, started.load());
    // With zero items nothing runs and 0 is returned.
    EXPECT_EQ(run_in_order(0, 3, work_until(-1), record, [] { return true; }), 0);
}

TEST_F(GifBuildTest, StopInTheMiddleEndsTheBuildAtOnce) {
    // Big frames, so that each takes a while to compose, optimise and encode.
    constexpr int kFrames = 60;
    // Sixty alternating 64 x 48 frames are scaled up to 1280 x 960 so each one takes a while.
    write_solid(dir / "a.png", 64, 48, "#ff0000");
    write_solid(dir / "b.png", 64, 48, "#0000ff");
    std::vector<std::string> paths;
    for (int i = 0; i < kFrames; ++i) paths.push_back(dir / (i % 2 ? "a.png" : "b.png"));
    GifJob job = job_for(paths, dir / "out.gif");
    job.settings.width = 1280;
    job.settings.height = 960;

    using Clock = std::chrono::steady_clock;
    // The window's side: the progress report arrives from the worker, the
    // stop comes from another thread a moment later.
    struct Port : ProgressPort {
        // Called from the build; the mutex guards texts and fifth against the stopper thread,
        // which reads fifth under the same lock.
        void report(const std::string& text, int) override {
            std::lock_guard<std::mutex> lock(mutex);
            texts.push_back(text);
            // Reports may follow each other faster than the stopper wakes.
            if (lumivex::support::starts_with(text, "处理图片:  5")) fifth = true;
            changed.notify_all();
        }
        void stop_enabled(bool) override {}
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> texts;
        // With 60 frames the count is padded to two characters, so the fifth processing report
        // starts "处理图片:  5", one space after the colon and one of padding.
        bool fifth = false;
    } port;
    job.progress = &port;
    Clock::time_point stopped_at;
    // Waits up to 120 s for the fifth report, then stamps the time and raises the flag; the stamp
    // comes after unlocking and just before the store, so the measured time covers only the
    // build's reaction.
    std::thread stopper([&] {
        std::unique_lock<std::mutex> lock(port.mutex);
        port.changed.wait_for(lock, std::chrono::seconds(120), [&] { return port.fifth; });
        lock.unlock();
        stopped_at = Clock::now();
        stop.store(1);
    });
    const BuildResult r = gif_build(job);
    const Clock::time_point ended = Clock::now();
    // Joining before the checks makes stopped_at settled before it is read.
    stopper.join();

    EXPECT_EQ(r.state, EndState::Stopped);
    // One second in the product; more room here for a loaded machine.
    EXPECT_LT(std::chrono::duration<double>(ended - stopped_at).count(), 1.5);
    // The build ended before its writing phase, so neither the GIF nor a hidden ".out" file beside
    // it may exist.
    EXPECT_NE(port.texts.back(), kWritingText);
    EXPECT_FALSE(lumivex::support::file_exists(dir / "out.gif"));
    lumivex::support::PtrArray<std::string> hidden;
    lumivex::support::list_files(nullptr, dir.path(), ".out*", hidden);
    EXPECT_EQ(hidden.size(), 0);
}

// Eight frames with several unreadable ones among them; each of five runs must fail with a single
// message about the earliest bad frame.
TEST_F(GifBuildTest, UnreadableFramesFailTheBuildWithOneMessage) {
    // Four threads meet the bad frames at the same time.
    lumivex::test::EnvGuard threads("LUMIVEX_FRAME_THREADS", "4");
    lumivex::test::write_file(dir / "keep.gif", "the user's earlier file");
    std::vector<std::string> frames;
    for (int i = 0; i < 8; ++i) {
        frames.push_back(dir / ("f" + std::to_string(i) + ".png"));
        write_solid(frames.back(), 40, 40, i % 2 ? "#ff0000" : "#0000ff");
    }
    // Frames 2 and 3 deleted after they were added; 4 and 5 damaged behind a
    // good header, so that only reading the whole picture finds out.
    const std::string good = lumivex::test::read_file(frames[3]);
    std::remove(frames[1].c_str());
    std::remove(frames[2].c_str());
    // Both damaged files are made from good, which was read from frames[3] before that file was
    // overwritten.
    lumivex::test::write_file(frames[3], good.substr(0, 33) + std::string(2000, 'Z'));
    lumivex::test::write_file(frames[4], good.substr(0, 60));

    // Several runs, because which thread meets which bad frame first changes from run to run.
    for (int run = 0; run < 5; ++run) {
        prompter.shown.clear();
        BuildResult r = gif_build(job_for(frames, dir / "keep.gif"));
        EXPECT_EQ(r.state, EndState::Failed);
        ASSERT_EQ(prompter.shown.size(), 1u) << run;
        // The shown message and the returned message are the same text.
        EXPECT_EQ(prompter.shown[0].text, r.message);
        EXPECT_EQ(prompter.shown[0].caption, "错误");
        // The first unreadable frame is named.
        EXPECT_NE(r.message.find("无法读取图片：\n" + frames[1] + "\n\n文件不存在"),
                  std::string::npos)
            << r.message;
        // The earlier file at the output path survives every run.
        EXPECT_EQ(lumivex::test::read_file(dir / "keep.gif"), "the user's earlier file");
    }
    lumivex::support::PtrArray<std::string> hidden;
    lumivex::support::list_files(nullptr, dir.path(), ".keep*", hidden);
    EXPECT_EQ(hidden.size(), 0);
}

TEST_F(GifBuildTest, FramesLeftOutLeaveEveryOtherFrameInItsPlace) {
    // Frames that cannot be read, offered to the job and left out: the GIF
    // holds every other frame with its own delay, however the four threads
    // meet them, also with the smaller-file option (coded by us, unchanged
    // frames joined) and de-ghosting (whole frames).
    lumivex::test::EnvGuard threads("LUMIVEX_FRAME_THREADS", "4");
    std::vector<std::string> frames;
    std::vector<double> delays;
    // Colours cycle red, green, blue by i % 3, and delays run 0.10 to 0.14 s by i % 5, which
    // become 10 to 14 ticks.
    for (int i = 0; i < 30; ++i) {
        frames.push_back(dir / ("f" + std::to_string(i) + ".png"));
        // Neighbours differ also once frame 5 is out.
        write_solid(frames.back(), 40, 40,
                    i % 3 == 0   ? "#ff0000"
                    : i % 3 == 1 ? "#00ff00"
                                 : "#0000ff");
        delays.push_back(0.1 + 0.01 * (i % 5));
    }
    // Frames 5 and 29 are removed, the second being the last frame, so a left-out frame also
    // occurs at the end.
    std::remove(frames[5].c_str());
    std::remove(frames[29].c_str());
    std::string want_delays;
    // Frames 0 to 28 without 5 give 28 delays: 10,11,12,13,14, then 11,12,13,14,10 and so on.
    for (int i = 0; i < 29; ++i)
        if (i != 5) want_delays += std::to_string(10 + i % 5) + ",";
    struct Case {
        const char* name;
        bool smaller;
        int bg_fill;
    };
    for (const Case c :
         {Case{"plain", false, 1}, Case{"smaller file", true, 1}, Case{"de-ghosted", false, 3}}) {
        for (int run = 0; run < 8; ++run) {
            SCOPED_TRACE(std::string(c.name) + " run " + std::to_string(run));
            GifJob job = job_for(frames, dir / "out.gif", delays);
            // The same check runs plain, with smaller_file on, and with fill 3.
            job.settings.smaller_file = c.smaller;
            job.settings.bg_fill = c.bg_fill;
            job.settings.bg_color = lumivex::platform::bg_color_for_fill(c.bg_fill);
            std::vector<std::string> offered;
            // The handler records each unreadable path and answers true, asking the build to leave
            // that frame out.
            job.leave_out_unreadable = [&](const std::string& path) {
                offered.push_back(path);
                return true;
            };
            prompter.shown.clear();
            const BuildResult r = gif_build(job);
            ASSERT_EQ(r.state, EndState::Finished) << r.message;
            // Each unreadable frame is offered once, in frame order, whatever order the threads
            // met them in.
            EXPECT_EQ(offered, (std::vector<std::string>{frames[5], frames[29]}));
            // No message is shown when every unreadable frame is left out.
            EXPECT_TRUE(prompter.shown.empty());
            WandPtr w = read_gif(dir / "out.gif");
            std::string got;
            MagickResetIterator(w.get());
            while (MagickNextImage(w.get()) == MagickTrue)
                got += std::to_string(MagickGetImageDelay(w.get())) + ",";
            EXPECT_EQ(got, want_delays);
        }
    }
    // Nothing left: said, and nothing written.
    GifJob none = job_for({frames[5], frames[29]}, dir / "none.gif");
    none.leave_out_unreadable = [](const std::string&) { return true; };
    prompter.shown.clear();
    const BuildResult r = gif_build(none);
    EXPECT_EQ(r.state, EndState::Failed);
    // When every frame is left out the build fails with kNothingToBuildText, shows it once and
    // writes no file.
    EXPECT_EQ(r.message, kNothingToBuildText);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_FALSE(lumivex::support::file_exists(dir / "none.gif"));
}

namespace {

// Six opaque 120 x 90 pictures, each the one before with one more coloured
// rectangle: every frame changes only a small patch.
std::vector<WandPtr> growing_pictures() {
    std::vector<WandPtr> pictures;
    const char* colours[] = {"#ff0000", "#00ff00", "#0000ff", "#ffff00", "#ff00ff"};
    // Picture 0 is plain grey; picture i clones picture i − 1 and adds a 21 x 16 patch at (i * 18,
    // i * 12), e.g. picture 2 adds green at (36, 24).
    pictures.push_back(lumivex::image::new_canvas(120, 90, "#808080"));
    for (int i = 1; i < 6; ++i) {
        // Cloning keeps the earlier patches, so each picture holds every patch added before it.
        WandPtr next(CloneMagickWand(pictures.back().get()));
        WandPtr patch = lumivex::image::new_canvas(21, 16, colours[i - 1]);
        MagickCompositeImage(next.get(), patch.get(), OverCompositeOp, i * 18, i * 12);
        pictures.push_back(std::move(next));
    }
    return pictures;
}

// Exports every pixel as four bytes, R, G, B and A, row by row, each 0 to 255.
std::vector<unsigned char> rgba_of(MagickWand* wand) {
    const size_t w = MagickGetImageWidth(wand), h = MagickGetImageHeight(wand);
    std::vector<unsigned char> pixels(w * h * 4);
    MagickExportImagePixels(wand, 0, 0, w, h, "RGBA", CharPixel, pixels.data());
    return pixels;
}

}  // namespace

TEST_F(GifBuildTest, DeghostFramesAreWholePictures) {
    std::vector<WandPtr> pictures = growing_pictures();
    std::vector<std::string> frames;
    for (size_t i = 0; i < pictures.size(); ++i) {
        frames.push_back(dir / ("g" + std::to_string(i) + ".png"));
        MagickWriteImage(pictures[i].get(), frames.back().c_str());
    }
    struct Case {
        int bg_fill;
        size_t whole_layers;
    };
    // De-ghosting clears before every frame, so every frame is whole; the
    // other backgrounds keep cutting frames to what changed.
    for (const Case& c : {Case{3, 6}, Case{0, 1}, Case{1, 1}}) {
        GifJob job = job_for(frames, dir / "dg.gif");
        job.settings.width = 120;
        job.settings.height = 90;
        job.settings.bg_fill = c.bg_fill;
        job.settings.bg_color = lumivex::platform::bg_color_for_fill(c.bg_fill);
        ASSERT_EQ(gif_build(job).state, EndState::Finished);
        WandPtr gif = read_gif(dir / "dg.gif");
        ASSERT_EQ(MagickGetNumberImages(gif.get()), 6u);
        size_t whole = 0;
        MagickResetIterator(gif.get());
        while (MagickNextImage(gif.get()) == MagickTrue)
            whole += MagickGetImageWidth(gif.get()) == 120 && MagickGetImageHeight(gif.get()) == 90;
        EXPECT_EQ(whole, c.whole_layers) << c.bg_fill;

        // What a viewer shows: each input picture, fully opaque.
        WandPtr shown(MagickCoalesceImages(gif.get()));
        ASSERT_TRUE(shown);
        MagickResetIterator(shown.get());
        for (size_t i = 0; MagickNextImage(shown.get()) == MagickTrue; ++i) {
            ASSERT_LT(i, pictures.size());
            const std::vector<unsigned char> got = rgba_of(shown.get());
            const std::vector<unsigned char> want = rgba_of(pictures[i].get());
            ASSERT_EQ(got.size(), want.size());
            // Per frame, any pixel not fully opaque counts as transparent and any colour channel
            // off by more than 26 counts as wrong; both counts must be zero.
            size_t wrong = 0, transparent = 0;
            for (size_t p = 0; p < got.size(); p += 4) {
                transparent += got[p + 3] != 255;
                for (size_t k = 0; k < 3; ++k) wrong += std::abs(got[p + k] - want[p + k]) > 26;
            }
            EXPECT_EQ(transparent, 0u) << "bg_fill " << c.bg_fill << " frame " << i;
            EXPECT_EQ(wrong, 0u) << "bg_fill " << c.bg_fill << " frame " << i;
        }

        // The preview shows the same pictures (JPEG, so near, not equal).
        PreparedJob prepared;
        // The preview is built from the same frames and settings through a PreparedJob, sharing
        // the fixture's stop flag.
        prepared.frames = job.frames;
        prepared.settings = job.settings;
        std::optional<PreviewFrames> preview = build_preview(prepared, fonts, nullptr, &stop);
        ASSERT_TRUE(preview);
        ASSERT_EQ(preview->blobs.size(), pictures.size());
        for (size_t i = 0; i < pictures.size(); ++i) {
            WandPtr seen = lumivex::platform::new_wand();
            const std::string& blob = preview->blobs[i];
            ASSERT_EQ(MagickReadImageBlob(seen.get(), blob.data(), blob.size()), MagickTrue);
            const std::vector<unsigned char> got = rgba_of(seen.get());
            const std::vector<unsigned char> want = rgba_of(pictures[i].get());
            ASSERT_EQ(got.size(), want.size()) << "bg_fill " << c.bg_fill << " preview " << i;
            size_t wrong = 0;
            for (size_t p = 0; p < got.size(); p += 4)
                for (size_t k = 0; k < 3; ++k) wrong += std::abs(got[p + k] - want[p + k]) > 48;
            // The blobs are JPEG, so some drift is allowed: got.size() / 100 is 432 for 120 x 90 x
            // 4 bytes, so fewer than 432 colour values may be off by more than 48.
            EXPECT_LT(wrong, got.size() / 100) << "bg_fill " << c.bg_fill << " preview " << i;
        }
    }
}

namespace {

// Waits up to two seconds for a file that a detached program writes.
std::string wait_for(const std::string& path) {
    // Polls every 10 ms, up to 200 times, then waits 20 ms more so that a file seen just as it
    // appears is also finished; returns whatever is read.
    for (int i = 0; i < 200 && !lumivex::support::file_exists(path); ++i) usleep(10 * 1000);
    usleep(20 * 1000);
    return lumivex::test::read_file(path);
}

// Writes a /bin/sh script whose only line is the body and marks it 0755, so tests can put it on
// PATH and run it.
void script(const std::string& path, const std::string& body) {
    lumivex::test::write_file(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
}

}  // namespace

TEST_F(GifBuildTest, JobsFromThePanelAndTheList) {
    FrameList list;
    std::vector<std::string> frames = three_frames();
    JobRequest request;
    request.output_path = dir / "out";
    // Nothing to make: a message, no job.
    EXPECT_FALSE(prepare_job(request, list));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "没有可以使用的图片。");

    for (const std::string& f : frames)
        list.append(new_frame_item(f, 0.3, TextDefaults{}, false), -1);
    // The panel starts as the window's: the first frame's size, "256色".
    std::optional<PreparedJob> job = prepare_job(request, list);
    ASSERT_TRUE(job);
    EXPECT_EQ(job->settings.width, 40);
    EXPECT_EQ(job->settings.color_count, 256);
    // The ".gif" extension is appended to the bare output name "out".
    EXPECT_EQ(job->output_path, dir / "out.gif");
    EXPECT_EQ(job->frames.size(), 3u);
    // The job is a snapshot: the list may change while it runs.
    list.remove_all();
    // run_job builds from the job's own frames, so the now-empty list does not matter.
    BuildResult r = run_job(*job, fonts, nullptr, &stop);
    EXPECT_EQ(r.state, EndState::Finished);
    WandPtr gif = read_gif(dir / "out.gif");
    EXPECT_EQ(MagickGetNumberImages(gif.get()), 3u);

    // An MP4 of a first frame that went away: the size check's message.
    request.kind = OutputKind::Mp4;
    list.append(new_frame_item(dir / "gone.png", 0.3, TextDefaults{}, false), -1);
    // When the size comes from the first frame, an MP4 job must read that frame, and a missing
    // file ends preparation with a message naming it.
    EXPECT_FALSE(prepare_job(request, list));
    EXPECT_EQ(prompter.shown.back().text, "无法读取第1张图片的尺寸数据：\n" + dir / "gone.png" +
                                              "\n\n文件不存在，可能已被删除或移动。");
    // A fixed size needs no readable first frame, and the MP4 gets its extension.
    request.panel.size_from_first = false;
    request.panel.width = 64;
    request.panel.height = 48;
    job = prepare_job(request, list);
    ASSERT_TRUE(job);
    // The fixed size is taken from the panel, and ".mp4" is appended to "out".
    EXPECT_EQ(job->output_path, dir / "out.mp4");
    EXPECT_EQ(job->settings.width, 64);
}

// xdg-mime, xdg-open and browser scripts go first on PATH, and XDG_DATA_HOME points at a folder
// with one desktop entry, so which output file appears shows what open_in_browser chose.
TEST(OpenInBrowser, RegisteredHtmlProgramFirstThenXdgOpen) {
    TempDir dir;
    lumivex::test::make_dirs(dir / "bin");
    lumivex::test::make_dirs(dir / "data/applications");
    // xdg-mime prints whatever the handler file holds, so the test picks the registered program by
    // writing that file.
    script(dir / "bin/xdg-mime", "cat \"" + dir / "handler" + "\" 2>/dev/null");
    script(dir / "bin/xdg-open", "echo \"$@\" > \"" + dir / "xdg-open.out" + "\"");
    script(dir / "browser", "echo \"$@\" > \"" + dir / "browser.out" + "\"");
    // The desktop entry's Exec line has %u, which must be replaced by the page's path after
    // --new-window.
    lumivex::test::write_file(dir / "data/applications/fake.desktop",
                              "[Desktop Entry]\nType=Application\nName=Fake\nExec=" +
                                  dir / "browser" + " --new-window %u\n");
    lumivex::test::EnvGuard path("PATH", dir / "bin" + ":" + std::getenv("PATH"));
    lumivex::test::EnvGuard data("XDG_DATA_HOME", dir / "data");

    lumivex::test::write_file(dir / "handler", "fake.desktop\n");
    EXPECT_TRUE(open_in_browser("/tmp/play page.html"));
    // wait_for is needed because the program runs on its own and open_in_browser returns before it
    // writes.
    EXPECT_EQ(wait_for(dir / "browser.out"), "--new-window /tmp/play page.html\n");

    // No program registered for HTML pages: xdg-open.
    lumivex::test::write_file(dir / "handler", "");
    EXPECT_TRUE(open_in_browser("/tmp/play.html"));
    EXPECT_EQ(wait_for(dir / "xdg-open.out"), "/tmp/play.html\n");
}

TEST(OutputTables, OfferToShowTheResult) {
    TempDir dir;
    struct Case {
        const char* name;
        int alert;
        lumivex::support::PromptAnswer answer;
        bool page_writable;
        bool opens;                       // whether anything can be opened
        std::vector<std::string> opened;  // relative to dir
        const char* message;              // after the question, "" for none
    };
    using A = lumivex::support::PromptAnswer;
    // A GIF with a writable page opens play.html, and without one opens the GIF itself; an MP4
    // whose page cannot be written opens the video, and one whose page fails to open tries the
    // video next; the message comes only after the last attempt fails.
    for (const Case& c :
         {Case{"a.gif", 0, A::Yes, true, true, {}, ""}, Case{"a.gif", 1, A::No, true, true, {}, ""},
          Case{"a.gif", 1, A::Yes, true, true, {"play.html"}, ""},
          Case{"a.mp4", 1, A::Yes, false, true, {"a.mp4"}, ""},
          Case{"a.gif", 1, A::Yes, false, false, {"a.gif"}, "请先设置gif动态图的默认【打开方式】"},
          Case{"a.mp4",
               1,
               A::Yes,
               true,
               false,
               {"play.html", "a.mp4"},
               "请先设置mp4视频文件的默认【打开方式】"}}) {
        lumivex::platform::Settings s;
        s.gif_completed_alert = c.alert;
        s.mp4_completed_alert = c.alert;
        RecordingPrompter prompter;
        prompter.answers = {c.answer};
        lumivex::test::PrompterGuard guard(prompter);
        // An unwritable page path lies inside a folder that does not exist.
        const std::string page = c.page_writable ? dir / "play.html" : dir / "none/play.html";
        std::vector<std::string> opened;
        // The opener strips dir and its slash, so dir/a.mp4 is recorded as "a.mp4", and answers
        // c.opens for every attempt.
        const bool asked = offer_to_show(dir / c.name, s, page, nullptr, [&](const std::string& p) {
            opened.push_back(p.substr(dir.path().size() + 1));
            return c.opens;
        });
        // offer_to_show returns whether it asked, which here follows only the alert setting.
        EXPECT_EQ(asked, c.alert == 1) << c.name;
        EXPECT_EQ(opened, c.opened) << c.name << c.page_writable;
        // One message for the question when asked, plus one more when the case expects a failure
        // text.
        const size_t messages = (c.alert == 1 ? 1u : 0u) + (c.message[0] ? 1u : 0u);
        ASSERT_EQ(prompter.shown.size(), messages) << c.name;
        if (c.alert == 1) {
            EXPECT_EQ(prompter.shown[0].caption, "完成");
            EXPECT_EQ(prompter.shown[0].buttons, lumivex::support::PromptButtons::YesNo);
        }
        if (c.message[0]) {
            EXPECT_EQ(prompter.shown.back().text, c.message);
        }
        if (c.page_writable && c.answer == A::Yes && c.alert == 1) {
            EXPECT_NE(lumivex::test::read_file(page).find(std::string("file://") + dir.path()),
                      std::string::npos);
        }
    }
}

TEST(RecordingRules, Table) {
    struct Fps {
        const char* text;
        int last, want;
    };
    // clamp_fps caps the typed rate at 30 and keeps the last value for empty, zero or non-numeric
    // text, e.g. "45" gives 30 and "a1" keeps 7.
    for (const Fps& c : {Fps{"10", 5, 10}, Fps{"45", 5, 30}, Fps{"30", 5, 30}, Fps{"1", 5, 1},
                         Fps{"", 7, 7}, Fps{"0", 7, 7}, Fps{"a1", 7, 7}})
        EXPECT_EQ(clamp_fps(c.text, c.last), c.want) << c.text;
    struct Rate {
        int fps, interval, limit;
    };
    // The interval is 1000 / fps truncated to whole milliseconds, 15 fps giving 66, and the frame
    // limit is fps × 60, e.g. 25 fps allows 1500.
    for (const Rate& c : {Rate{10, 100, 600}, Rate{15, 66, 900}, Rate{25, 40, 1500},
                          Rate{30, 33, 1800}, Rate{1, 1000, 60}}) {
        EXPECT_EQ(recording_interval_ms(c.fps), c.interval) << c.fps;
        EXPECT_EQ(recording_frame_limit(c.fps), c.limit) << c.fps;
    }
    // A fixed schedule: frame 30 at 30 fps is due at exactly 1 s.
    EXPECT_EQ(frame_due_us(30, 30), 1000000);
    // Frame 1 at 30 fps: 1,000,000 / 30 = 33,333 µs after truncation.
    EXPECT_EQ(frame_due_us(1, 30), 33333);
    // 600 frames × 100 ms = 60 s; 1800 frames × 33 ms = 59,400 ms, truncated to 59.
    EXPECT_EQ(recorded_seconds(600, 10), 60);
    EXPECT_EQ(recorded_seconds(1800, 30), 59);  // 33 ms a frame, as the label counts
    // From a width of 440 the strip goes inside, taking 27 pixels of height: 263 becomes 236, and
    // the minimum client height grows from 32 to 59.
    EXPECT_FALSE(strip_inside(439));
    EXPECT_TRUE(strip_inside(440));
    EXPECT_EQ(region_height(439, 263), 263);
    EXPECT_EQ(region_height(440, 263), 236);
    // typed_size clamps to 128 to 1200 and keeps the current 300 for empty text or text that is
    // not a plain number.
    EXPECT_EQ(typed_size("100", 300, 128, 1200), 128);
    EXPECT_EQ(typed_size("5000", 300, 128, 1200), 1200);
    EXPECT_EQ(typed_size("4x", 300, 128, 1200), 300);
    EXPECT_EQ(typed_size("", 300, 128, 1200), 300);
    EXPECT_EQ(client_min_height(439), 32);
    EXPECT_EQ(client_min_height(440), 59);

    // Moving on a 1280 x 800 screen: left edge, right edge, region bottom.
    struct Place {
        ClientRect c;
        int x, y;
    };
    // On 1280 x 800: x = -5 becomes 0; x = 900 at width 440 becomes 1280 − 440 = 840; y = 700
    // becomes 800 − 236 = 564 with the strip inside and 800 − 200 = 600 without; a negative y is
    // kept, and a 1400-wide rect goes to x = 0.
    for (const Place& c :
         {Place{{-5, 10, 440, 263}, 0, 10}, Place{{900, 10, 440, 263}, 840, 10},
          Place{{100, 700, 440, 263}, 100, 564}, Place{{100, 700, 300, 200}, 100, 600},
          Place{{100, -20, 300, 200}, 100, -20}, Place{{10, 0, 1400, 100}, 0, 0}}) {
        const ClientRect r = keep_on_screen(c.c, 1280, 800);
        EXPECT_EQ(r.x, c.x) << c.c.x << "," << c.c.y;
        EXPECT_EQ(r.y, c.y) << c.c.x << "," << c.c.y;
        EXPECT_EQ(r.width, c.c.width);
        EXPECT_EQ(r.height, c.c.height);
    }
    // Arrow keys: a move by one pixel or, with Ctrl, the right or bottom edge.
    struct Key {
        ClientRect c;
        int dx, dy;
        bool ctrl;
        ClientRect want;
    };
    // Plain arrows move one pixel within the bounds keep_on_screen uses; with Ctrl they change
    // width or height, stopping at 128 wide, at the minimum client height for the width, and at
    // the screen's right and bottom edges, e.g. width 279 at x 1000 grows to 1280 − 1000 = 280 and
    // no further.
    for (const Key& k : {
             Key{{10, 10, 440, 263}, -1, 0, false, {9, 10, 440, 263}},
             Key{{0, 10, 440, 263}, -1, 0, false, {0, 10, 440, 263}},
             Key{{10, 0, 440, 263}, 0, -1, false, {10, 0, 440, 263}},
             Key{{839, 10, 440, 263}, 1, 0, false, {840, 10, 440, 263}},
             Key{{840, 10, 440, 263}, 1, 0, false, {840, 10, 440, 263}},
             Key{{10, 563, 440, 263}, 0, 1, false, {10, 564, 440, 263}},  // region 236 high
             Key{{10, 564, 440, 263}, 0, 1, false, {10, 564, 440, 263}},
             Key{{10, 10, 129, 100}, -1, 0, true, {10, 10, 128, 100}},
             Key{{10, 10, 128, 100}, -1, 0, true, {10, 10, 128, 100}},
             Key{{10, 10, 440, 60}, 0, -1, true, {10, 10, 440, 59}},
             Key{{10, 10, 440, 59}, 0, -1, true, {10, 10, 440, 59}},
             Key{{10, 10, 300, 33}, 0, -1, true, {10, 10, 300, 32}},
             Key{{10, 10, 300, 32}, 0, -1, true, {10, 10, 300, 32}},
             Key{{1000, 10, 279, 100}, 1, 0, true, {1000, 10, 280, 100}},
             Key{{1000, 10, 280, 100}, 1, 0, true, {1000, 10, 280, 100}},
             Key{{10, 699, 300, 100}, 0, 1, true, {10, 699, 300, 101}},
             Key{{10, 700, 300, 100}, 0, 1, true, {10, 700, 300, 100}},
         }) {
        const ClientRect r = arrow_key(k.c, k.dx, k.dy, k.ctrl, 1280, 800);
        // Describes the case in the failure output, since the four checks share it.
        const std::string where = std::to_string(k.c.x) + "," + std::to_string(k.c.y) + " " +
                                  std::to_string(k.c.width) + "x" + std::to_string(k.c.height) +
                                  (k.ctrl ? " ctrl " : " ") + std::to_string(k.dx) + "," +
                                  std::to_string(k.dy);
        EXPECT_EQ(r.x, k.want.x) << where;
        EXPECT_EQ(r.y, k.want.y) << where;
        EXPECT_EQ(r.width, k.want.width) << where;
        EXPECT_EQ(r.height, k.want.height) << where;
    }

    // A factor of 1.0 reports no scaling.
    EXPECT_FALSE(measure_display_scale(1.0).scaled);
    const DisplayScale s = measure_display_scale(1.5);
    EXPECT_TRUE(s.scaled);
    struct Region {
        int x, y, w, h;
        ScreenRect want;
    };
    // At 1.5 halves are rounded away from zero: −5 × 1.5 = −7.5 gives −8, 7 × 1.5 = 10.5 gives 11,
    // and 101 × 1.5 = 151.5 gives 152.
    for (const Region& c :
         {Region{0, 0, 440, 236, {0, 0, 660, 354}}, Region{100, 50, 440, 236, {150, 75, 660, 354}},
          Region{-5, 10, 200, 100, {-8, 15, 300, 150}}, Region{7, 3, 101, 33, {11, 5, 152, 50}}}) {
        const ScreenRect r = scaled_region(c.x, c.y, c.w, c.h, s);
        EXPECT_EQ(r.x, c.want.x) << c.x;
        EXPECT_EQ(r.y, c.want.y) << c.y;
        EXPECT_EQ(r.width, c.want.width) << c.x;
        EXPECT_EQ(r.height, c.want.height) << c.y;
    }
    // Unscaled, the region comes back unchanged.
    const ScreenRect plain = scaled_region(100, 50, 440, 236, measure_display_scale(1.0));
    EXPECT_EQ(plain.x, 100);
    EXPECT_EQ(plain.width, 440);
}

TEST(RecordingGif, EveryFrameForAsLongAsTheScreenShowedItAndTheLoopChoice) {
    lumivex::test::start_magick();
    TempDir dir;
    // Each frame is a whole PNG file held in memory, read back from the same scratch file right
    // after it is written.
    lumivex::pipeline::RecordedFrames frames;
    for (const char* c : {"#ff0000", "#00ff00", "#0000ff", "#00ff00"}) {
        write_solid(dir / "f.png", 24, 16, c);
        frames.frames.push_back(lumivex::test::read_file(dir / "f.png"));
    }
    // 15 fps with the third grab late by 0.2 s: the second frame lasts until it.
    frames.fps = 15;
    frames.interval = 1.0 / 15;
    // Start times in seconds; the third grab comes 0.2 s after its slot at 2/15 s.
    frames.times = {0.0, 1.0 / 15, 2.0 / 15 + 0.2, 3.0 / 15 + 0.2};
    RecordingGifJob job;
    job.recording = &frames;
    job.loop_count = 3;
    job.output_path = dir / "rec.gif";
    std::atomic<int> never{0};
    // The "-" phase only records reports; never stays 0.
    StopAt progress(never, "-");
    job.progress = &progress;
    ASSERT_EQ(recording_gif_build(job).state, EndState::Finished);
    // A recording counts frames, not pictures.
    const std::vector<std::string>& texts = progress.texts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "加载帧: 1 / 4"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "处理帧: 4 / 4"), texts.end());
    for (const std::string& t : texts) EXPECT_EQ(t.find("图片"), std::string::npos) << t;
    // Detached so the later builds report nothing.
    job.progress = nullptr;
    // The expected delays match rounding each start to hundredths and taking differences: starts
    // 0, 6.67, 33.33 and 40 with the end at 46.67 round to 0, 7, 33, 40 and 47, giving 7, 26, 7
    // and 7.
    const lumivex::test::ProcessResult id =
        lumivex::test::run_process({"/usr/bin/identify", "-format", "%T|", job.output_path});
    EXPECT_EQ(id.out, "7|26|7|7|") << id.err;  // 47 hundredths: the recording's span
    WandPtr w = lumivex::platform::new_wand();
    ASSERT_EQ(MagickReadImage(w.get(), job.output_path.c_str()), MagickTrue);
    EXPECT_EQ(MagickGetImageIterations(w.get()), 3u);

    // One frame: no delay and no loop; a stop before the start writes nothing.
    lumivex::pipeline::RecordedFrames one = frames;
    // A copy cut to its first frame and first time, so the original recording stays intact.
    one.frames.resize(1);
    one.times.resize(1);
    job.recording = &one;
    job.output_path = dir / "one.gif";
    ASSERT_EQ(recording_gif_build(job).state, EndState::Finished);
    EXPECT_EQ(
        lumivex::test::run_process({"/usr/bin/identify", "-format", "%T|", job.output_path}).out,
        "0|");
    // The flag is set before the build begins, so nothing may be written.
    std::atomic<int> stop{1};
    job.stop = &stop;
    job.output_path = dir / "stopped.gif";
    EXPECT_EQ(recording_gif_build(job).state, EndState::Stopped);
    EXPECT_FALSE(lumivex::support::file_exists(job.output_path));
}
