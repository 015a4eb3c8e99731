/*
 * Compares the program's own GIF coalescing with ImageMagick's. Each test builds animations with
 * the convert tool or ffmpeg, coalesces them both ways and reports the first differing size, delay
 * or pixel. The program's own path splits the file into pieces with split_gif, decodes each piece
 * on its own through gif_piece_file and decode_gif_layer, and lays each layer on one GifCoalescer
 * screen in file order, copying the screen after every add. The cases cover disposal methods,
 * offsets, transparency, pictures reaching past the screen, missing control extensions and damaged
 * files, where the split must keep the complete pictures before the damage.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/gif_frames.hpp"
#include "image/gif_split.hpp"
#include "platform/magick_setup.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using lumivex::image::decode_gif_layer;
using lumivex::image::gif_piece_file;
using lumivex::image::GifCoalescer;
using lumivex::image::GifLayer;
using lumivex::image::GifSplit;
using lumivex::image::split_gif;
using lumivex::test::run_process;
using lumivex::test::TempDir;

namespace {

class GifFrames : public ::testing::Test {
  protected:
    // ImageMagick is started once for the whole suite.
    static void SetUpTestSuite() { lumivex::test::start_magick(); }
    void run(std::vector<std::string> args) {
        // Every command must exit with 0, and its last argument, the output, is named on failure.
        ASSERT_EQ(run_process(args).exit_code, 0) << args.back();
    }
    // Each test gets a fresh temporary folder.
    TempDir dir;
};

struct Picture {
    int width = 0, height = 0;
    // ticks is the picture's delay as stored in the file.
    size_t ticks = 0;
    // Four bytes per pixel, row after row.
    std::vector<unsigned char> rgba;
};

// What ImageMagick's coalescing of the whole file gives.
std::vector<Picture> coalesced_by_imagemagick(const std::string& path) {
    std::vector<Picture> out;
    lumivex::platform::WandPtr file = lumivex::platform::new_wand();
    if (MagickReadImage(file.get(), path.c_str()) != MagickTrue) return out;
    // MagickCoalesceImages returns a new wand, held by WandPtr, with every frame drawn at full
    // size.
    lumivex::platform::WandPtr all(MagickCoalesceImages(file.get()));
    // Resetting the iterator before calling MagickNextImage visits every frame from the first.
    MagickResetIterator(all.get());
    while (MagickNextImage(all.get()) == MagickTrue) {
        Picture p;
        p.width = static_cast<int>(MagickGetImageWidth(all.get()));
        p.height = static_cast<int>(MagickGetImageHeight(all.get()));
        p.ticks = MagickGetImageDelay(all.get());
        // width × height × 4 bytes, one per channel, so the export fills the vector exactly.
        p.rgba.resize(static_cast<size_t>(p.width * p.height * 4));
        MagickExportImagePixels(all.get(), 0, 0, static_cast<size_t>(p.width),
                                static_cast<size_t>(p.height), "RGBA", CharPixel, p.rgba.data());
        // Alpha counts only in a picture that has it (as its PNG file shows).
        if (MagickGetImageAlphaChannel(all.get()) != MagickTrue)
            for (size_t i = 3; i < p.rgba.size(); i += 4) p.rgba[i] = 255;
        out.push_back(std::move(p));
    }
    return out;
}

// What ours gives, a picture at a time.
std::vector<Picture> coalesced_by_us(const std::string& path) {
    std::vector<Picture> out;
    const std::string bytes = lumivex::test::read_file(path);
    GifSplit split;
    // A file that does not split gives no pictures, which the callers' size checks then catch.
    if (!split_gif(bytes, &split)) return out;
    GifCoalescer screen;
    for (size_t k = 0; k < split.pieces.size(); ++k) {
        GifLayer layer;
        std::string why;
        // Decoding stops at the first piece that fails, which is recorded as a test failure with
        // its reason.
        if (!decode_gif_layer(gif_piece_file(split, k), &layer, &why)) {
            ADD_FAILURE() << "picture " << k << ": " << why;
            break;
        }
        // add draws this layer over whatever the earlier layers left, so layers must be added in
        // file order.
        screen.add(layer);
        // The size comes from the screen and the delay from the layer itself.
        Picture p{screen.width(), screen.height(), layer.ticks, {}};
        screen.copy_screen(&p.rgba);
        out.push_back(std::move(p));
    }
    return out;
}

// Same pictures: every pixel's alpha, and the colour wherever it shows.
std::string difference(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    if (a.ticks != b.ticks)
        return "delay " + std::to_string(a.ticks) + " against " + std::to_string(b.ticks);
    for (size_t i = 0; i + 3 < a.rgba.size(); i += 4) {
        const bool same_alpha = a.rgba[i + 3] == b.rgba[i + 3];
        // Colour counts only where alpha is nonzero, since fully transparent pixels may hold any
        // colour.
        const bool same_colour =
            a.rgba[i + 3] == 0 || (a.rgba[i] == b.rgba[i] && a.rgba[i + 1] == b.rgba[i + 1] &&
                                   a.rgba[i + 2] == b.rgba[i + 2]);
        if (!same_alpha || !same_colour) {
            const size_t px = i / 4;
            auto rgba = [&](const Picture& p) {
                return std::to_string(p.rgba[i]) + " " + std::to_string(p.rgba[i + 1]) + " " +
                       std::to_string(p.rgba[i + 2]) + " " + std::to_string(p.rgba[i + 3]);
            };
            // The pixel index splits into x = px % width and y = px / width; px 125 in a 60-wide
            // picture is 5,2.
            return "pixel " + std::to_string(px % static_cast<size_t>(a.width)) + "," +
                   std::to_string(px / static_cast<size_t>(a.width)) + ": " + rgba(a) +
                   " against " + rgba(b);
        }
    }
    // An empty string means the pictures match.
    return "";
}

}  // namespace

TEST_F(GifFrames, PicturesLaidOnOneByOneAreImageMagicksCoalescedPictures) {
    const std::string d = dir.path();
    // Pictures to build the animations from.
    run({"/usr/bin/convert", "-size", "60x40", "xc:white", "-fill", "red", "-draw",
         "rectangle 5,5 20,20", d + "/f1.png"});
    run({"/usr/bin/convert", d + "/f1.png", "-fill", "blue", "-draw", "rectangle 30,10 50,30",
         d + "/f2.png"});
    run({"/usr/bin/convert", d + "/f2.png", "-fill", "green", "-draw", "circle 30,20 30,35",
         d + "/f3.png"});
    run({"/usr/bin/convert", "-size", "20x16", "xc:none", "-fill", "orange", "-draw",
         "rectangle 2,2 12,10", d + "/hole.png"});
    run({"/usr/bin/convert", "-size", "24x12", "xc:#336699", d + "/bar.png"});
    run({"/usr/bin/convert", "-size", "24x24", "gradient:black-white", d + "/grey.png"});

    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Each case's options go between the convert path and the output file.
    const std::vector<Case> cases = {
        {"optimised layers",
         {"-delay", "20", d + "/f1.png", "-delay", "0", d + "/f2.png", "-delay", "7", d + "/f3.png",
          "-layers", "optimize"}},
        {"transparency optimised",
         {"-delay", "5", d + "/f1.png", d + "/f2.png", d + "/f3.png", d + "/f1.png", "-layers",
          "optimize-plus"}},
        {"background disposal with offsets",
         {"-dispose", "background", "-delay", "10", "-page", "60x40+0+0", d + "/f1.png", "-page",
          "+5+5", d + "/hole.png", "-page", "+30+20", d + "/bar.png", "-page", "+10+2",
          d + "/hole.png"}},
        {"previous disposal",
         {"-dispose", "previous",      "-page",       "60x40+0+0",     d + "/f2.png",  "-page",
          "+5+5",     d + "/hole.png", "-page",       "+30+20",        d + "/bar.png", "-dispose",
          "none",     "-page",         "+10+2",       d + "/hole.png", "-dispose",     "previous",
          "-page",    "+1+1",          d + "/bar.png"}},
        {"first picture smaller than the screen and without transparency",
         {"-page", "60x40+10+10", d + "/bar.png", "-page", "+0+0", d + "/hole.png", "-dispose",
          "background", "-page", "+40+30", d + "/bar.png", "-page", "+2+2", d + "/hole.png"}},
        {"first picture transparent and small",
         {"-page", "60x40+20+10", d + "/hole.png", "-page", "+0+0", d + "/bar.png"}},
        {"pictures reaching past the screen",
         {"-page", "30x20+0+0", d + "/bar.png", "-dispose", "background", "-page", "+20+15",
          d + "/hole.png", "-page", "+25+10", d + "/bar.png", "-page", "+0+0", d + "/bar.png"}},
        {"grey palette", {"-delay", "3", d + "/grey.png", d + "/bar.png", d + "/grey.png"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"/usr/bin/convert"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string gif = d + "/case.gif";
        args.push_back(gif);
        // Every case overwrites the same case.gif.
        run(args);
        const std::vector<Picture> want = coalesced_by_imagemagick(gif);
        const std::vector<Picture> got = coalesced_by_us(gif);
        ASSERT_EQ(got.size(), want.size()) << c.name;
        // At least two pictures are needed so that laying one on another is actually tested.
        ASSERT_GE(want.size(), 2u) << c.name;
        for (size_t k = 0; k < want.size(); ++k)
            EXPECT_EQ(difference(got[k], want[k]), "") << c.name << ", picture " << k;
    }

    // ffmpeg's encoder: sub-rectangles with transparency, as screen recorders write.
    const std::string ff = d + "/ffmpeg.gif";
    // testsrc at 10 frames per second for 1.5 s gives many frames that ffmpeg encodes itself.
    run({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
         "testsrc=size=64x48:rate=10:duration=1.5", ff});
    const std::vector<Picture> want = coalesced_by_imagemagick(ff);
    const std::vector<Picture> got = coalesced_by_us(ff);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k)
        EXPECT_EQ(difference(got[k], want[k]), "") << "ffmpeg, picture " << k;
}

TEST_F(GifFrames, PicturesWithoutTheirOwnControlKeepDelayAndDisposalButNotTransparency) {
    const std::string d = dir.path();
    run({"/usr/bin/convert", "-size", "20x16", "xc:none", "-fill", "orange", "-draw",
         "rectangle 2,2 12,10", d + "/hole.png"});
    run({"/usr/bin/convert", "-size", "24x12", "xc:#336699", d + "/bar.png"});
    run({"/usr/bin/convert", "-delay", "40", "-dispose", "background", "-page", "60x40+0+0",
         d + "/hole.png", "-page", "+30+20", d + "/bar.png", "-page", "+5+5", d + "/hole.png",
         d + "/made.gif"});
    // Take away the control extensions of the second and third pictures.
    std::string bytes = lumivex::test::read_file(d + "/made.gif");
    // These three bytes open each control block searched for below.
    const std::string control("\x21\xF9\x04", 3);
    const size_t first = bytes.find(control);
    ASSERT_NE(first, std::string::npos);
    for (int k = 0; k < 2; ++k) {
        // Searching again from first finds the first match, and the next search starts 8 bytes
        // past it, so the first picture keeps its block.
        const size_t next = bytes.find(control, bytes.find(control, first) + 8);
        ASSERT_NE(next, std::string::npos);
        // Each erase removes 8 bytes from a match; the next round again starts past the first
        // match and finds the following picture's block.
        bytes.erase(next, 8);
    }
    lumivex::test::write_file(d + "/bare.gif", bytes);
    const std::vector<Picture> want = coalesced_by_imagemagick(d + "/bare.gif");
    const std::vector<Picture> got = coalesced_by_us(d + "/bare.gif");
    ASSERT_EQ(want.size(), 3u);
    ASSERT_EQ(got.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        // The pictures that lost their block must still report the 40 ticks set by -delay 40.
        EXPECT_EQ(got[k].ticks, 40u) << k;
        EXPECT_EQ(difference(got[k], want[k]), "") << "picture " << k;
    }
}

TEST_F(GifFrames, DamagedFilesKeepThePicturesBeforeTheDamage) {
    const std::string d = dir.path();
    lumivex::test::write_animated_gif(d + "/three.gif", 3);
    const std::string whole = lumivex::test::read_file(d + "/three.gif");
    GifSplit split;
    ASSERT_TRUE(split_gif(whole, &split));
    ASSERT_EQ(split.pieces.size(), 3u);

    struct Case {
        const char* name;
        std::string bytes;
        bool gif;
        size_t pieces;
    };
    // third is the distance from the start of whole to the third piece's body data.
    const size_t third = static_cast<size_t>(split.pieces[2].body.data() - whole.data());
    // Two bytes short of that body's end, inside its data.
    const size_t in_data = third + split.pieces[2].body.size() - 2;
    // gif is whether split_gif should accept the bytes, and pieces is how many pictures it keeps.
    const std::vector<Case> cases = {
        {"not a GIF", "PNG and more bytes than a header", false, 0},
        {"a header and nothing", "GIF89a but nothing after", true, 0},
        {"global table cut", whole.substr(0, 15), false, 0},
        {"cut before the third picture", whole.substr(0, third), true, 2},
        {"cut inside the third picture's data", whole.substr(0, in_data), true, 3},
        {"cut inside the third descriptor", whole.substr(0, third + 4), true, 2},
        {"stray bytes between pictures",
         whole.substr(0, third) + std::string("\x01\x02\x03", 3) + whole.substr(third), true, 3},
    };
    for (const Case& c : cases) {
        GifSplit s;
        EXPECT_EQ(split_gif(c.bytes, &s), c.gif) << c.name;
        // The piece count is checked even when the bytes are refused, and is then 0.
        EXPECT_EQ(s.pieces.size(), c.pieces) << c.name;
    }
    // The picture cut short is handed over as it is: the decoder judges it.
    GifSplit cut;
    const std::string bytes = whole.substr(0, in_data);
    ASSERT_TRUE(split_gif(bytes, &cut));
    // The truncated third piece is kept and flagged cut_short.
    EXPECT_TRUE(cut.pieces[2].cut_short);
    GifLayer layer;
    std::string why;
    // Piece 0 is complete and still decodes, with a width of 8.
    EXPECT_TRUE(decode_gif_layer(gif_piece_file(cut, 0), &layer, &why)) << why;
    EXPECT_EQ(layer.width, 8);
}
