// Our colour reduction against ImageMagick's own: MagickQuantizeImage for a
// colour count, and the GIF writer's reduction of a picture with more colours
// than a GIF holds. The same table, the same pixels and the same GIF bytes on
// every kind of picture and size, and pictures it does not cover are left to
// ImageMagick untouched.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "output/quantize.hpp"
#include "platform/magick_handles.hpp"
#include "tests/image_fixtures.hpp"

using lumivex::output::reduce_colours_in;
using lumivex::platform::WandPtr;

namespace {

// A named test picture; make builds a fresh wand each time it is called.
struct Picture {
    std::string name;
    std::function<WandPtr()> make;
};

// A failed read is recorded as a test failure, but the wand is still returned.
WandPtr read(const std::string& source) {
    WandPtr w = lumivex::platform::new_wand();
    EXPECT_EQ(MagickReadImage(w.get(), source.c_str()), MagickTrue) << source;
    return w;
}

// Resizes a sample photo to exactly the size asked, so each picture picks its own shape: wide,
// tall, or one pixel across.
WandPtr sample(const char* file, size_t width, size_t height) {
    WandPtr w = read(std::string(LUMIVEX_SOURCE_DIR) + "/data/samples/" + file);
    MagickResizeImage(w.get(), width, height, LanczosFilter, 1.0);
    return w;
}

// Covers photos of several shapes, generated noise, plasma and a gradient, a picture with few
// colours, and single-pixel, single-row and single-column images.
std::vector<Picture> pictures() {
    return {
        {"photo 320x180", [] { return sample("1-dawn.jpg", 320, 180); }},
        {"photo 97x211 (taller than wide)", [] { return sample("3-blossom.jpg", 97, 211); }},
        {"photo 640x360", [] { return sample("2-meadow.jpg", 640, 360); }},
        {"colour noise 150x100",
         [] {
             WandPtr w = lumivex::image::new_canvas(150, 100, "#3080c0");
             MagickAddNoiseImage(w.get(), GaussianNoise);
             return w;
         }},
        {"plasma 130x90", [] { return read("plasma:fractal"); }},
        {"colour noise 1024x600 (a tree too large, cut a level)",
         [] {
             WandPtr w = lumivex::image::new_canvas(1024, 600, "#808080");
             MagickAddNoiseImage(w.get(), RandomNoise);
             return w;
         }},
        {"gradient 256x3", [] { return read("gradient:#ff0000-#0000ff"); }},
        {"a few colours (no reduction)",
         [] {
             WandPtr w = lumivex::image::new_canvas(60, 40, "#204060");
             WandPtr box = lumivex::image::new_canvas(20, 10, "#e0a020");
             MagickCompositeImage(w.get(), box.get(), CopyCompositeOp, 5, 7);
             return w;
         }},
        {"one pixel", [] { return lumivex::image::new_canvas(1, 1, "#123456"); }},
        {"one row of noise 300x1",
         [] {
             WandPtr w = lumivex::image::new_canvas(300, 1, "#a05030");
             MagickAddNoiseImage(w.get(), ImpulseNoise);
             return w;
         }},
        {"one column 1x77", [] { return sample("4-dusk.jpg", 1, 77); }},
    };
}

// Sets the wand's format to GIF and encodes it in memory; a failed encode gives an empty string.
std::string gif_bytes(MagickWand* w) {
    MagickSetImageFormat(w, "GIF");
    size_t length = 0;
    lumivex::platform::MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(w, &length));
    return blob ? std::string(reinterpret_cast<const char*>(blob.get()), length) : std::string();
}

// Every table entry of a palette image, as text.
std::string table_of(MagickWand* w) {
    std::string out;
    // One r,g,b triple per colormap entry in table order, so equal strings mean the same palette
    // in the same order.
    const size_t n = MagickGetImageColors(w);
    PixelWand* p = NewPixelWand();
    for (size_t k = 0; k < n; ++k) {
        MagickGetImageColormapColor(w, k, p);
        out += std::to_string(PixelGetRedQuantum(p)) + "," +
               std::to_string(PixelGetGreenQuantum(p)) + "," +
               std::to_string(PixelGetBlueQuantum(p)) + " ";
    }
    DestroyPixelWand(p);
    return out;
}

