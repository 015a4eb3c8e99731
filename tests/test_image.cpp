/*
 * Checks the picture helpers against pictures built in memory or written to a temporary folder:
 * fitting a picture onto a canvas, loading a file for composing and the message shown when that
 * fails, thumbnail icons, size and type texts, the type code read from a file's first bytes, and
 * the size read from its header. ImageMagick is started once for the whole suite before any handle
 * is made, and each test gets a TempDir of its own. Colours are compared with near(), so small
 * rounding in scaling or colour conversion does not fail a check.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "support/files.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::image;
using lumivex::platform::new_wand;
using lumivex::test::pixel_at;
using lumivex::test::Rgba;
using lumivex::test::TempDir;
using lumivex::test::write_solid;

namespace {

class ImageTest : public ::testing::Test {
  protected:
    // Runs once before the first test of the suite, so every test can make ImageMagick handles.
    static void SetUpTestSuite() { lumivex::test::start_magick(); }
    TempDir dir;
};

constexpr Rgba kRed{255, 0, 0, 255};
constexpr Rgba kWhite{255, 255, 255, 255};

// An opaque or translucent canvas of the given size in one colour, used as the picture to place.
WandPtr solid(size_t w, size_t h, const char* color) {
    return new_canvas(w, h, color);
}

}  // namespace

TEST_F(ImageTest, FitToCanvasPlacesAndShrinks) {
    struct Case {
        size_t w, h;
        size_t want_w, want_h;  // placed size
        long x, y;              // placed corner
    };
    // A picture scaled down to fit 400 x 400 keeps its ratio and is centred: 1000 x 10 becomes 400
    // x 4 at y = (400 - 4) / 2 = 198. 300 x 200 is not enlarged and sits at (50, 100). 1 x 1000
    // stays 1 px wide at x = 199.
    for (const Case& c : {Case{1000, 10, 400, 4, 0, 198}, Case{10, 1000, 4, 400, 198, 0},
                          Case{300, 200, 300, 200, 50, 100}, Case{1, 1000, 1, 400, 199, 0},
                          Case{800, 800, 400, 400, 0, 0}}) {
        WandPtr out = fit_to_canvas(400, 400, solid(c.w, c.h, "#ff0000"), "#ffffff");
        ASSERT_EQ(MagickGetImageWidth(out.get()), 400u);
        ASSERT_EQ(MagickGetImageHeight(out.get()), 400u);
        // The last placed pixel is corner + size - 1, e.g. 198 + 4 - 1 = 201 for the 400 x 4
        // strip.
        const long x2 = c.x + static_cast<long>(c.want_w) - 1;
        const long y2 = c.y + static_cast<long>(c.want_h) - 1;
        EXPECT_TRUE(near(pixel_at(out.get(), c.x, c.y), kRed)) << c.w << "x" << c.h;
        EXPECT_TRUE(near(pixel_at(out.get(), x2, y2), kRed)) << c.w << "x" << c.h;
        // Just outside the placed picture, the canvas shows.
        const long outside[4][2] = {{c.x, c.y - 1}, {x2, y2 + 1}, {c.x - 1, c.y}, {x2 + 1, y2}};
        for (const auto& p : outside) {
            // Neighbours that fall off the canvas are skipped. For 800 x 800 all four fall off,
            // since the picture fills the canvas.
            if (p[0] < 0 || p[1] < 0 || p[0] > 399 || p[1] > 399) continue;
            EXPECT_TRUE(near(pixel_at(out.get(), p[0], p[1]), kWhite)) << c.w << "x" << c.h;
        }
    }
}

TEST_F(ImageTest, FitToCanvasReturnsTheSameHandleOnlyWhenNothingChanges) {
    WandPtr same = solid(400, 400, "#00ff00");
    MagickWand* raw = same.get();
    // A 400 x 400 opaque picture needs no work, so the handle passed in comes back.
    EXPECT_EQ(fit_to_canvas(400, 400, std::move(same), "#ffffff").get(), raw);

    // With alpha: composed onto the canvas colour, unless the canvas is "none".
    WandPtr translucent = solid(400, 400, "#ff000080");
    MagickSetImageAlphaChannel(translucent.get(), ActivateAlphaChannel);
    raw = translucent.get();
    WandPtr composed = fit_to_canvas(400, 400, std::move(translucent), "#ffffff");
    EXPECT_NE(composed.get(), raw);
    Rgba p = pixel_at(composed.get(), 10, 10);
    EXPECT_EQ(p.a, 255);
    // Red at alpha 0x80, about half, over white leaves green at about 255 / 2 = 127.
    EXPECT_NEAR(p.g, 127, 2);

    WandPtr clear = solid(400, 400, "#ff000080");
    MagickSetImageAlphaChannel(clear.get(), ActivateAlphaChannel);
    raw = clear.get();
    // With the canvas "NONE", written in capitals here, the translucent picture is returned as it
    // was given.
    EXPECT_EQ(fit_to_canvas(400, 400, std::move(clear), "NONE").get(), raw);
}

TEST_F(ImageTest, LoadForComposeNormalises) {
    // A 32-bit BMP with transparency is composed opaque.
    WandPtr bmp = solid(4, 4, "#ff000000");
    MagickSetImageAlphaChannel(bmp.get(), ActivateAlphaChannel);
    ASSERT_TRUE(write_image(bmp.get(), dir / "a.bmp"));
    WandPtr loaded = load_for_compose(dir / "a.bmp");
    ASSERT_TRUE(loaded);
    // The transparent 32-bit BMP comes back with its alpha channel off.
    EXPECT_EQ(MagickGetImageAlphaChannel(loaded.get()), MagickFalse);

    // CMYK JPEGs come back as sRGB JPEGs of quality >= 95; 98 stays 98.
    for (size_t quality : {80u, 98u}) {
        WandPtr cmyk = solid(16, 16, "#3366cc");
        MagickTransformImageColorspace(cmyk.get(), CMYKColorspace);
        MagickSetImageCompressionQuality(cmyk.get(), quality);
        const std::string path = dir / ("cmyk" + std::to_string(quality) + ".jpg");
        ASSERT_TRUE(write_image(cmyk.get(), path));
        EXPECT_TRUE(is_cmyk_file(path));
        WandPtr w = load_for_compose(path);
        ASSERT_TRUE(w);
        EXPECT_EQ(MagickGetImageColorspace(w.get()), sRGBColorspace);
        // The quality is raised to at least 95: 80 becomes 95 and 98 stays 98.
        EXPECT_EQ(MagickGetImageCompressionQuality(w.get()), quality < 95 ? 95u : quality);
    }
    write_solid(dir / "rgb.jpg", 4, 4, "#3366cc");
    EXPECT_FALSE(is_cmyk_file(dir / "rgb.jpg"));
    // A missing file is reported as not CMYK, not as an error.
    EXPECT_FALSE(is_cmyk_file(dir / "missing.jpg"));
}

TEST_F(ImageTest, LoadForComposeTellsWhatIsWrongWithWhichFileInPlainWords) {
    lumivex::test::RecordingPrompter prompter;
    lumivex::test::PrompterGuard guard(prompter);
    std::vector<std::string> details;
    std::mutex details_mutex;
    // Collects the detail texts passed to the sink. The mutex serialises pushes from whatever
    // thread calls the sink.
    lumivex::support::set_detail_sink([&](const std::string& d) {
        std::lock_guard<std::mutex> lock(details_mutex);
        details.push_back(d);
    });
    lumivex::test::write_file(dir / "bad.png", "\x89PNG not really");
    write_solid(dir / "locked.png", 4, 4, "#ff0000");
    ::chmod((dir / "locked.png").c_str(), 0);
    lumivex::test::make_dirs(dir / "folder.png");
    // Opening a FIFO for reading blocks until a writer appears, so this case finishes only if the
    // loader refuses the pipe without reading it.
    ASSERT_EQ(::mkfifo((dir / "pipe.png").c_str(), 0600), 0);
    struct Case {
        std::string file;
        const char* reason;
        bool library_words;  // ImageMagick had something to say, kept for the log
    };
    std::vector<Case> cases = {{"bad.png", "文件已损坏，或不是支持的图片格式", true},
                               {"missing.png", "文件不存在，可能已被删除或移动", false},
                               {"folder.png", "这是一个文件夹，不是文件", false},
                               {"pipe.png", "这不是普通文件", false}};
    // root reads every file whatever its mode.
    if (::geteuid() != 0) cases.push_back({"locked.png", "没有读取权限", false});
    for (const Case& c : cases) {
        prompter.shown.clear();
        details.clear();
        // A failed load returns an empty handle and shows exactly one box.
        EXPECT_FALSE(load_for_compose(dir / c.file)) << c.file;
        ASSERT_EQ(prompter.shown.size(), 1u);
        const std::string& text = prompter.shown[0].text;
        EXPECT_EQ(prompter.shown[0].caption, "错误");
        // rfind(x, 0) == 0 is a starts-with test: the box must begin with the heading, the full
        // path, a blank line and the reason.
        EXPECT_EQ(text.rfind("无法读取图片：\n" + dir / c.file + "\n\n" + c.reason, 0), 0u) << text;
        // No library names and no English in the box.
        EXPECT_EQ(text.find("Magick"), std::string::npos) << text;
        EXPECT_EQ(text.find("@ error"), std::string::npos) << text;
        if (c.library_words) {
            // Only the corrupt PNG reaches ImageMagick. Its library text goes to the detail sink,
            // not into the box.
            ASSERT_EQ(details.size(), 1u) << c.file;
            EXPECT_NE(details[0].find("MagickReadImage()"), std::string::npos) << details[0];
        }
    }
    lumivex::support::set_detail_sink(nullptr);
}

TEST_F(ImageTest, ThumbnailsOfStillAndAnimatedPictures) {
    write_solid(dir / "wide.png", 200, 100, "#ff0000");
    Thumbnail t = make_thumbnail_icon(dir / "wide.png", THUMB_ICON_SIZE, THUMB_ICON_SIZE);
    // Code 1 is a still picture, -1 is a multi-frame GIF, and 0 is a failure with a message.
    ASSERT_EQ(t.code, 1);
    WandPtr w = new_wand();
    ASSERT_EQ(MagickReadImageBlob(w.get(), t.png.data(), t.png.size()), MagickTrue);
    // The 82 x 82 icon is an 80 x 80 white canvas inside a 1 px grey border.
    EXPECT_EQ(MagickGetImageWidth(w.get()), 82u);
    EXPECT_EQ(MagickGetImageHeight(w.get()), 82u);
    EXPECT_TRUE(near(pixel_at(w.get(), 0, 0), Rgba{0xd4, 0xd0, 0xc8, 255}));  // grey frame
    // 200 x 100 becomes 80 x 40, centred on the white 80 x 80 canvas.
    EXPECT_TRUE(near(pixel_at(w.get(), 41, 41), kRed));
    EXPECT_TRUE(near(pixel_at(w.get(), 41, 20), kWhite));
    // 200 x 100 scaled to 80 x 40 is offset (80 - 40) / 2 = 20, plus the 1 px border, so red
    // starts at row 21 and row 20 is white.
    EXPECT_TRUE(near(pixel_at(w.get(), 41, 21), kRed));

    lumivex::test::write_animated_gif(dir / "anim.gif", 3);
    EXPECT_EQ(make_thumbnail_icon(dir / "anim.gif", 82, 82).code, -1);
    lumivex::test::write_animated_gif(dir / "one.gif", 1);
    EXPECT_EQ(make_thumbnail_icon(dir / "one.gif", 82, 82).code, 1);

    // A picture that cannot be read is reported, never the end of the program.
    Thumbnail bad = make_thumbnail_icon(dir / "missing.png", 82, 82);
    EXPECT_EQ(bad.code, 0);
    EXPECT_EQ(bad.message.rfind("image unknown 1169 ", 0), 0u);
}

TEST_F(ImageTest, Descriptions) {
    struct Case {
        long long size;
        const char* tail;
    };
    auto check = [] {
        // Sizes below 1024 stay in bytes, and larger sizes get one decimal. 1048575 bytes is
        // 1023.999 KB, printed rounded as 1024.0 KB, and 1048576 bytes is 1.0 MB.
        for (const Case& c : {Case{1023, "1023 字节"}, Case{1024, "1.0 KB"},
                              Case{1048575, "1024.0 KB"}, Case{1048576, "1.0 MB"}}) {
            EXPECT_EQ(describe_size_text(4, 3, "PNG", c.size, false),
                      std::string("尺寸: 4 x 3, 类型: PNG 图片, 大小: ") + c.tail);
        }
        // 1572864 bytes is 1.5 x 1048576, so 1.5 MB.
        EXPECT_EQ(describe_size_text(4, 3, "GIF", 1572864, true),
                  "尺寸: 4 x 3, 类型: GIF 图片, 大小: 1.5 MB");
    };
    check();
    {
        // The same texts under a locale with a decimal comma.
        lumivex::test::CommaLocale comma;
        ASSERT_TRUE(comma.ok()) << lumivex::test::kCommaLocale << " is missing";
        // Under the comma locale the texts must still use a decimal point.
        check();
    }
    write_solid(dir / "a.png", 4, 3, "#ff0000");
    std::string text;
    EXPECT_TRUE(describe_image(dir / "a.png", &text));
    EXPECT_EQ(text.rfind("尺寸: 4 x 3, 类型: PNG 图片, 大小: ", 0), 0u) << text;
    EXPECT_FALSE(describe_image(dir / "missing.png", &text));
    // A file that cannot be described gets this notice in place of a size text.
    EXPECT_EQ(text, "注意: 这不是一个有效的图片");
}

namespace {

// A GIF built byte by byte: GIF89a or 87a, a 2-entry global colour table, then
// the given blocks and the trailer.
std::string gif(const std::string& version, const std::string& blocks, bool trailer = true) {
    std::string g = "GIF" + version;
    g += std::string("\x02\x00\x02\x00\x80\x00\x00", 7);  // 2 x 2, GCT of 2 entries
    g += std::string("\x00\x00\x00\xff\xff\xff", 6);
    g += blocks;
    // The trailer can be left off, so that a GIF without one can be probed.
    if (trailer) g += ";";
    return g;
}
const std::string kGce("!\xf9\x04\x00\x0a\x00\x00\x00", 8);
const std::string kImage(",\x00\x00\x00\x00\x02\x00\x02\x00\x00\x02\x02\x44\x01\x00", 15);
const std::string kComment(
    "!\xfe\x03"
    "abc\x00",
    7);
const std::string kApp("!\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);

int probe_bytes(const std::string& b) {
    // Wraps the string's bytes as a span for the in-memory probe.
    return probe_image_bytes(lumivex::test::byte_span(b));
}

}  // namespace

TEST_F(ImageTest, ProbeCodes) {
    struct Case {
        const char* what;
        std::string bytes;
        int code;
    };
    const Case cases[] = {
        {"GIF89a one image + GCE", gif("89a", kGce + kImage), 115},
        {"GIF89a with comment and app blocks", gif("89a", kApp + kComment + kGce + kImage), 115},
        {"GIF89a two images", gif("89a", kGce + kImage + kGce + kImage), -1},
        {"GIF87a many images", gif("87a", kImage + kImage + kImage), 115},
        {"GIF89a without trailer", gif("89a", kImage, false), -2},
        {"GIF89a junk block", gif("89a", "X" + kImage), -2},
        {"unknown", "hello world, not a picture", -2},
        {"one byte", "B", -2},
        {"JPEG", std::string("\xff\xd8\xff\xe0", 4), 113},
        {"PNG", std::string("\x89PNG\r\n\x1a\n", 8), 114},
        {"BMP", "BM", 116},
    };
    // Every case is probed from memory and then from a file with the same bytes, so the two entry
    // points must agree.
    for (const Case& c : cases) {
        EXPECT_EQ(probe_bytes(c.bytes), c.code) << c.what;
        lumivex::test::write_file(dir / "f", c.bytes);
        EXPECT_EQ(probe_image_file(dir / "f"), c.code) << c.what << " (file)";
    }
    // A missing path and a folder both give 0, unlike the -2 given for bytes that are readable but
    // unknown.
    EXPECT_EQ(probe_image_file(dir / "missing"), 0);
    EXPECT_EQ(probe_image_file(dir.path()), 0);

    // What ImageMagick writes agrees with the walk.
    lumivex::test::write_animated_gif(dir / "anim.gif", 3);
    lumivex::test::write_animated_gif(dir / "one.gif", 1);
    // GIFs written by ImageMagick give the same codes as the hand-built ones: -1 for three frames
    // and 115 for one.
    EXPECT_EQ(probe_image_file(dir / "anim.gif"), -1);
    EXPECT_EQ(probe_image_file(dir / "one.gif"), 115);
}

TEST_F(ImageTest, HeaderSizes) {
    // Each file has its own size, so a width or height read from the wrong field shows up.
    write_solid(dir / "a.png", 300, 200, "#ff0000");
    write_solid(dir / "a.gif", 301, 201, "#ff0000");
    write_solid(dir / "a.bmp", 302, 202, "#ff0000");
    write_solid(dir / "base.jpg", 303, 203, "#ff0000");
    {
        WandPtr w = solid(304, 204, "#ff0000");
        MagickSetInterlaceScheme(w.get(), PlaneInterlace);  // progressive: SOF2
        ASSERT_TRUE(write_image(w.get(), dir / "prog.jpg"));
    }
    const std::string prog = lumivex::test::read_file(dir / "prog.jpg");
    // The progressive file must hold an SOF2 marker and no SOF0, so the header reader is tested on
    // the progressive marker alone.
    ASSERT_NE(prog.find("\xff\xc2"), std::string::npos);
    ASSERT_EQ(prog.find("\xff\xc0"), std::string::npos);

    struct Case {
        std::string file;
        const char* type;
        int w, h;
    };
    for (const Case& c : {Case{"a.png", "PNG", 300, 200}, Case{"a.gif", "GIF", 301, 201},
                          Case{"a.bmp", "BMP", 302, 202}, Case{"base.jpg", "JPEG", 303, 203},
                          Case{"prog.jpg", "JPEG", 304, 204}}) {
        ImageHeader h;
        ASSERT_TRUE(read_image_header(dir / c.file, &h)) << c.file;
        EXPECT_EQ(h.type, c.type);
        EXPECT_EQ(h.width, c.w) << c.file;
        EXPECT_EQ(h.height, c.h) << c.file;
        // The header reader also reports the file's size on disk.
        EXPECT_EQ(h.file_size, lumivex::support::file_size(dir / c.file)) << c.file;
    }

    // The old 12-byte BMP header: 16-bit width and height at 18 and 20.
    std::string old_bmp(
        "BM\x46\x00\x00\x00\x00\x00\x00\x00\x1a\x00\x00\x00\x0c\x00\x00\x00"
        "\x2c\x01\xc8\x00\x01\x00\x18\x00",
        26);
    old_bmp += std::string(44, '\0');
    ImageHeader h;
    ASSERT_TRUE(read_image_header_bytes(lumivex::test::byte_span(old_bmp), &h));
    EXPECT_EQ(h.width, 300);
    EXPECT_EQ(h.height, 200);
    EXPECT_EQ(h.file_size, 0x46);
    // A BMP whose size field is 0 has no header information.
    old_bmp[2] = 0;
    EXPECT_FALSE(read_image_header_bytes(lumivex::test::byte_span(old_bmp), &h));

    // A JPEG whose segments break off before any SOF.
    std::string broken("\xff\xd8\xff\xe0\x00\x10JFIF", 10);
    // The segments end before any frame header, so no size can be read.
    EXPECT_FALSE(read_image_header_bytes(lumivex::test::byte_span(broken), &h));
    EXPECT_FALSE(read_image_header(dir / "missing.png", &h));

    std::string text;
    EXPECT_TRUE(describe_image_header(dir / "a.png", &text));
    EXPECT_EQ(text.rfind("尺寸: 300 x 200, 类型: PNG 图片, 大小: ", 0), 0u);
}
