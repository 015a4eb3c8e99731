/*
 * Drives the importers end to end: an animated GIF, frames taken from a video, and a screen
 * recording each go through an AddContext and a FramePort into a FrameList, and every message box
 * goes to a recording prompter. Fixtures and reference pictures are made by the ImageMagick and
 * FFmpeg command-line tools, run as child processes from /usr/bin. The shared stop flag cancels an
 * import: the tests set it before a run, or from inside a port, to check what a stopped import
 * leaves behind. One test runs the import on a worker thread and carries every list change and
 * every question to an event loop's thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frames/adding.hpp"
#include "image/image.hpp"
#include "import/gif_import.hpp"
#include "import/recording_import.hpp"
#include "import/video_import.hpp"
#include "platform/startup.hpp"
#include "support/files.hpp"
#include "support/owner_thread.hpp"
#include "tests/event_loop.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::imports;
using lumivex::frames::FrameEntry;
using lumivex::frames::FrameList;
using lumivex::frames::new_frame_item;
using lumivex::frames::TextDefaults;
using lumivex::pipeline::EndState;
using lumivex::platform::MessageLog;
using lumivex::test::ProcessResult;
using lumivex::test::RecordingPrompter;
using lumivex::test::run_process;
using lumivex::test::TempDir;

namespace {

class ImportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lumivex::test::start_magick(); }
    // Each test gets a fresh work folder inside its own TempDir, and it is set before the test
    // body runs any importer.
    void SetUp() override {
        lumivex::test::make_dirs(dir / "work");
        lumivex::platform::set_work_folder(dir / "work");
    }
    // A failing child process stops the test, and the message names the last argument, which is
    // usually the output file.
    void run(std::vector<std::string> args) {
        ASSERT_EQ(run_process(args).exit_code, 0) << args.back();
    }
    // Appends n frames that all use one 8 x 8 grey file and pass -1 as their thumbnail number.
    void fill_plain(int n) {
        lumivex::test::write_solid(dir / "plain.png", 8, 8, "#808080");
        for (int i = 0; i < n; ++i)
            list.append(new_frame_item(dir / "plain.png", 0.2, TextDefaults{}, false), -1);
    }

    TempDir dir;
    FrameList list;
    MessageLog log;
    RecordingPrompter prompter;
    // Members are built in declaration order, so the guard gets an already built prompter and ctx
    // and port get the log and list declared above them. They are destroyed in reverse order, so
    // the guard is gone before the prompter.
    lumivex::test::PrompterGuard guard{prompter};
    lumivex::frames::AddContext ctx{log, TextDefaults{}, "127.0.0.1", nullptr, nullptr};
    lumivex::frames::ListFramePort port{list};
    // 0 lets an import run, and any other value asks it to stop.
    std::atomic<int> stop{0};
};

}  // namespace

TEST_F(ImportTest, OptimisedGifBecomesFullCanvasFrames) {
    // Partial rectangles after layer optimisation; delays 20, 0 and 7 hundredths.
    run({"/usr/bin/convert", "-size", "60x40", "xc:white", "-fill", "red", "-draw",
         "rectangle 5,5 20,20", dir / "f1.png"});
    run({"/usr/bin/convert", dir / "f1.png", "-fill", "blue", "-draw", "rectangle 30,10 50,30",
         dir / "f2.png"});
    run({"/usr/bin/convert", dir / "f2.png", "-fill", "green", "-draw", "circle 30,20 30,35",
         dir / "f3.png"});
    run({"/usr/bin/convert", "-delay", "20", dir / "f1.png", "-delay", "0", dir / "f2.png",
         "-delay", "7", dir / "f3.png", "-layers", "optimize", dir / "opt.gif"});
    // identify prints each frame's size. A full "60x40 60x40 60x40" would mean that the
    // optimisation left whole frames and the test would prove nothing.
    ASSERT_EQ(run_process({"/usr/bin/identify", "-format", "%wx%h ", dir / "opt.gif"})
                  .out.find("60x40 60x40 60x40"),
              std::string::npos)
        << "the fixture should hold partial frames";

    GifImportArgs args;
    args.path = dir / "opt.gif";
    ImportResult r = gif_import(ctx, port, args, &stop);
    ASSERT_EQ(r.state, EndState::Finished);
    ASSERT_EQ(r.added, 3);
    // Delays of 20, 0 and 7 hundredths become 0.2, 0.1 and 0.07 s: a zero delay is read as 0.1.
    // The delays are compared at float precision.
    EXPECT_EQ(list.item(0)->delay, static_cast<double>(0.2f));
    EXPECT_EQ(list.item(1)->delay, static_cast<double>(0.1f));
    EXPECT_EQ(list.item(2)->delay, static_cast<double>(0.07f));

    // Each frame equals what convert's -coalesce shows at that moment.
    run({"/usr/bin/convert", dir / "opt.gif", "-coalesce", dir / "ref-%d.png"});
    for (int i = 0; i < 3; ++i) {
        ProcessResult diff = run_process({"/usr/bin/compare", "-metric", "AE", list.item(i)->path,
                                          dir / ("ref-" + std::to_string(i) + ".png"), "null:"});
        // compare with -metric AE prints the number of differing pixels on stderr, so "0" means
        // that the frame matches the coalesced reference exactly.
        EXPECT_EQ(diff.err, "0") << "frame " << i;
        lumivex::platform::WandPtr w = lumivex::platform::new_wand();
        ASSERT_TRUE(lumivex::image::read_image_into(w.get(), list.item(i)->path));
        EXPECT_EQ(MagickGetImageWidth(w.get()), 60u);
        EXPECT_EQ(MagickGetImageHeight(w.get()), 40u);
    }
}

TEST_F(ImportTest, LimitAndInsertPosition) {
    lumivex::test::write_animated_gif(dir / "forty.gif", 40);
    fill_plain(1880);
    GifImportArgs args;
    args.path = dir / "forty.gif";
    ImportResult r = gif_import(ctx, port, args, &stop);
    // 1880 frames plus a 40-frame GIF would pass 1900, so only 20 are added and the limit message
    // is shown once.
    EXPECT_EQ(r.added, 20);
    EXPECT_EQ(list.size(), 1900);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "最多可以添加 1900 张图片");

    FrameList ten;
    lumivex::frames::AddContext ten_ctx{log, TextDefaults{}, "", nullptr, nullptr};
    lumivex::frames::ListFramePort ten_port{ten};
    lumivex::test::write_solid(dir / "plain.png", 8, 8, "#808080");
    for (int i = 0; i < 10; ++i)
        ten.append(new_frame_item(dir / "plain.png", 0.2, TextDefaults{}, false), -1);
    lumivex::test::write_animated_gif(dir / "three.gif", 3);
    args.path = dir / "three.gif";
    args.insert_index = 3;
    // insert_index 3 puts the three GIF frames at indexes 3 to 5, ahead of the other seven old
    // frames.
    ASSERT_EQ(gif_import(ten_ctx, ten_port, args, &stop).added, 3);
    std::vector<std::string> order;
    ten.for_each([&](int, const FrameEntry& e) {
        order.push_back(e.item->path == dir / "plain.png" ? "old" : "gif");
    });
    EXPECT_EQ(order, (std::vector<std::string>{"old", "old", "old", "gif", "gif", "gif", "old",
                                               "old", "old", "old", "old", "old", "old"}));
    // The GIF's own order: red, green, blue.
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_TRUE(lumivex::image::read_image_into(w.get(), ten.item(4)->path));
    // Index 4 is the GIF's second frame, so it must be green.
    EXPECT_TRUE(near(lumivex::test::pixel_at(w.get(), 1, 1), lumivex::test::Rgba{0, 255, 0, 255}));
}

TEST_F(ImportTest, NotAGifAndStop) {
    lumivex::test::write_file(dir / "fake.gif", "GIF89a but nothing after");
    GifImportArgs args;
    args.path = dir / "fake.gif";
    EXPECT_EQ(gif_import(ctx, port, args, &stop).state, EndState::Failed);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "选择的文件格式不对，请选择一个gif动态图文件。");
    EXPECT_EQ(prompter.shown[0].caption, "错误");

    lumivex::test::write_animated_gif(dir / "anim.gif", 5);
    args.path = dir / "anim.gif";
    // The flag is set before the run, so the import stops with nothing added.
    stop = 1;
    ImportResult r = gif_import(ctx, port, args, &stop);
    EXPECT_EQ(r.state, EndState::Stopped);
    EXPECT_EQ(r.added, 0);
    EXPECT_EQ(gif_delay_seconds(0), static_cast<double>(0.1f));
    EXPECT_EQ(gif_delay_seconds(7), static_cast<double>(0.07f));
}

// The window's way: the import runs on a worker, every frame goes into the list
// on the owner's thread (here a loop standing in for the window's), and the
// worker's questions are asked there too.
TEST_F(ImportTest, WorkerHandsFramesAndQuestionsToTheOwnersThread) {
    lumivex::test::EventLoop loop;
    // Tasks given to the owner are posted to the loop, and loop.id() is the thread they run on.
    lumivex::support::OwnerThread owner(
        [&loop](std::function<void()> task) { loop.post(std::move(task)); }, loop.id());

    // The worker has no list: frames go through the port only.
    lumivex::frames::AddContext worker_ctx{log, TextDefaults{}, "127.0.0.1", nullptr, nullptr};
    // With an owner given, the port hands each commit to the owner's thread instead of touching
    // the list from the worker.
    lumivex::frames::ListFramePort through_owner(list, &owner);

    // Questions: the recording prompter notes the thread it is asked on.
    struct ThreadNotingPrompter : lumivex::support::Prompter {
        std::vector<std::thread::id> threads;
        lumivex::support::PromptAnswer show(lumivex::support::PromptOwner, std::string_view,
                                            std::string_view, lumivex::support::PromptIcon,
                                            lumivex::support::PromptButtons b) override {
            threads.push_back(std::this_thread::get_id());
            // Answers as the default button would, so the import goes on as if nobody had clicked.
            return lumivex::support::default_answer(b);
        }
    } noting;
    // Wraps the noting prompter so that every box asked from any thread is shown on the owner's
    // thread.
    lumivex::support::OwnerThreadPrompter marshalled(noting, owner);
    lumivex::test::PrompterGuard on_owner(marshalled);

    // 1897 frames leave room for 3 of the 5 GIF frames before the 1900 limit.
    fill_plain(1897);
    lumivex::test::write_animated_gif(dir / "five.gif", 5);
    GifImportArgs args;
    args.path = dir / "five.gif";
    ImportResult result;
    std::thread worker = start_gif_import(worker_ctx, through_owner, args, &stop,
                                          [&](const ImportResult& r) { result = r; });
    // The callback sets result on the worker before the thread ends, so reading it after join sees
    // the final value.
    worker.join();
    EXPECT_EQ(result.added, 3);
    // The limit message was asked on the owner's thread, not the worker's.
    ASSERT_EQ(noting.threads.size(), 1u);
    EXPECT_EQ(noting.threads[0], loop.id());
    // Every change of the list happened on the owner's thread: read it there.
    const int size = owner.call([&] { return list.size(); });
    EXPECT_EQ(size, 1900);
    // fill_plain gives no thumbnails, so the three imported frames hold all of them.
    EXPECT_EQ(owner.call([&] { return list.thumbnail_count(); }), 3);
}

namespace {

// Test videos whose luma is the frame number, so a picture tells which frame it
// was (lossless H.264, 25 fps).
class VideoTest : public ImportTest {
  protected:
    std::string numbered_video(const std::string& name, int seconds) {
        const std::string path = dir / name;
        // nullsrc at 25 fps, with geq setting the luma to the frame number mod 250. The comma
        // inside mod is escaped for the filter graph, qp 0 is lossless, and -g 50 puts a key frame
        // every 50 frames.
        run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
             "nullsrc=s=64x48:r=25:d=" + std::to_string(seconds) +
                 ",geq=lum='mod(N\\,250)':cb=128:cr=128",
             "-c:v", "libx264", "-qp", "0", "-g", "50", "-pix_fmt", "yuv420p", path});
        return path;
    }
    int luma_of(const std::string& jpg) {
        lumivex::platform::WandPtr w = lumivex::platform::new_wand();
        EXPECT_TRUE(lumivex::image::read_image_into(w.get(), jpg));
        // The picture is grey (cb = cr = 128), so the green channel at the centre gives the luma.
        return lumivex::test::pixel_at(w.get(), 32, 24).g;
    }
};

}  // namespace

TEST_F(ImportTest, GifOfManyLargeScreensIsTakenAScreenAtATimeAndStops) {
    // 4.6 KB: a 2000 x 2000 screen with 200 one-pixel frames, 6 GB as full
    // frames at once; laid on one at a time it fits, and Esc ends it.
    struct StopAfter : lumivex::frames::FramePort {
        lumivex::frames::ListFramePort& inner;
        std::atomic<int>& stop;
        int left;
        StopAfter(lumivex::frames::ListFramePort& p, std::atomic<int>& s, int n)
            : inner(p), stop(s), left(n) {}
        int frame_count() override { return inner.frame_count(); }
        void commit(int index, lumivex::frames::PreparedFrame frame) override {
            inner.commit(index, std::move(frame));
            // The fifth commit sets the stop flag, so the import ends after exactly five frames.
            if (--left == 0) stop = 1;
        }
    } stop_after_five(port, stop, 5);
    GifImportArgs a;
    a.path = std::string(LUMIVEX_SOURCE_DIR) + "/tests/fixtures/bomb_2000x2000x200.gif";
    const auto start = std::chrono::steady_clock::now();
    ImportResult r = gif_import(ctx, stop_after_five, a, &stop);
    // Decoding every frame as a whole screen at once would take far longer and far more memory, so
    // the 10 s bound checks the one-screen-at-a-time path.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
              10.0);
    EXPECT_EQ(r.state, EndState::Stopped);
    EXPECT_EQ(r.added, 5);
    // total is the frame count of the file, 200, even though only 5 were added.
    EXPECT_EQ(r.total, 200);
    ASSERT_EQ(list.size(), 5);
    EXPECT_TRUE(prompter.shown.empty());
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_TRUE(lumivex::image::read_image_into(w.get(), list.item(4)->path));
    // The stored frame is the full 2000 px screen and not the one-pixel frame rectangle.
    EXPECT_EQ(MagickGetImageWidth(w.get()), 2000u);

    // A picture declaring itself wider than any picture may be, on a small
    // screen: refused as it comes, with the parse error, nothing added.
    const std::string wide =
        std::string("GIF89a\x0A\x00\x0A\x00\x00\x00\x00", 13) +
        std::string("\x2C\x00\x00\x00\x00\x01\x40\x01\x00\x00\x02\x02\x4C\x01\x00\x3B", 16);
    lumivex::test::write_file(dir / "wide.gif", wide);
    stop = 0;
    a.path = dir / "wide.gif";
    ImportResult w_result = gif_import(ctx, port, a, &stop);
    EXPECT_EQ(w_result.state, EndState::Failed);
    EXPECT_EQ(w_result.added, 0);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "解析gif动画帧的时候发生错误！");

    // What is refused: a screen too large for the memory a few screens take,
    // whatever the frame count.
    struct Case {
        int w, h;
        int64_t frames;
        uint64_t budget;
        bool refused;
    };
    for (const Case& c :
         {Case{640, 480, 300, 1ull << 30, false}, Case{640, 480, 100000, 1ull << 30, false},
          Case{4000, 4000, 300, 1ull << 30, true}, Case{4000, 4000, 2, 1ull << 30, false},
          Case{20000, 10, 1, 1ull << 40, true}, Case{16384, 6103, 1, 1ull << 40, false}}) {
        lumivex::image::GifLayout layout{c.w, c.h, c.frames};
        // An empty text means accepted. 4000 x 4000 in 1 GiB is refused with 300 frames and
        // accepted with 2, while 640 x 480 passes even with 100000 frames.
        EXPECT_EQ(!gif_too_large_text(layout, c.budget).empty(), c.refused)
            << c.w << "x" << c.h << " x " << c.frames;
    }
    // The import budget is positive and never more than 4 GiB.
    EXPECT_LE(gif_import_budget_bytes(), 4ull << 30);
    EXPECT_GT(gif_import_budget_bytes(), 0u);
    lumivex::image::GifLayout huge{8000, 8000, 50};
    EXPECT_EQ(gif_too_large_text(huge, 1ull << 30)
                  .rfind("gif动态图太大，无法导入：\n\n画面 8000 x 8000，共 50 帧", 0),
              0u);
}

TEST_F(VideoTest, PlansAndChecks) {
    VideoInfo info;
    std::string error;
    ASSERT_TRUE(read_video_info(numbered_video("ten.mp4", 10), &info, &error)) << error;
    EXPECT_EQ(info.fps, 25);
    EXPECT_EQ(info.duration_s, 10);
    // 10 s at 25 fps gives 250 frames.
    EXPECT_EQ(info.total_frames, 250);
    EXPECT_EQ(video_info_text(info), "尺寸: 64 x 48, 时长: 00:00:10(10秒), 25fps, h264");

    VideoChoices c;
    c.width = "64";
    c.height = "48";
    VideoPlan all = recalculate(info, c);
    EXPECT_EQ(all.span_frames, 250);
    // With no range and the default ratio, every 5th frame is taken: 250 / 5 = 50. With no end
    // set, the target is INT_MAX.
    EXPECT_EQ(all.expected, 50);
    EXPECT_EQ(all.target, 2147483647);
    EXPECT_EQ(all.hint_text, "1/5表示每5帧提取1张图片，预计导入50张图片。");
    c.start = "2";
    c.end = "4";
    VideoPlan part = recalculate(info, c);
    // From 2 s to 4 s at 25 fps spans 50 frames, so 10 are expected and the target is 10.
    EXPECT_EQ(part.span_frames, 50);
    EXPECT_EQ(part.expected, 10);
    EXPECT_EQ(part.target, 10);
    c.end = "99";  // beyond the end counts as the end
    // The end is clamped to 10 s, so (10 - 2) x 25 = 200.
    EXPECT_EQ(recalculate(info, c).span_frames, 200);
    c.start = "8";
    c.end = "3";
    VideoPlan none = recalculate(info, c);
    // A start after the end spans no frames, and check_start refuses the plan.
    EXPECT_EQ(none.span_frames, 0);
    StartCheck refused = check_start(info, c, none, 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, "预计导入的图片数量不能为 0！");

    struct Case {
        const char* w;
        const char* h;
        int in_list;
        const char* message;
    };
    c.start = "";
    c.end = "";
    c.ratio_index = 0;  // 1/1: 250 expected
    for (const Case& k :
         {Case{"", "48", 0, "请输入视频的宽度"}, Case{"64", "", 0, "请输入视频的高度"},
          Case{"15", "48", 0, "宽度不能小于 16"},
          Case{"65", "48", 0, "输入的宽度不能大于视频的宽度：64"},
          Case{"64", "49", 0, "输入的高度不能大于视频的高度：48"},
          Case{"64", "48", 1651,
               "预计导入的图片数量(250) + 已添加的图片数量(1651) = 1901 张\n\n"
               "图片数量不能超过 1900 张！"},
          Case{"64", "48", 1650, ""}}) {
        c.width = k.w;
        c.height = k.h;
        StartCheck s = check_start(info, c, recalculate(info, c), k.in_list);
        EXPECT_EQ(s.ok, std::string(k.message).empty()) << k.message;
        EXPECT_EQ(s.message, k.message);
    }
    // The size follows the video's 64:48 ratio: 32 x 48 / 64 = 24, and width_for_height rounds to
    // the nearest integer.
    EXPECT_EQ(height_for_width(info, 32), 24);
    EXPECT_EQ(width_for_height(info, 10), 13);  // 13.33 rounds down
    EXPECT_EQ(width_for_height(info, 2), 3);    // 2.67 rounds up
    EXPECT_EQ(height_for_width(info, 1), 1);    // never 0
}

TEST_F(VideoTest, ExtractsEveryNthFrameFromTheStart) {
    const std::string path = numbered_video("ten.mp4", 10);
    VideoInfo info;
    std::string error;
    ASSERT_TRUE(read_video_info(path, &info, &error));
    VideoChoices c;
    c.width = "32";
    c.height = "24";
    c.start = "2";
    c.end = "4";
    VideoPlan plan = recalculate(info, c);
    StartCheck s = check_start(info, c, plan, 0);
    ASSERT_TRUE(s.ok);
    std::vector<std::string> statuses;
    ExtractResult r =
        extract_video_frames(ctx, port, path, info, plan, s, &stop,
                             [&](const std::string& t, int) { statuses.push_back(t); });
    EXPECT_EQ(r.state, EndState::Finished);
    // A start at 2 s is reached by decoding forward, not by seeking.
    EXPECT_FALSE(r.seeked);
    ASSERT_EQ(r.made, 10);
    ASSERT_EQ(list.size(), 10);
    // Positioning decoded frames 1..49; the 50th frame (number 49 from 0) comes first.
    EXPECT_EQ(statuses.front(), "定位帧: 1 / 50");
    EXPECT_EQ(statuses[48], "定位帧: 49 / 50");
    // Frame i comes from video frame 49 + 5i. Frame 0 reads back about (49 - 16) x 255 / 219 = 38.
    EXPECT_EQ(statuses.back(), "导入图片: 10 / 10");
    // Luma N of the limited-range video reads back as (N - 16) x 255 / 219.
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(luma_of(list.item(i)->path), (49 + 5 * i - 16) * 255 / 219, 3) << i;
    // Taking every 5th frame at 25 fps gives each picture 5 / 25 = 0.2 s.
    EXPECT_FLOAT_EQ(static_cast<float>(list.item(0)->delay), 0.2f);
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_TRUE(lumivex::image::read_image_into(w.get(), list.item(0)->path));
    EXPECT_EQ(MagickGetImageWidth(w.get()), 32u);
    EXPECT_EQ(prompter.shown.back().text, "图片导入完成！");

    // Empty range: the whole video, about 50 frames.
    FrameList all;
    lumivex::frames::AddContext all_ctx{log, TextDefaults{}, "", nullptr, nullptr};
    lumivex::frames::ListFramePort all_port{all};
    VideoChoices whole;
    whole.width = "64";
    whole.height = "48";
    VideoPlan whole_plan = recalculate(info, whole);
    ExtractResult w_r = extract_video_frames(all_ctx, all_port, path, info, whole_plan,
                                             check_start(info, whole, whole_plan, 0), &stop, {});
    // The whole 250 frames taken 1 in 5 give 50 pictures.
    EXPECT_EQ(w_r.made, 50);
}

TEST_F(VideoTest, LateStartSeeksInsteadOfDecoding) {
    const std::string path = numbered_video("long.mp4", 120);
    VideoInfo info;
    std::string error;
    ASSERT_TRUE(read_video_info(path, &info, &error));
    VideoChoices c;
    c.width = "64";
    c.height = "48";
    c.start = "90";
    c.end = "92";
    VideoPlan plan = recalculate(info, c);
    std::vector<std::string> statuses;
    ExtractResult r =
        extract_video_frames(ctx, port, path, info, plan, check_start(info, c, plan, 0), &stop,
                             [&](const std::string& t, int) { statuses.push_back(t); });
    // At 90 s the importer seeks, so it decodes no frames to get there.
    EXPECT_TRUE(r.seeked);
    EXPECT_EQ(r.made, plan.expected);
    for (const std::string& s : statuses) EXPECT_EQ(s.find("定位帧"), std::string::npos);
    // Key frames every 50 frames: 90 s is frame 2250, itself a key frame (luma 2250 mod 250 = 0).
    EXPECT_NEAR(luma_of(list.item(0)->path), 0, 3);
}

TEST_F(VideoTest, BrokenFilesAreRefusedAndFramesStay) {
    fill_plain(3);
    VideoInfo info;
    std::string error;
    lumivex::test::write_file(dir / "not.mp4", "this is no video at all");
    EXPECT_FALSE(read_video_info(dir / "not.mp4", &info, &error));
    EXPECT_EQ(error, "error: avformat_open_input()\n\n请检查视频文件是否能正常播放。");
    // A missing file is refused too. Only the error text of the broken file is checked.
    EXPECT_FALSE(read_video_info(dir / "missing.mp4", &info, &error));

    // A video cut short. FFmpeg writes the index at the end, so the cut one
    // has none and is refused like any other broken file.
    const std::string path = numbered_video("ten.mp4", 10);
    const std::string full = lumivex::test::read_file(path);
    lumivex::test::write_file(dir / "cut.mp4", full.substr(0, full.size() / 3));
    EXPECT_FALSE(read_video_info(dir / "cut.mp4", &info, &error));
    EXPECT_EQ(error, "error: avformat_open_input()\n\n请检查视频文件是否能正常播放。");
    lumivex::test::write_file(dir / "head.mp4", full.substr(0, 100));
    EXPECT_FALSE(read_video_info(dir / "head.mp4", &info, &error));
    // None of the refused files changed the three frames already in the list.
    EXPECT_EQ(list.size(), 3);

    // With the index in front, the cut video opens and gives every 5th of the
    // pictures that survived (as many as ffprobe decodes), then the end message.
    run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-i", path, "-c", "copy", "-movflags",
         "+faststart", dir / "front.mp4"});
    const std::string front = lumivex::test::read_file(dir / "front.mp4");
    lumivex::test::write_file(dir / "front_cut.mp4", front.substr(0, front.size() / 3));
    const ProcessResult probe = run_process(
        {"/usr/bin/ffprobe", "-v", "quiet", "-count_frames", "-select_streams", "v:0",
         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", dir / "front_cut.mp4"});
    const int decodable = std::atoi(probe.out.c_str());
    ASSERT_GT(decodable, 0) << probe.out;
    ASSERT_LT(decodable, 250) << probe.out;
    ASSERT_TRUE(read_video_info(dir / "front_cut.mp4", &info, &error)) << error;
    VideoChoices c;
    c.width = "64";
    c.height = "48";
    VideoPlan plan = recalculate(info, c);
    StartCheck s = check_start(info, c, plan, list.size());
    ASSERT_TRUE(s.ok) << s.message;
    ExtractResult r =
        extract_video_frames(ctx, port, dir / "front_cut.mp4", info, plan, s, &stop, {});
    EXPECT_EQ(r.state, EndState::Finished);
    // (decodable + 4) / 5 is decodable / 5 rounded up, e.g. 83 decodable frames give 17 pictures.
    EXPECT_EQ(r.made, (decodable + 4) / 5);
    EXPECT_EQ(list.size(), 3 + r.made);
    EXPECT_EQ(prompter.shown.back().text, "图片导入完成！");

    // No usable frame rate (raw MJPEG) or no duration (raw H.264): refused with
    // a message, never a division by zero.
    run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=64x48:rate=25:duration=2", "-c:v", "mjpeg", "-f", "mjpeg",
         dir / "raw.mjpeg"});
    EXPECT_FALSE(read_video_info(dir / "raw.mjpeg", &info, &error));
    // Raw MJPEG gives no usable frame rate, and raw H.264 gives no duration. Both are refused
    // before any division.
    EXPECT_EQ(error, "无法识别视频的帧率，不能导入这个视频。");
    run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=64x48:rate=25:duration=2", "-c:v", "libx264", "-f", "h264",
         dir / "raw.h264"});
    EXPECT_FALSE(read_video_info(dir / "raw.h264", &info, &error));
    EXPECT_EQ(error, "无法识别视频的时长，不能导入这个视频。");
}

// The dialog's own objects go away while the worker runs: the worker copied
// what it needs and opened the video itself (ASan would see anything else).
TEST_F(VideoTest, WorkerOutlivesTheDialogsObjects) {
    const std::string path = numbered_video("ten.mp4", 10);
    std::thread worker;
    ExtractResult result;
    {
        // Everything the dialog owns lives on the heap and is freed when this block ends, while
        // the worker may still be running.
        auto info = std::make_unique<VideoInfo>();
        std::string error;
        ASSERT_TRUE(read_video_info(path, info.get(), &error));
        auto choices = std::make_unique<VideoChoices>();
        choices->width = "32";
        choices->height = "24";
        choices->end = "2";
        auto plan = std::make_unique<VideoPlan>(recalculate(*info, *choices));
        auto check = std::make_unique<StartCheck>(check_start(*info, *choices, *plan, 0));
        worker = start_video_extraction(ctx, port, path, *info, *plan, *check, &stop, {},
                                        [&](const ExtractResult& r) { result = r; });
    }
    worker.join();
    EXPECT_EQ(result.state, EndState::Finished);
    EXPECT_EQ(result.made, 10);

    GifImportArgs args;
    lumivex::test::write_animated_gif(dir / "two.gif", 2);
    args.path = dir / "two.gif";
    ImportResult gif;
    // The GIF worker is joined right away. Its callback has run by then, so gif holds the result.
    start_gif_import(ctx, port, args, &stop, [&](const ImportResult& r) { gif = r; }).join();
    EXPECT_EQ(gif.added, 2);
}

// What a damaged or hostile container may report, as the fuzz target of the
// video arithmetic found it: refused, or planned without overflow.
TEST(VideoMath, ContainerValuesOutOfRange) {
    VideoValues v;
    v.width = 3239;
    v.height = 1389548169;
    v.rate_num = 1389548242;  // 1 fps
    v.rate_den = 1389548242;
    // The rate is 1 fps, and this duration means far more frames than fit in an int, so the video
    // is refused.
    v.duration = 5968064259141325522;  // more frames than an int counts
    VideoInfo info;
    std::string error;
    EXPECT_FALSE(video_info_from(v, &info, &error));
    EXPECT_EQ(error, "无法识别视频的时长，不能导入这个视频。");
    v.rate_num = 30;
    v.rate_den = 1;
    v.duration = INT64_MAX;  // fps x duration overflows
    EXPECT_FALSE(video_info_from(v, &info, &error));

    // The longest accepted: 2^31 - 1 frames at 1 fps, taken 1/1.
    v.rate_num = 1;
    // The duration counts microseconds, so 2147483647 x 1000000 at 1 fps gives exactly INT_MAX
    // frames.
    v.duration = int64_t{2147483647} * 1000000;
    ASSERT_TRUE(video_info_from(v, &info, &error)) << error;
    EXPECT_EQ(info.total_frames, 2147483647);
    VideoChoices c;
    c.width = "16";
    c.height = "16";
    c.ratio_index = 0;
    const VideoPlan plan = recalculate(info, c);
    EXPECT_EQ(plan.expected, 2147483647);
    const StartCheck s = check_start(info, c, plan, 972);
    EXPECT_FALSE(s.ok);
    // The sum 2147483647 + 972 = 2147484619 is printed in full, not wrapped around as an int would
    // be.
    EXPECT_EQ(s.message,
              "预计导入的图片数量(2147483647) + 已添加的图片数量(972) = 2147484619 张\n\n"
              "图片数量不能超过 1900 张！");

    // A very narrow video: a typed width over its ratio passes what an int holds.
    v.width = 1;
    v.height = 1000000;
    v.duration = 10000000;
    ASSERT_TRUE(video_info_from(v, &info, &error)) << error;
    // 9999 x 1000000 / 1 is far beyond an int, so the height is clamped to INT_MAX. A negative
    // height gives width 1.
    EXPECT_EQ(height_for_width(info, 9999), INT_MAX);
    EXPECT_EQ(width_for_height(info, -5), 1);
}

TEST_F(ImportTest, RecordingIntoTheEditorNeverTouchesAnExistingFile) {
    lumivex::pipeline::RecordedFrames frames;
    for (const char* c : {"#ff0000", "#00ff00", "#0000ff"}) {
        lumivex::test::write_solid(dir / "f.png", 16, 12, c);
        frames.frames.push_back(lumivex::test::read_file(dir / "f.png"));
    }
    // The second grab came late: the first frame lasts until it, the second
    // is shorter; the last lasts the interval.
    frames.times = {0.0, 0.25, 0.3};
    frames.interval = 0.1;
    // A file already holds the first name the import would use.
    lumivex::test::write_file(dir / "work/777-1001.png", "someone else's");
    RecordingImport job;
    job.recording = &frames;
    job.use_png = true;
    job.folder = dir / "work";
    job.start_time = 777;
    EXPECT_EQ(import_recording(ctx, port, job, &stop), EndState::Finished);
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(lumivex::test::read_file(dir / "work/777-1001.png"), "someone else's");
    // Names are start_time-number counting from 1001. The taken name gets a "-1" suffix, and the
    // next frames keep their plain names.
    EXPECT_EQ(list.item(0)->path, dir / "work/777-1001-1.png");
    EXPECT_EQ(list.item(1)->path, dir / "work/777-1002.png");
    EXPECT_EQ(list.item(2)->path, dir / "work/777-1003.png");
    EXPECT_EQ(list.item(0)->delay_label, "0.25秒");
    EXPECT_EQ(list.item(1)->delay_label, "0.05秒");
    EXPECT_EQ(list.item(2)->delay_label, "0.1秒");
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_TRUE(lumivex::image::read_image_into(w.get(), list.item(1)->path));
    EXPECT_TRUE(lumivex::test::near(lumivex::test::pixel_at(w.get(), 5, 5), {0, 255, 0, 255}));

    // At the limit: one more frame, then the message, once.
    list.remove_all();
    // One place is left below MAX_FRAMES, so the first recorded frame fits and the second stops
    // the import.
    fill_plain(lumivex::frames::MAX_FRAMES - 1);
    job.start_time = 778;
    job.use_png = false;
    EXPECT_EQ(import_recording(ctx, port, job, &stop), EndState::Stopped);
    EXPECT_EQ(list.size(), lumivex::frames::MAX_FRAMES);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "最多可以添加 1900 张图片");
    // With use_png off, the frame is written as a JPEG.
    EXPECT_TRUE(lumivex::support::file_exists(dir / "work/778-1001.jpg"));
}