class QuantizeTest : public ::testing::Test {
  protected:
    void SetUp() override { lumivex::test::start_magick(); }
};

}  // namespace

TEST_F(QuantizeTest, AColourCountGivesImageMagicksTableAndPixels) {
    for (const Picture& picture : pictures()) {
        for (size_t colours : {size_t{256}, size_t{64}, size_t{16}, size_t{2}}) {
            SCOPED_TRACE(picture.name + ", " + std::to_string(colours) + " colours");
            WandPtr theirs = picture.make();
            // ours is a clone of theirs, so pictures with random content such as noise or plasma
            // give both sides the same pixels.
            WandPtr ours(CloneMagickWand(theirs.get()));
            // ImageMagick's reduction in the picture's own colour space, with tree depth 0 so it
            // chooses the depth itself, no dither and no error measure.
            ASSERT_EQ(
                MagickQuantizeImage(theirs.get(), colours, MagickGetImageColorspace(theirs.get()),
                                    0, MagickFalse, MagickFalse),
                MagickTrue);
            ASSERT_TRUE(reduce_colours_in(ours.get(), colours, false, false));
            // Three checks of rising strictness: the palette, every pixel, and the encoded GIF
            // bytes.
            EXPECT_EQ(table_of(ours.get()), table_of(theirs.get()));
            EXPECT_EQ(lumivex::test::differing_pixels(ours.get(), theirs.get()), 0u);
            EXPECT_EQ(gif_bytes(ours.get()), gif_bytes(theirs.get()));
        }
    }
}

TEST_F(QuantizeTest, TheGifWritersOwnReductionGivesTheSameFile) {
    // 256 colours with Riemersma's dither, as the GIF writer reduces a
    // picture it is given with more colours.
    for (const Picture& picture : pictures()) {
        SCOPED_TRACE(picture.name);
        WandPtr theirs = picture.make();
        WandPtr ours(CloneMagickWand(theirs.get()));
        // Called as the GIF writer would reduce, and each picture here must actually be reduced.
        const bool reduced = reduce_colours_in(ours.get(), 256, true, true);
        EXPECT_TRUE(reduced);
        const std::string want = gif_bytes(theirs.get());
        // Keeps two failed encodings from passing the comparison below as two equal empty strings.
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(gif_bytes(ours.get()), want);
    }
}

TEST_F(QuantizeTest, PicturesItDoesNotCoverAreLeftToImageMagick) {
    struct Case {
        const char* name;
        std::function<WandPtr()> make;
        bool as_gif_writer;
    };
    // Each case is one kind of input the reduction declines; the third is run the way the GIF
    // writer calls it.
    const std::vector<Case> cases = {
        {"all grey", [] { return read("gradient:black-white"); }, false},
        {"with an alpha channel",
         [] {
             WandPtr w = sample("1-dawn.jpg", 40, 30);
             MagickSetImageAlphaChannel(w.get(), ActivateAlphaChannel);
             return w;
         },
         false},
        {"already a palette of 256 or fewer (the GIF writer keeps it)",
         [] {
             WandPtr w = sample("1-dawn.jpg", 40, 30);
             MagickQuantizeImage(w.get(), 32, sRGBColorspace, 0, MagickFalse, MagickFalse);
             return w;
         },
         true},
        {"in another colour space",
         [] {
             WandPtr w = sample("1-dawn.jpg", 40, 30);
             MagickTransformImageColorspace(w.get(), LabColorspace);
             return w;
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WandPtr w = c.make();
        WandPtr before(CloneMagickWand(w.get()));
        // Declining means returning false and leaving the wand as it was, judged by its GIF
        // encoding against an untouched clone.
        EXPECT_FALSE(reduce_colours_in(w.get(), 64, c.as_gif_writer, c.as_gif_writer));
        EXPECT_EQ(gif_bytes(w.get()), gif_bytes(before.get()));
    }
}
