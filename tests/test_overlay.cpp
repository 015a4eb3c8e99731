/*
 * Checks the text and icon overlays: where a text box or icon lands in a frame, how big a text box
 * is from font metrics, which installed fonts the font table offers, how Chinese text renders,
 * what an icon choice must pass, and how the margin boxes are checked, shown and stored. Tests on
 * OverlayTest get ImageMagick started once per suite and a fresh temporary directory. They also
 * get a RecordingPrompter that collects each message the code would show, so they can assert on
 * its text and count.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "image/overlay.hpp"
#include "platform/registry.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::image;
using lumivex::test::pixel_at;
using lumivex::test::RecordingPrompter;
using lumivex::test::TempDir;
using lumivex::test::write_solid;

namespace {

class OverlayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { lumivex::test::start_magick(); }
    TempDir dir;
    RecordingPrompter prompter;
    // Declared after prompter, so it is built from a live recorder and, as members are destroyed
    // in reverse order, torn down before it.
    lumivex::test::PrompterGuard guard{prompter};
};

// Opaque pixels of the text box and a fingerprint of where they are.
struct Ink {
    int count = 0;
    // Holds y * w + x of each counted pixel, e.g. 23 for (3, 2) in a 10-wide image, so two renders
    // can be compared by where they ink and not only how much.
    std::set<long> where;
};
// A pixel counts when its alpha is above 200 and near() accepts it against the colour within 40;
// the target borrows the pixel's own alpha, so only red, green and blue decide.
Ink ink_of(MagickWand* wand, const lumivex::test::Rgba& colour) {
    Ink ink;
    const auto w = static_cast<long>(MagickGetImageWidth(wand));
    const auto h = static_cast<long>(MagickGetImageHeight(wand));
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            lumivex::test::Rgba p = pixel_at(wand, x, y);
            if (p.a > 200 && near(p, lumivex::test::Rgba{colour.r, colour.g, colour.b, p.a}, 40)) {
                ++ink.count;
                ink.where.insert(y * w + x);
            }
        }
    return ink;
}

}  // namespace

// With the default margins on 400 x 400, position 3 puts the box at 400 - 100 - 24 = 276, 400 - 30
// - 24 = 346, and position 5 at (400 - 100) / 2 = 150, (400 - 30) / 2 = 185. Doubling the height
// doubles the top margin to 48, but doubling the width leaves x at 24. A 50-wide frame cuts the
// side margin to 3, and a box wider than the frame gets x = -53, not clamped to the frame.
TEST(TextPlacement, MarginsScaleWithTheFrame) {
    TextMargins m;
    struct Case {
        int w, h, position;
        double x, y;
    };
    // Box 100 x 30.
    for (const Case& c :
         {Case{400, 400, 0, 24, 24}, Case{800, 400, 0, 24, 24}, Case{400, 800, 0, 24, 48},
          Case{400, 400, 4, 150, 400 - 30 - 60}, Case{400, 400, 1, 24, 400 - 30 - 24},
          Case{400, 400, 3, 276, 346}, Case{400, 400, 5, 150, 185}, Case{400, 400, 9, 150, 310},
          Case{50, 400, 2, 50 - 100 - 24 * 0.125, 24}}) {
        double x = 0, y = 0;
        text_position(c.w, c.h, 100, 30, c.position, m, &x, &y);
        EXPECT_DOUBLE_EQ(x, c.x) << c.w << "x" << c.h << " pos " << c.position;
        EXPECT_DOUBLE_EQ(y, c.y) << c.w << "x" << c.h << " pos " << c.position;
    }
}

TEST(TextPlacement, BoxSizeFromMetrics) {
    // floor(advance) + 1 and ceil(ascender - descender) + 2, then + 1 or + 3.
    TextBox plain = text_box_size(16.0, -4.0, 57.4, false);
    // 57.4 floors to 57, + 1 is 58, + 1 is 59; for the height, 16 - (-4) = 20, + 2 is 22, + 1 is
    // 23.
    EXPECT_EQ(plain.width, 58u + 1u);
    EXPECT_EQ(plain.height, 22u + 1u);
    TextBox outlined = text_box_size(16.0, -4.0, 57.4, true);
    EXPECT_EQ(outlined.width, plain.width + 2);
    EXPECT_EQ(outlined.height, plain.height + 2);
    EXPECT_EQ(text_box_size(15.5, -4.0, 57.0, false).height, 22u + 1u);  // ceil(19.5) + 2 + 1
}

// Depends on the machine: the test stops when no font was found. An unknown name resolves to the
// very pointer path_of gives for 黑体, the first name, so both hand back entries of the same table.
TEST_F(OverlayTest, FontTableFindsChineseFontsOnThisMachine) {
    FontTable fonts = FontTable::build();
    ASSERT_FALSE(fonts.empty()) << "no Chinese font installed";
    ASSERT_NE(fonts.path_of("黑体"), nullptr);
    ASSERT_NE(fonts.path_of("楷体"), nullptr);
    EXPECT_EQ(fonts.names().front(), "黑体");
    EXPECT_EQ(fonts.resolve("no such font"), fonts.path_of("黑体"));
}

// Each file holds one byte only so that it exists; gone.ttf is never written and adds no name. The
// expected names come out in an order unlike the input order.
TEST_F(OverlayTest, FontTablePrefersWindowsFilesAndKeepsOrder) {
    lumivex::test::write_file(dir / "msyh.ttc", "x");
    lumivex::test::write_file(dir / "zenhei.ttc", "x");
    lumivex::test::write_file(dir / "SimKai.ttf", "x");
    std::vector<InstalledFont> fonts = {
        {dir / "zenhei.ttc", {"WenQuanYi Zen Hei"}},
        {dir / "msyh.ttc", {"Microsoft YaHei"}},
        {dir / "SimKai.ttf", {"KaiTi"}},
        {dir / "gone.ttf", {"AR PL UMing CN"}},  // listed but not there
    };
    FontTable t = FontTable::build_from(fonts);
    EXPECT_EQ(t.names(), (std::vector<std::string>{"黑体", "楷体", "微软雅黑"}));
    EXPECT_EQ(*t.path_of("微软雅黑"), dir / "msyh.ttc");
    EXPECT_EQ(*t.path_of("楷体"), dir / "SimKai.ttf");
    EXPECT_EQ(*t.path_of("黑体"), dir / "zenhei.ttc");
    EXPECT_EQ(t.path_of("宋体"), nullptr);

    // With no fonts, resolve has nothing to fall back on and returns null.
    FontTable empty = FontTable::build_from({});
    EXPECT_EQ(empty.resolve("黑体"), nullptr);
}

TEST_F(OverlayTest, ChineseTextRendersWithTheInstalledFonts) {
    FontTable fonts = FontTable::build();
    const std::string* font = fonts.resolve("黑体");
    ASSERT_NE(font, nullptr);
    TextMargins m;
    // Position 0 lands at 24, 24 as in the placement cases, and the wand holds two images.
    TextImage a = render_text(400, 400, "动", "#000000", "#ff8000", *font, 20, 0, false, m);
    EXPECT_DOUBLE_EQ(a.x, 24);
    EXPECT_DOUBLE_EQ(a.y, 24);
    ASSERT_EQ(MagickGetNumberImages(a.wand.get()), 2u);
    EXPECT_EQ(MagickGetImageWidth(a.wand.get()), a.box_width);
    // The box is transparent where there is no ink, and holds the fill colour.
    EXPECT_EQ(pixel_at(a.wand.get(), 0, 0).a, 0);
    Ink ink_a = ink_of(a.wand.get(), {255, 128, 0, 255});
    EXPECT_GT(ink_a.count, 20);
    // Another character draws other pixels: real glyphs, not a missing-glyph box.
    TextImage b = render_text(400, 400, "图", "#000000", "#ff8000", *font, 20, 0, false, m);
    Ink ink_b = ink_of(b.wand.get(), {255, 128, 0, 255});
    EXPECT_GT(ink_b.count, 20);
    EXPECT_NE(ink_a.where, ink_b.where);

    // The outline grows the box by 3 instead of 1 and draws a black halo round white text.
    TextImage plain = render_text(400, 400, "动态图", "#ffffff", "#ffffff", *font, 20, 4, false, m);
    TextImage halo = render_text(400, 400, "动态图", "#ffffff", "#ffffff", *font, 20, 4, true, m);
    EXPECT_EQ(halo.box_width, plain.box_width + 2);
    EXPECT_EQ(halo.box_height, plain.box_height + 2);
    // Position 4 keeps 60 of 400 below the box, the 15.00 shown in the centre-bottom margin box.
    EXPECT_DOUBLE_EQ(plain.y, 400.0 - static_cast<double>(plain.box_height) - 60);
    // Both colours are white, so black pixels can come only from the halo.
    EXPECT_GT(ink_of(halo.wand.get(), {0, 0, 0, 255}).count, 10);
    EXPECT_EQ(ink_of(plain.wand.get(), {0, 0, 0, 255}).count, 0);
}

// Icons sit flush, without margins: a 100 x 50 icon in 400 x 400 goes to 400 - 50 = 350 at the
// bottom, 300 at the right, and 150, 175 in the centre; position 7 expects the top-right corner.
TEST(IconPlacement, FlushWithTheEdges) {
    struct Case {
        int position;
        long x, y;
    };
    for (const Case& c : {Case{0, 0, 0}, Case{1, 0, 350}, Case{2, 300, 0}, Case{3, 300, 350},
                          Case{4, 150, 350}, Case{5, 150, 175}, Case{7, 300, 0}}) {
        long x = -1, y = -1;
        icon_position(400, 400, 100, 50, c.position, &x, &y);
        EXPECT_EQ(x, c.x) << c.position;
        EXPECT_EQ(y, c.y) << c.position;
    }
}

// With the icon off, or on with an empty path, prepare_icon returns true, shows nothing and leaves
// no wand; each refusal after that returns false with exactly one prompt.
TEST_F(OverlayTest, IconChecksBeforeOutput) {
    write_solid(dir / "big.png", 401, 10, "#ff0000");
    write_solid(dir / "full.png", 400, 400, "#00ff00");
    write_solid(dir / "icon.bmp", 10, 10, "#00ff00");
    IconOverlay overlay;

    EXPECT_TRUE(prepare_icon(false, dir / "big.png", 0, 400, 400, &overlay));
    EXPECT_TRUE(prepare_icon(true, "", 0, 400, 400, &overlay));
    EXPECT_FALSE(overlay.wand);
    EXPECT_TRUE(prompter.shown.empty());

    EXPECT_FALSE(prepare_icon(true, dir / "big.png", 0, 400, 400, &overlay));
    EXPECT_FALSE(prepare_icon(true, dir / "missing.png", 0, 400, 400, &overlay));
    EXPECT_FALSE(prepare_icon(true, dir / "icon.bmp", 0, 400, 400, &overlay));
    ASSERT_EQ(prompter.shown.size(), 3u);
    EXPECT_EQ(prompter.shown[0].text,
              "选择的图标尺寸过大(401 x 10)，请选择一个不大于 400 x 400 的图标。");
    EXPECT_EQ(prompter.shown[1].text, "选择的图标文件不存在，请重新选择");
    EXPECT_EQ(prompter.shown[2].text, "选中的文件格式不受支持，请选择 PNG 或 JPG 格式的图片。");
    EXPECT_EQ(prompter.shown[2].caption, "错误");

    // An icon the size of the frame at position 3 lands at 400 - 400 = 0 on both axes.
    ASSERT_TRUE(prepare_icon(true, dir / "full.png", 3, 400, 400, &overlay));
    ASSERT_TRUE(overlay.wand);
    EXPECT_EQ(overlay.x, 0);
    EXPECT_EQ(overlay.y, 0);
}

TEST_F(OverlayTest, IconChoiceRefusesCmykJpegs) {
    write_solid(dir / "icon.png", 10, 10, "#ff0000");
    // check_icon_choice hands back an accepted path unchanged and an empty string for a refused
    // one, which prompts once.
    EXPECT_EQ(check_icon_choice(dir / "icon.png"), dir / "icon.png");
    WandPtr cmyk = new_canvas(10, 10, "#ff0000");
    MagickTransformImageColorspace(cmyk.get(), CMYKColorspace);
    ASSERT_TRUE(write_image(cmyk.get(), dir / "cmyk.jpg"));
    EXPECT_EQ(check_icon_choice(dir / "cmyk.jpg"), "");
    ASSERT_EQ(prompter.shown.size(), 1u);
    EXPECT_NE(prompter.shown[0].text.find("[CMYK颜色模式]"), std::string::npos);
}

TEST_F(OverlayTest, MarginsDialogValidation) {
    auto boxes_with = [](size_t box, const std::string& text) {
        MarginBoxes b = margin_box_texts(TextMargins{});
        b[box] = text;
        return b;
    };
    EXPECT_EQ(margin_box_texts(TextMargins{}),
              (MarginBoxes{"15.00", "6.00", "6.00", "6.00", "6.00"}));
    struct Case {
        size_t box;
        std::string text;
        bool ok;
        const char* message_start;
    };
    // Box 0 is the centre-bottom margin and 1 to 4 are left, right, top and bottom. 0.001 to 49.99
    // pass, while 0, 50 and -2 get the range message; " 1. \r\n" is read, ".5" and "1,5" are not
    // numbers, and a blank box has its own message.
    const Case cases[] = {
        {1, "0", false, "输入的【左边距】有误！\n\n请输入一个 0.01"},
        {2, "50", false, "输入的【右边距】有误！\n\n请输入一个 0.01"},
        {0, "49.99", true, ""},
        {3, "0.01", true, ""},
        {4, "0.001", true, ""},
        {1, " 1. \r\n", true, ""},
        {1, ".5", false, "输入的【左边距】有误！\n\n 请输入一个数值"},
        {3, "1,5", false, "输入的【上边距】有误！\n\n请输入一个数值"},
        {0, " \t", false, "请输入【加文字】 位置：【中间下方】的【下边距】"},
        {4, "-2", false, "输入的【下边距】有误！\n\n请输入一个 0.01"},
    };
    for (const Case& c : cases) {
        MarginCheck check = check_margin_boxes(boxes_with(c.box, c.text));
        EXPECT_EQ(check.ok, c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(check.bad_box, static_cast<int>(c.box)) << c.text;
            // rfind(prefix, 0) == 0 tests that the message starts with the prefix.
            EXPECT_EQ(check.message.rfind(c.message_start, 0), 0u) << check.message;
        }
    }
    // Empty boxes are reported before any number is looked at.
    MarginBoxes two_bad = boxes_with(0, "abc");
    two_bad[4] = "";
    EXPECT_EQ(check_margin_boxes(two_bad).bad_box, 0);

    lumivex::platform::RegistryStore store(dir / "cfg");
    lumivex::platform::Settings settings;
    MarginCheck stored = confirm_margins(MarginBoxes{"20", "6", "7.5", "6", "6"}, store, settings);
    ASSERT_TRUE(stored.ok);
    EXPECT_FLOAT_EQ(settings.margins.center_bottom, 0.200001f);
    // Margins are stored in hundredths of the box value, 20 as 2000 and 7.5 as 750, while settings
    // hold 20 as about 0.2.
    EXPECT_EQ(store.read_number("LumivexGIF", "watermark_margin_center_bottom"), 2000);
    EXPECT_EQ(store.read_number("LumivexGIF", "watermark_margin_right"), 750);
    EXPECT_FALSE(confirm_margins(boxes_with(1, "0"), store, settings).ok);
    // Only the failed confirm_margins prompted: check_margin_boxes returns its message without
    // showing it, and the successful confirm showed nothing.
    EXPECT_EQ(prompter.shown.size(), 1u);
}

TEST(MarginBoxes, NumbersDoNotFollowTheLocale) {
    // Each run: the check's verdict and the boxes shown for what it took.
    auto run = [] {
        std::vector<std::string> out;
        const MarginCheck ok = check_margin_boxes({"1.5", "2", "3.25", "49.99", "0.01"});
        out.push_back(ok.ok ? "ok" : ok.message);
        for (const std::string& t : margin_box_texts(ok.margins)) out.push_back(t);
        // A comma is no decimal mark in these boxes, whatever the locale.
        const MarginCheck comma = check_margin_boxes({"1,5", "2", "3", "4", "5"});
        out.push_back(comma.ok ? "ok" : comma.message);
        return out;
    };
    const std::vector<std::string> in_c = run();
    ASSERT_EQ(in_c.size(), 7u);
    EXPECT_EQ(in_c[0], "ok");
    EXPECT_EQ(std::vector<std::string>(in_c.begin() + 1, in_c.begin() + 6),
              (std::vector<std::string>{"1.50", "2.00", "3.25", "49.99", "0.01"}));
    EXPECT_EQ(in_c[6].rfind("输入的【加文字】 位置：【中间下方】的【下边距】有误！", 0), 0u);

    // The comma-decimal locale is in force while comma lives, and the second run must match the
    // first string for string.
    lumivex::test::CommaLocale comma;
    ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
    EXPECT_EQ(run(), in_c);
}
