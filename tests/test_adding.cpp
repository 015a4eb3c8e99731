/*
 * Tests adding frames to a FrameList through add_image, add_chosen_images, add_dropped_files and
 * insert_transitions, with pictures made fresh in each test. The fixture gives each test a temp
 * folder whose work subfolder is set as the platform work folder, where transition frames are
 * written. It also provides an empty list, a MessageLog that collects refusals, and a
 * RecordingPrompter installed by PrompterGuard that records message boxes instead of showing them.
 * Tests then check list order, log text, prompts and the pixels of written frames.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "frames/adding.hpp"
#include "frames/transitions.hpp"
#include "image/image.hpp"
#include "platform/startup.hpp"
#include "support/files.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::frames;
using lumivex::platform::MessageLog;
using lumivex::test::pixel_at;
using lumivex::test::RecordingPrompter;
using lumivex::test::Rgba;
using lumivex::test::TempDir;
using lumivex::test::write_solid;

namespace {

class AddingTest : public ::testing::Test {
  protected:
    // Runs once per suite; start_magick itself guards against running twice in the binary.
    static void SetUpTestSuite() { lumivex::test::start_magick(); }
    void SetUp() override {
        lumivex::test::make_dirs(dir / "work");
        // Each test gets a fresh work folder, which work_files counts.
        lumivex::platform::set_work_folder(dir / "work");
    }
    // Writes a solid picture (20 x 10 red by default) into the temp folder and returns its path;
    // the same name overwrites.
    std::string png(const std::string& name, const char* color = "#ff0000", size_t w = 20,
                    size_t h = 10) {
        write_solid(dir / name, w, h, color);
        return dir / name;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        list.for_each([&](int, const FrameEntry& e) { out.push_back(e.item->file_name); });
        return out;
    }
    // Frames without thumbnails, to bring the list near its limit quickly.
    void fill_plain(int n) {
        // Every plain frame shares one picture file.
        const std::string file = png("plain.png", "#808080");
        for (int i = 0; i < n; ++i)
            list.append(new_frame_item(file, 0.2, TextDefaults{}, false), -1);
    }
    // Counts entries in the work folder matching "*.*", which is where transition frames land.
    int work_files() {
        lumivex::support::PtrArray<std::string> files;
        lumivex::support::list_files(nullptr, dir / "work", "*.*", files);
        return files.size();
    }

    TempDir dir;
    FrameList list;
    MessageLog log;
    RecordingPrompter prompter;
    // Members are built in declaration order, so the guard is made after the prompter it takes.
    lumivex::test::PrompterGuard guard{prompter};
    // The panel settings given here surface on each added frame; position 2 here shows up as
    // position 4 on the frame.
    AddContext ctx{log, TextDefaults{true, 2, "黑体"}, "127.0.0.1", nullptr, nullptr};
};

}  // namespace

TEST_F(AddingTest, AddImageMakesAFrameWithThePanelsSettings) {
    // With -1 the frame is appended, and the result is the count added.
    ASSERT_EQ(add_image(list, ctx, -1, png("a.png"), 0.35), 1);
    ASSERT_EQ(list.size(), 1);
    const FrameEntry& e = *list.entry(0);
    EXPECT_EQ(e.item->path, dir / "a.png");
    EXPECT_EQ(e.item->file_name, "a.png");
    EXPECT_EQ(e.item->delay_label, "0.35秒");
    EXPECT_FALSE(e.item->is_transition);
    EXPECT_TRUE(e.item->text->enabled);
    EXPECT_EQ(e.item->text->position, 4);
    EXPECT_EQ(e.item->text->font_name, "黑体");
    EXPECT_EQ(color_text(e.item->text->color), "#ff619d");
    // The first frame takes thumbnail slot 0, and that slot is filled.
    EXPECT_EQ(e.thumbnail, 0);
    EXPECT_FALSE(list.thumbnail(0).empty());
    EXPECT_EQ(log.entries(), 0);
}

TEST_F(AddingTest, RefusalsGoToTheLogAndTheBatchGoesOn) {
    lumivex::test::write_animated_gif(dir / "anim.gif", 2);
    lumivex::test::write_file(dir / "x.tbi", "TBI?");
    // A PNG signature with nothing behind it passes the probe but not the
    // thumbnail: refused, and the program goes on.
    lumivex::test::write_file(dir / "broken.png", std::string("\x89PNG\r\n\x1a\nnothing", 15));
    std::vector<std::string> files = {dir / "missing.png", dir / "anim.gif", dir / "x.tbi",
                                      dir / "broken.png",  png("ok.png"),    dir / "what?.png"};
    // false means append mode. Refusals are logged in the order the files were given, and only
    // ok.png is added.
    add_chosen_images(list, ctx, files, false, 0.2, ImportRedirects{});
    EXPECT_EQ(names(), std::vector<std::string>{"ok.png"});
    EXPECT_TRUE(log.visible());
    // Each refusal names the file and, where it can be told, why.
    EXPECT_EQ(log.text(), "图片读取失败:文件不存在，可能已被删除或移动。\r\n" +
                              dir / "missing.png" + "\r\n\r\n" +
                              "gif动态图, 请使用[导入文件]方式打开:\r\n" + dir / "anim.gif" +
                              "\r\n\r\n" + "无法识别的图片:\r\n" + dir / "x.tbi" + "\r\n\r\n" +
                              "图片读取失败@生成缩略图:\r\n" + dir / "broken.png" +
                              "\r\n- - -> 请进入官方网站(127.0.0.1)联系我们的客服。\r\n\r\n\r\n" +
                              "图片读取失败:检测到文件路径中含有无法识别的特殊字符(?), "
                              "请先删除这个特殊字符\r\n" +
                              dir / "what?.png" + "\r\n\r\n");
    // Refusals go only to the log, never to a message box.
    EXPECT_TRUE(prompter.shown.empty());
}

TEST_F(AddingTest, InsertModeKeepsTheChosenOrderBeforeTheFocusedFrame) {
    for (const char* n : {"0.png", "1.png", "2.png", "3.png", "4.png"})
        add_image(list, ctx, -1, png(n), 0.2);
    list.set_selected(3, true);
    list.set_focus(3);
    std::vector<std::string> chosen;
    for (const char* n : {"a.png", "b.png", "c.png", "d.png", "e.png"}) chosen.push_back(png(n));
    // In insert mode the five chosen pictures go before focused frame 3 in their chosen order,
    // pushing 3.png and 4.png to indexes 8 and 9.
    add_chosen_images(list, ctx, chosen, true, 0.2, ImportRedirects{});
    EXPECT_EQ(names(), (std::vector<std::string>{"0.png", "1.png", "2.png", "a.png", "b.png",
                                                 "c.png", "d.png", "e.png", "3.png", "4.png"}));

    // No focused frame: appended in order.
    list.clear_selection();
    // With no selection or focus, insert mode appends: x.png lands at 10 and y.png at 11.
    add_chosen_images(list, ctx, {png("x.png"), png("y.png")}, true, 0.2, ImportRedirects{});
    EXPECT_EQ(names().back(), "y.png");
    EXPECT_EQ(names()[10], "x.png");
}

TEST_F(AddingTest, NewFramesTakeTheLastSourceDelay) {
    add_image(list, ctx, -1, png("a.png"), 0.7);
    // The trailing true builds a frame that, by the expected 0.7, is not taken as the delay
    // source.
    list.append(new_frame_item("/t", 0.1, TextDefaults{}, true), -1);
    add_chosen_images(list, ctx, {png("b.png")}, false, 0.2, ImportRedirects{});
    // Index 2 is b.png, which takes 0.7 from a.png rather than the 0.2 passed or the 0.1 of the
    // frame before it.
    EXPECT_EQ(list.item(2)->delay, 0.7);
}

TEST_F(AddingTest, AnimatedGifsAndVideosAreRedirected) {
    lumivex::test::write_animated_gif(dir / "anim.gif", 3);
    lumivex::test::write_file(dir / "clip.MP4", "not looked at");
    std::vector<std::string> gifs, videos;
    // The first callback gets insert mode, focus and path for a GIF; the second gets a video's
    // path.
    ImportRedirects to_imports{
        [&](bool insert, int focus, const std::string& p) {
            gifs.push_back(std::to_string(insert) + " " + std::to_string(focus) + " " + p);
        },
        [&](const std::string& p) { videos.push_back(p); }};

    add_image(list, ctx, -1, png("a.png"), 0.2);
    list.set_selected(0, true);
    list.set_focus(0);
    // Chosen in insert mode with frame 0 focused gives "1 0"; the dropped copy gives "0 -1", per
    // the expected strings.
    add_chosen_images(list, ctx, {dir / "anim.gif"}, true, 0.2, to_imports);
    add_dropped_files(list, ctx, {dir / "anim.gif"}, 0.2, to_imports);
    // The file holds no video, so the upper-case extension alone sends it to the video callback.
    add_dropped_files(list, ctx, {dir / "clip.MP4"}, 0.2, to_imports);
    EXPECT_EQ(gifs,
              (std::vector<std::string>{"1 0 " + dir / "anim.gif", "0 -1 " + dir / "anim.gif"}));
    EXPECT_EQ(videos, std::vector<std::string>{dir / "clip.MP4"});
    // Neither redirect adds a frame.
    EXPECT_EQ(list.size(), 1);

    // Dropped with other files, an animated GIF is probed like any image.
    lumivex::test::write_file(dir / "notes.txt", "x");
    // 260 x's plus ".png" make a name that add_dropped_files refuses with the too-long entry.
    const std::string long_name = dir / (std::string(260, 'x') + ".png");
    add_dropped_files(
        list, ctx, {dir / "anim.gif", png("b.png"), dir / "notes.txt", dir / "gone.png", long_name},
        0.2, to_imports);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.png", "b.png"}));
    // The GIF refused as a still, the text file, the missing picture and the
    // over-long name: one entry each.
    EXPECT_EQ(log.entries(), 4);
    EXPECT_NE(log.text().find(kTooLongPathEntry + long_name), std::string::npos);
    EXPECT_NE(log.text().find("gif动态图, 请使用[导入文件]方式打开:\r\n" + dir / "anim.gif"),
              std::string::npos);
    EXPECT_NE(log.text().find("不支持的文件类型:\r\n" + dir / "notes.txt"), std::string::npos);
    EXPECT_NE(log.text().find("文件不存在:\r\n" + dir / "gone.png"), std::string::npos);
    // Still two: the GIF dropped with other files was not redirected.
    EXPECT_EQ(gifs.size(), 2u);
}

TEST_F(AddingTest, AnimatedMeansSeveralPicturesOrADelay) {
    lumivex::test::write_animated_gif(dir / "three.gif", 3);
    const std::string one = dir / "one.gif", timed = dir / "timed.gif";
    // Needs ImageMagick's convert on the PATH; it makes a one-frame GIF and a one-frame GIF with a
    // delay of 20.
    ASSERT_EQ(system(("convert -size 8x8 xc:red " + one +
                      " && convert -delay 20 -size 8x8 xc:red " + timed)
                         .c_str()),
              0);
    const std::string three = lumivex::test::read_file(dir / "three.gif");
    // Cases: two thirds of a three-frame GIF still counts as animated, PNG bytes named .gif and a
    // 40-byte head do not, and a missing file gives false.
    lumivex::test::write_file(dir / "cut.gif", three.substr(0, three.size() * 2 / 3));
    lumivex::test::write_file(dir / "png.gif", lumivex::test::read_file(png("p.png")));
    lumivex::test::write_file(dir / "head.gif", three.substr(0, 40));
    struct Case {
        const char* file;
        bool animated;
    };
    for (const Case& c : {Case{"three.gif", true}, Case{"one.gif", false}, Case{"timed.gif", true},
                          Case{"cut.gif", true}, Case{"png.gif", false}, Case{"head.gif", false},
                          Case{"missing.gif", false}})
        EXPECT_EQ(is_animated_gif_file(dir / c.file), c.animated) << c.file;
}

TEST_F(AddingTest, FrameLimitStopsTheBatchWithOneMessage) {
    // Only two of the five pictures fit. The list reaches MAX_FRAMES, and a single prompt covers
    // the whole batch.
    fill_plain(MAX_FRAMES - 2);
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) files.push_back(png(std::to_string(i) + ".png"));
    add_chosen_images(list, ctx, files, false, 0.2, ImportRedirects{});
    EXPECT_EQ(list.size(), MAX_FRAMES);
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "最多可以添加 1900 张图片");
    EXPECT_EQ(prompter.shown[0].caption, "提示");

    // Each later batch at the limit adds nothing and raises one prompt, so 1 + 1 + 1 = 3.
    add_chosen_images(list, ctx, files, false, 0.2, ImportRedirects{});
    add_dropped_files(list, ctx, files, 0.2, ImportRedirects{});
    EXPECT_EQ(list.size(), MAX_FRAMES);
    EXPECT_EQ(prompter.shown.size(), 3u);
}

TEST_F(AddingTest, OneTransitionFrameBlendsHalfAndHalf) {
    add_image(list, ctx, -1, png("a.png", "#ff0000", 20, 10), 0.2);
    add_image(list, ctx, -1, png("b.png", "#0000ff", 30, 30), 0.2);
    add_image(list, ctx, -1, png("c.png", "#00ff00", 20, 10), 0.2);
    list.set_selected(1, true);
    // One transition per selected frame on a white canvas: it goes after b.png at index 2, before
    // c.png.
    ASSERT_TRUE(insert_transitions(list, ctx, 1, "#ffffff"));
    ASSERT_EQ(list.size(), 4);
    const FrameItem& t = *list.item(2);
    EXPECT_TRUE(t.is_transition);
    // The delay is a float widened to double, so it is compared the same way; 0.1 as a double
    // would not match.
    EXPECT_EQ(t.delay, static_cast<double>(0.1f));
    EXPECT_EQ(t.delay_label, "0.1秒");
    EXPECT_EQ(t.text->text, "");
    EXPECT_EQ(t.text->position, 4);

    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_TRUE(lumivex::image::read_image_into(w.get(), t.path));
    // A's size; B (20 x 10 green) is not scaled: the rest shows the canvas.
    EXPECT_EQ(MagickGetImageWidth(w.get()), 30u);
    EXPECT_EQ(MagickGetImageHeight(w.get()), 30u);
    // At (5,5), inside the 20 x 10 green, half blue and half green give about (0, 128, 128). At
    // (25,25), outside it, half blue and half white canvas give about (128, 128, 255).
    EXPECT_TRUE(near(pixel_at(w.get(), 5, 5), Rgba{0, 128, 128, 255}, 3));
    EXPECT_TRUE(near(pixel_at(w.get(), 25, 25), Rgba{128, 128, 255, 255}, 3));
}

TEST_F(AddingTest, TransitionsAfterEveryFrameKeepTheUserFramesInOrder) {
    for (const char* n : {"0.png", "1.png", "2.png", "3.png", "4.png"})
        add_image(list, ctx, -1, png(n), 0.2);
    list.select_all();
    // Two transitions after each of five frames, the last included, make 5 + 10 = 15 entries with
    // user frames at every third index.
    ASSERT_TRUE(insert_transitions(list, ctx, 2, "none"));
    ASSERT_EQ(list.size(), 15);
    std::vector<std::string> user;
    int transitions = 0;
    list.for_each([&](int i, const FrameEntry& e) {
        if (i % 3 == 0) {
            EXPECT_FALSE(e.item->is_transition);
            user.push_back(e.item->file_name);
        } else {
            EXPECT_TRUE(e.item->is_transition);
            // Two per frame are expected at 0.09, where one per frame gave 0.1.
            EXPECT_EQ(e.item->delay, static_cast<double>(0.09f));
            ++transitions;
        }
    });
    EXPECT_EQ(user, (std::vector<std::string>{"0.png", "1.png", "2.png", "3.png", "4.png"}));
    EXPECT_EQ(transitions, 10);
    // Each transition frame is its own file in the work folder.
    EXPECT_EQ(work_files(), 10);
}

TEST_F(AddingTest, LastFrameFadesIntoTheFirstAndAlphaIsMultiplied) {
    add_image(list, ctx, -1, png("green.png", "#00ff0000", 10, 10), 0.2);  // fully transparent
    add_image(list, ctx, -1, png("half.png", "#ff000080", 10, 10), 0.2);   // half-transparent red
    list.set_selected(1, true);
    // The selected half.png is the last frame, so its transition blends into the first.
    ASSERT_TRUE(insert_transitions(list, ctx, 1, "none"));
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    ASSERT_TRUE(lumivex::image::read_image_into(w.get(), list.item(2)->path));
    // 0.5 of A's own alpha (0.5) over a transparent B on a "none" canvas.
    Rgba p = pixel_at(w.get(), 3, 3);
    // Half of 0.5 alpha is 0.25, and 0.25 × 255 ≈ 64; red stays 255.
    EXPECT_NEAR(p.a, 64, 3);
    EXPECT_NEAR(p.r, 255, 3);
}

TEST_F(AddingTest, TransitionLimitMessage) {
    // 1885 plain frames plus five selected pictures make 1890. Three transitions each add 15 for
    // 1905, which is refused; two each add 10 for exactly 1900, which is accepted.
    fill_plain(1885);
    for (int i = 0; i < 5; ++i) {
        add_image(list, ctx, -1, png(std::to_string(i) + ".png"), 0.2);
        list.set_selected(list.size() - 1, true);
    }
    EXPECT_FALSE(insert_transitions(list, ctx, 3, "#ffffff"));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text,
              "已添加图片(1890) + 将要添加的过渡动画图片(15) = 1905 张\n\n不能超过 1900 张图片！");
    EXPECT_EQ(list.size(), 1890);
    ASSERT_TRUE(insert_transitions(list, ctx, 2, "#ffffff"));
    EXPECT_EQ(list.size(), 1900);
}

TEST_F(AddingTest, FailedTransitionLeavesTheListAsItWas) {
    for (const char* n : {"0.png", "1.png", "2.png"}) add_image(list, ctx, -1, png(n), 0.2);
    list.select_all();
    // The walk goes backwards: frame 2's transitions are written before frame
    // 1, which is gone, is read.
    ASSERT_EQ(std::remove((dir / "1.png").c_str()), 0);
    EXPECT_FALSE(insert_transitions(list, ctx, 3, "#ffffff"));
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_EQ(prompter.shown[0].text, "读取图片：" + dir / "1.png" + " 出错");
    EXPECT_EQ(prompter.shown[0].caption, "错误");
    EXPECT_EQ(names(), (std::vector<std::string>{"0.png", "1.png", "2.png"}));
    EXPECT_EQ(work_files(), 0);  // frame 2's transitions were removed again

    // An unwritable work folder: the same, with the write message.
    write_solid(dir / "1.png", 20, 10, "#ff0000");
    lumivex::platform::set_work_folder(dir / "no/such/folder");
    EXPECT_FALSE(insert_transitions(list, ctx, 1, "#ffffff"));
    EXPECT_EQ(prompter.shown.back().text, "创建过渡动画帧图片时发生错误");
    // Still three frames, with no partial transitions.
    EXPECT_EQ(list.size(), 3);
}

TEST_F(AddingTest, PictureDeclaringHugeSizeIsRefusedFromItsHeader) {
    // 97 bytes that declare 30000 x 30000 pixels.
    const std::string bomb =
        std::string(LUMIVEX_SOURCE_DIR) + "/tests/fixtures/bomb_30000x30000.png";
    const auto start = std::chrono::steady_clock::now();
    // Zero frames for the bomb, and a later good picture is still added.
    EXPECT_EQ(add_image(list, ctx, -1, bomb, 0.2), 0);
    EXPECT_EQ(add_image(list, ctx, -1, png("fine.png"), 0.2), 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Decoding it would take most of a minute: refused without decoding.
    EXPECT_LT(seconds, 5.0);
    // One entry names the declared size and the supported limits.
    EXPECT_EQ(log.entries(), 1);
    EXPECT_EQ(log.text(),
              "图片尺寸过大(30000 x 30000), 最大支持边长 16384 像素、总计 10000 "
              "万像素的图片:\r\n" +
                  bomb + "\r\n\r\n");
    // The image layer refuses it too, for every other way a picture is read.
    lumivex::platform::WandPtr w = lumivex::platform::new_wand();
    EXPECT_FALSE(lumivex::image::read_image_into(w.get(), bomb));
}
