// The GIF build one frame at a time: our layer optimisation against
// ImageMagick's, our joining of one-picture GIFs against ImageMagick's writing
// of a whole sequence, and the build against the whole-sequence pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "image/gif_split.hpp"
#include "image/image.hpp"
#include "output/compose.hpp"
#include "output/gif_build.hpp"
#include "output/gif_lzw.hpp"
#include "output/gif_writer.hpp"
#include "output/layer_optimiser.hpp"
#include "platform/settings.hpp"
#include "support/files.hpp"
#include "tests/image_fixtures.hpp"
#include "tests/test_util.hpp"

using namespace lumivex::output;
using namespace lumivex::pipeline;
using lumivex::image::new_canvas;
using lumivex::platform::WandPtr;
using lumivex::test::TempDir;

namespace {

// Gives each test that uses it a call to lumivex::test::start_magick in SetUp, before the test
// body builds any wand; the plain TEST cases further down skip this fixture.
class GifStreamTest : public ::testing::Test {
  protected:
    void SetUp() override { lumivex::test::start_magick(); }
};

// A frame: a background with rectangles (colour, x, y, w, h) drawn over it.
struct Box {
    const char* color;
    long x, y;
    size_t w, h;
};
// Builds the frame by pasting one solid canvas per box onto the background in vector order, so a
// later box covers an earlier one where they overlap.
WandPtr frame(size_t w, size_t h, const char* background, const std::vector<Box>& boxes) {
    WandPtr img = new_canvas(w, h, background);
    // With an alpha channel, so that transparent boxes punch holes.
    MagickSetImageAlphaChannel(img.get(), ActivateAlphaChannel);
    for (const Box& b : boxes) {
        WandPtr patch = new_canvas(b.w, b.h, b.color);
        MagickCompositeImage(img.get(), patch.get(), CopyCompositeOp, b.x, b.y);
    }
    return img;
}

// A mid-grey canvas with Gaussian noise added; the "noisy photographs" sequence uses it for frames
// whose pixels vary everywhere, unlike the flat-coloured box frames.
WandPtr noise_frame(size_t w, size_t h) {
    WandPtr img = new_canvas(w, h, "#808080");
    MagickAddNoiseImage(img.get(), GaussianNoise);
    return img;
}

using Sequence = std::vector<WandPtr>;

// Adds every frame to one fresh wand so ImageMagick's whole-sequence calls can treat them as an
// animation; the Sequence passed in keeps its own wands.
WandPtr joined(const Sequence& frames) {
    WandPtr seq = lumivex::platform::new_wand();
    for (const WandPtr& f : frames) MagickAddImage(seq.get(), f.get());
    return seq;
}

// A fixture sequence with the name that SCOPED_TRACE prints and that some tests match by
// substring; make builds new wands on each call, so every test and every loop pass starts from
// untouched frames.
struct Named {
    const char* name;
    std::function<Sequence()> make;
};

// Five sequences, each aiming at a different case of layer optimisation: a small moving change,
// pictures that alternate and repeat, transparency, removed boxes, and noise.
std::vector<Named> sequences() {
    return {
        {"a box moving over a window",
         [] {
             Sequence s;
             // Six 64x48 frames with the same bar across the top; only the 9x9 orange box moves,
             // five pixels per frame, from x = 4 at k = 0 to x = 29 at k = 5.
             for (long k = 0; k < 6; ++k)
                 s.push_back(frame(64, 48, "#f0f0f0",
                                   {{"#2b579a", 0, 0, 64, 8}, {"#e07020", 4 + 5 * k, 20, 9, 9}}));
             return s;
         }},
        {"two pictures taking turns, and repeats",
         [] {
             Sequence s;
             // Eight frames alternating between two pictures; frames 3 and 4 are the same (k = 1,
             // 1), as are frames 5 and 6 (k = 0, 0). The first test expects this sequence to
             // produce the Previous disposal.
             for (int k : {0, 1, 0, 1, 1, 0, 0, 1})
                 s.push_back(frame(40, 30, "#ffffff",
                                   {{k ? "#ff0000" : "#0000ff", 10, 10, 12, 6},
                                    {"#000000", 30, k ? 2 : 20, 4, 4}}));
             return s;
         }},
        {"transparency appearing and cleared",
         [] {
             Sequence s;
             // Frames on a transparent background, so the first already holds transparency.
             s.push_back(frame(50, 40, "none", {{"#ff0000", 10, 10, 20, 10}}));
             s.push_back(frame(50, 40, "none", {{"#ff0000", 20, 12, 20, 10}}));
             s.push_back(frame(50, 40, "none", {{"#00ff00", 5, 5, 8, 8}}));
             // A frame with no boxes at all: fully transparent, so the red and green pixels shown
             // before it must be cleared.
             s.push_back(frame(50, 40, "none", {}));
             // Opaque white frames with transparent holes, then back to a transparent frame with a
             // blue bar.
             s.push_back(frame(50, 40, "#ffffff", {{"none", 10, 10, 30, 20}}));
             s.push_back(frame(50, 40, "#ffffff", {{"none", 12, 10, 30, 22}}));
             s.push_back(frame(50, 40, "none", {{"#0000ff", 0, 0, 50, 2}}));
             return s;
         }},
        {"boxes taken away",
         [] {
             Sequence s;
             const Box a{"#ff0000", 5, 5, 8, 8};
             const Box c{"#0000ff", 30, 20, 8, 8};
             // Boxes a and c are added, removed and added again, ending on an empty transparent
             // frame; the first test expects this sequence to produce the Background disposal.
             for (const std::vector<Box>& boxes :
                  {std::vector<Box>{a}, {a, c}, {c}, {c, a}, {a}, {}})
                 s.push_back(frame(50, 40, "none", boxes));
             return s;
         }},
        {"noisy photographs",
         [] {
             Sequence s;
             // Four noise frames, then a clone of the fourth, so the last two frames are
             // identical.
             for (int k = 0; k < 4; ++k) s.push_back(noise_frame(48, 36));
             s.push_back(WandPtr(CloneMagickWand(s.back().get())));
             return s;
         }},
    };
}

// Pushes each frame's exported pixels through one LayerOptimiser. add returns a choice only when
// it has one ready, so finish must be called to flush whatever is still held; the tests expect one
// choice per frame, in frame order.
std::vector<LayerChoice> our_choices(const Sequence& frames) {
    LayerOptimiser opt;
    std::vector<LayerChoice> out;
    for (const WandPtr& f : frames)
        if (auto done = opt.add(export_pixels(f.get()))) out.push_back(*done);
    if (auto last = opt.finish()) out.push_back(*last);
    return out;
}

}  // namespace

// Runs each fixture through MagickOptimizeImageLayers and through our optimiser, and requires the
// same layer count and, for every layer, the same size, offset and disposal.
TEST_F(GifStreamTest, LayerOptimisationMakesImageMagicksChoices) {
    for (const Named& c : sequences()) {
        SCOPED_TRACE(c.name);
        Sequence frames = c.make();
        WandPtr seq = joined(frames);
        WandPtr theirs(MagickOptimizeImageLayers(seq.get()));
        ASSERT_TRUE(theirs);
        const std::vector<LayerChoice> ours = our_choices(frames);
        ASSERT_EQ(ours.size(), frames.size());
        ASSERT_EQ(MagickGetNumberImages(theirs.get()), frames.size());
        std::set<Disposal> seen;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            // Selects the layer that the following getters read.
            MagickSetIteratorIndex(theirs.get(), static_cast<ssize_t>(i));
            size_t pw = 0, ph = 0;
            ssize_t x = 0, y = 0;
            // Reads the layer's page offset, which is where its rectangle sits on the canvas.
            MagickGetImagePage(theirs.get(), &pw, &ph, &x, &y);
            const LayerRect& r = ours[i].rect;
            EXPECT_EQ(ours[i].frame, static_cast<int>(i));
            EXPECT_EQ(MagickGetImageWidth(theirs.get()), r.width);
            EXPECT_EQ(MagickGetImageHeight(theirs.get()), r.height);
            // Offsets are compared only for a non-null rectangle, because an empty layer has no
            // position to match.
            if (!r.null()) {
                EXPECT_EQ(x, r.x);
                EXPECT_EQ(y, r.y);
            }
            // Both sides are cast to int, so this holds only while the numeric values of Disposal
            // equal ImageMagick's DisposeType values.
            EXPECT_EQ(static_cast<int>(MagickGetImageDispose(theirs.get())),
                      static_cast<int>(ours[i].disposal));
            seen.insert(ours[i].disposal);
        }
        // The fixtures reach the other two disposals too.
        if (std::string(c.name).find("turns") != std::string::npos) {
            EXPECT_EQ(seen.count(Disposal::Previous), 1u);
        }
        if (std::string(c.name).find("taken away") != std::string::npos) {
            EXPECT_EQ(seen.count(Disposal::Background), 1u);
        }
    }
}

// For each fixture and loop count 0, 1 and 3, writes every ImageMagick-optimised layer as a
// one-picture GIF and joins those with GifJoiner. ImageMagick writes the same layers as one file,
// and the two files must match.
TEST_F(GifStreamTest, JoinedPicturesAreTheFileImageMagickWrites) {
    for (const Named& c : sequences()) {
        for (int loop : {0, 1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", loop " + std::to_string(loop));
            Sequence frames = c.make();
            WandPtr seq = joined(frames);
            WandPtr layers(MagickOptimizeImageLayers(seq.get()));
            ASSERT_TRUE(layers);
            const size_t n = MagickGetNumberImages(layers.get());
            std::string joined_bytes;
            // The sink appends each piece of output to joined_bytes and returns true, so writing
            // never fails here; the second argument is the loop count placed in the file.
            GifJoiner joiner(
                [&](std::string_view data, std::string*) {
                    joined_bytes.append(data);
                    return true;
                },
                loop);
            WandPtr whole = lumivex::platform::new_wand();
            for (size_t i = 0; i < n; ++i) {
                MagickSetIteratorIndex(layers.get(), static_cast<ssize_t>(i));
                WandPtr layer(MagickGetImage(layers.get()));
                // Odd layers are reduced with 16 and even ones with 0, so neighbouring pictures
                // come out with different colour reductions and colour tables.
                reduce_gif_colours(layer.get(), i % 2 ? 16 : 0);
                // A distinct delay per layer (5, 6, 7 ... ticks), so a delay paired with the wrong
                // picture changes the bytes.
                const int ticks = 5 + static_cast<int>(i);
                // The disposal is read from the optimised layer and passed to the joiner as an int
                // together with the same ticks written into the blob.
                const DisposeType dispose = MagickGetImageDispose(layer.get());
                MagickSetImageDelay(layer.get(), static_cast<size_t>(ticks));
                size_t length = 0;
                MagickSetImageFormat(layer.get(), "GIF");
                lumivex::platform::MagickMemoryPtr<unsigned char> blob(
                    MagickGetImageBlob(layer.get(), &length));
                std::string why;
                ASSERT_TRUE(
                    joiner.add(std::string_view(reinterpret_cast<char*>(blob.get()), length),
                               static_cast<int>(dispose), ticks, &why))
                    << why;
                // The same prepared layer goes into the whole-sequence wand, so both files start
                // from identical pictures, delays and disposals.
                MagickAddImage(whole.get(), layer.get());
                // After the first add, the wand's current image is layer 0, so the loop count is
                // set on the first image only.
                if (i == 0)
                    MagickSetImageProperty(whole.get(), "loop", std::to_string(loop).c_str());
            }
            std::string why;
            ASSERT_TRUE(joiner.finish(&why)) << why;
            MagickSetFormat(whole.get(), "GIF");
            // Resets the iterator so that ImageMagick writes the whole sequence from the first
            // image.
            MagickResetIterator(whole.get());
            size_t length = 0;
            lumivex::platform::MagickMemoryPtr<unsigned char> blob(
                MagickGetImagesBlob(whole.get(), &length));
            const std::string theirs(reinterpret_cast<char*>(blob.get()), length);
            // The same file, except where ImageMagick leaves out a colour table
            // the global one already holds: then the same pictures.
            if (joined_bytes != theirs) {
                ASSERT_NEAR(static_cast<double>(joined_bytes.size()),
                            static_cast<double>(theirs.size()),
                            static_cast<double>(theirs.size()) * 0.02);
                WandPtr a = lumivex::platform::new_wand();
                WandPtr b = lumivex::platform::new_wand();
                ASSERT_EQ(MagickReadImageBlob(a.get(), joined_bytes.data(), joined_bytes.size()),
                          MagickTrue);
                ASSERT_EQ(MagickReadImageBlob(b.get(), theirs.data(), theirs.size()), MagickTrue);
                WandPtr ca(MagickCoalesceImages(a.get()));
                WandPtr cb(MagickCoalesceImages(b.get()));
                ASSERT_EQ(MagickGetNumberImages(ca.get()), MagickGetNumberImages(cb.get()));
                for (size_t i = 0; i < MagickGetNumberImages(ca.get()); ++i) {
                    MagickSetIteratorIndex(ca.get(), static_cast<ssize_t>(i));
                    MagickSetIteratorIndex(cb.get(), static_cast<ssize_t>(i));
                    // Starts at -1 so that a compare which never sets the value fails the check
                    // instead of passing.
                    double distortion = -1;
                    WandPtr diff(
                        MagickCompareImages(ca.get(), cb.get(), AbsoluteErrorMetric, &distortion));
                    EXPECT_EQ(distortion, 0.0) << "frame " << i;
                }
            }
        }
    }
}

// Parses a one-picture 8x8 GIF written by ImageMagick, then checks that truncated, foreign and
// inconsistent bytes are refused with a reason.
TEST(GifPictures, DamagedOrForeignBytesAreRefused) {
    lumivex::test::start_magick();
    WandPtr img = new_canvas(8, 8, "#ff0000");
    MagickSetImageFormat(img.get(), "GIF");
    size_t length = 0;
    lumivex::platform::MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(img.get(), &length));
    const std::string good(reinterpret_cast<char*>(blob.get()), length);
    GifPicture pic;
    std::string why;
    ASSERT_TRUE(parse_gif_picture(good, &pic, &why)) << why;
    // A GIF image descriptor is 10 bytes: separator, four 16-bit fields for position and size, and
    // the packed byte.
    EXPECT_EQ(pic.descriptor.size(), 10u);

    // The bad inputs, in order: empty; a non-GIF signature; cut inside the 13-byte header and
    // screen descriptor; cut after 20 bytes; the trailer removed; a trailer straight after the
    // screen descriptor with no picture; and a graphic control extension that stops after its
    // first bytes.
    for (const std::string& bad :
         {std::string(), std::string("PNG\r\n"), good.substr(0, 12), good.substr(0, 20),
          good.substr(0, good.size() - 4), good.substr(0, 13) + std::string(";"),
          good.substr(0, 13) + std::string("\x21\xF9\x04\x00", 4),
          // A table that runs past the end.
          good.substr(0, 10) + std::string("\x87", 1) + good.substr(11, 10)}) {
        EXPECT_FALSE(parse_gif_picture(bad, &pic, &why)) << bad.size();
        EXPECT_FALSE(why.empty());
    }
    // A joiner refuses them as well, and a file without frames.
    std::string out;
    GifJoiner joiner(
        [&](std::string_view data, std::string*) {
            out.append(data);
            return true;
        },
        0);
    // A bare signature is not a picture, and finish with no frames added fails; out stays empty,
    // so the sink received no bytes from either refused call.
    EXPECT_FALSE(joiner.add("GIF89a", 1, 10, &why));
    EXPECT_FALSE(joiner.finish(&why));
    EXPECT_EQ(out, "");
}

// Writes the frames of fixtures 0 and 2 (6 + 7 = 13 PNGs) and runs gif_build for three setting
// mixes. Each result must equal, byte for byte, the file built by composing every frame,
// optimising layers, posterizing, reducing colours and writing the whole sequence through
// ImageMagick.
TEST_F(GifStreamTest, BuildWritesWhatTheWholeSequencePipelineWrites) {
    TempDir dir;
    std::vector<std::string> paths;
    const Sequence screens = sequences()[0].make();
    const Sequence holes = sequences()[2].make();
    for (size_t i = 0; i < screens.size(); ++i) {
        paths.push_back(dir / ("s" + std::to_string(i) + ".png"));
        MagickWriteImage(screens[i].get(), paths.back().c_str());
    }
    for (size_t i = 0; i < holes.size(); ++i) {
        paths.push_back(dir / ("h" + std::to_string(i) + ".png"));
        MagickWriteImage(holes[i].get(), paths.back().c_str());
    }
    struct Case {
        int bg_fill;
        int colors;
        int posterize;
        int loop;
    };
    lumivex::image::FontTable fonts;
    lumivex::image::IconOverlay icon;
    // The cases are fill 1 with 256 colours and no loop; fill 0 with colours 0, 24 posterize
    // levels and loop 3; and fill 3 with 64 colours and loop 1.
    for (const Case& c : {Case{1, 256, 0, 0}, Case{0, 0, 24, 3}, Case{3, 64, 0, 1}}) {
        SCOPED_TRACE(c.bg_fill);
        GifJob job;
        for (size_t i = 0; i < paths.size(); ++i) {
            FrameSnapshot f;
            f.path = paths[i];
            // Delays rise by 0.05 s per frame, from 0.1 s for frame 0 to 0.7 s for frame 12, so
            // gif_ticks is exercised on more than one value.
            f.delay = 0.1 + 0.05 * static_cast<double>(i);
            job.frames.push_back(f);
        }
        job.settings.width = 60;
        job.settings.height = 50;
        job.settings.bg_fill = c.bg_fill;
        job.settings.bg_color = lumivex::platform::bg_color_for_fill(c.bg_fill);
        job.settings.color_count = c.colors;
        job.settings.posterize_levels = c.posterize;
        job.settings.loop_count = c.loop;
        job.fonts = &fonts;
        job.icon = &icon;
        job.output_path = dir / "ours.gif";
        ASSERT_EQ(gif_build(job).state, EndState::Finished);

        // The same frames as one sequence through ImageMagick.
        WandPtr seq = lumivex::platform::new_wand();
        // The same settings, fonts and icon that the job uses, so compose_frame gives the pictures
        // the build composes.
        const ComposeContext ctx{job.settings, fonts, icon, nullptr};
        for (const FrameSnapshot& f : job.frames) {
            lumivex::frames::FrameItem item = f.as_item();
            WandPtr img = compose_frame(item, ComposeMode::Gif, false, ctx);
            ASSERT_TRUE(img);
            MagickAddImage(seq.get(), img.get());
        }
        // With fill 3 the full frames are kept unoptimised; the disposal is set below instead.
        if (c.bg_fill != 3) seq.reset(MagickOptimizeImageLayers(seq.get()));
        WandPtr out = lumivex::platform::new_wand();
        // Ordered-dither posterize argument: the o8x8 map followed by the level count; it is
        // applied only when posterize is non-zero.
        const std::string argument = "o8x8," + std::to_string(c.posterize);
        const size_t n = MagickGetNumberImages(seq.get());
        for (size_t i = 0; i < n; ++i) {
            MagickSetIteratorIndex(seq.get(), static_cast<ssize_t>(i));
            WandPtr img(MagickGetImage(seq.get()));
            if (c.posterize) MagickOrderedPosterizeImage(img.get(), argument.c_str());
            reduce_gif_colours(img.get(), c.colors);
            // De-ghosting clears every frame but the last; optimised layers
            // keep the disposal chosen for them.
            if (i >= 1 && c.bg_fill == 3) MagickSetImageDispose(out.get(), BackgroundDispose);
            MagickSetImageDelay(img.get(), static_cast<size_t>(gif_ticks(job.frames[i].delay)));
            MagickAddImage(out.get(), img.get());
            // Set right after the first add, while the first image is current, as in the join
            // test.
            if (i == 0) MagickSetImageProperty(out.get(), "loop", std::to_string(c.loop).c_str());
        }
        MagickSetFormat(out.get(), "gif");
        MagickResetIterator(out.get());
        size_t length = 0;
        lumivex::platform::MagickMemoryPtr<unsigned char> blob(
            MagickGetImagesBlob(out.get(), &length));
        EXPECT_EQ(lumivex::test::read_file(dir / "ours.gif"),
                  std::string(reinterpret_cast<char*>(blob.get()), length));
    }
}

// For the two opaque fixtures, builds with and without smaller_file, reads each file back and
// coalesces it, then finds the picture shown when each source frame's time starts and requires it
// to equal that frame as composed.
TEST_F(GifStreamTest, EveryFrameShowsItsPictureWhateverDisposalItsLayerNeeds) {
    // Few colours, so the GIF holds the pictures exactly: a viewer must show
    // each frame as it was composed, also where a layer was cut to restore
    // the frame before it (two pictures taking turns), and with the
    // smaller-file option, whose unchanged pixels are transparent. (Opaque
    // pictures: a first layer without transparency is shown differently by
    // viewers outside its rectangle.)
    lumivex::image::FontTable fonts;
    lumivex::image::IconOverlay icon;
    for (const Named& seq : sequences()) {
        const std::string name = seq.name;
        if (name != "a box moving over a window" &&
            name != "two pictures taking turns, and repeats")
            continue;
        TempDir dir;
        const Sequence frames = seq.make();
        GifJob job;
        for (size_t i = 0; i < frames.size(); ++i) {
            FrameSnapshot f;
            f.path = dir / ("f" + std::to_string(i) + ".png");
            MagickWriteImage(frames[i].get(), f.path.c_str());
            f.delay = 0.1;
            job.frames.push_back(f);
        }
        // The output size is the source frame size.
        job.settings.width = static_cast<int>(MagickGetImageWidth(frames[0].get()));
        job.settings.height = static_cast<int>(MagickGetImageHeight(frames[0].get()));
        job.settings.bg_fill = 0;
        job.settings.bg_color = lumivex::platform::bg_color_for_fill(0);
        job.fonts = &fonts;
        job.icon = &icon;
        const ComposeContext ctx{job.settings, fonts, icon, nullptr};
        // The same job, reused with only smaller_file and the output path changed.
        for (bool smaller : {false, true}) {
            SCOPED_TRACE(name + (smaller ? ", smaller file" : ""));
            job.settings.smaller_file = smaller;
            job.output_path = dir / (smaller ? "smaller.gif" : "out.gif");
            ASSERT_EQ(gif_build(job).state, EndState::Finished);

            WandPtr file = lumivex::platform::new_wand();
            ASSERT_EQ(MagickReadImage(file.get(), job.output_path.c_str()), MagickTrue);
            WandPtr shown(MagickCoalesceImages(file.get()));
            // Which picture shows when each frame's time begins: the smaller
            // file shows a repeated picture once, for as long as both.
            std::vector<size_t> starts;
            size_t total = 0;
            for (size_t k = 0; k < MagickGetNumberImages(shown.get()); ++k) {
                MagickSetIteratorIndex(shown.get(), static_cast<ssize_t>(k));
                starts.push_back(total);
                total += MagickGetImageDelay(shown.get());
            }
            // Every frame lasts 0.1 s, which the check takes as 10 ticks, so the total must stay
            // 10 ticks per source frame even when frames are merged.
            EXPECT_EQ(total, 10 * frames.size());
            // Only the smaller file of the alternating sequence merges repeats (frames 3 and 4, 5
            // and 6), so only there are fewer frames shown.
            if (!smaller || name != "two pictures taking turns, and repeats")
                EXPECT_EQ(starts.size(), frames.size());
            else
                EXPECT_LT(starts.size(), frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                lumivex::frames::FrameItem item = job.frames[i].as_item();
                WandPtr want = compose_frame(item, ComposeMode::Gif, false, ctx);
                // upper_bound finds the first start later than 10*i, and the one before it is the
                // frame on screen. With starts {0,10,20,30,50,70}, i = 4 (tick 40) hits 50 at
                // index 4, so at = 3, the merged frame for source frames 3 and 4.
                const size_t at = static_cast<size_t>(
                    std::upper_bound(starts.begin(), starts.end(), 10 * i) - starts.begin() - 1);
                MagickSetIteratorIndex(shown.get(), static_cast<ssize_t>(at));
                WandPtr got(MagickGetImage(shown.get()));
                EXPECT_EQ(lumivex::test::differing_pixels(got.get(), want.get()), 0u)
                    << "frame " << i;
            }
        }
    }
}

// Eight 200x150 frames in which the two changes sit at opposite corners, built with and without
// smaller_file. The smaller file must be under 80% of the plain one, use only the global colour
// table, leave out ImageMagick's comment text, and show the same pictures.
TEST_F(GifStreamTest, SmallerFileOptionSavesWhereChangesAreFarApart) {
    // A window with lines of text-like stripes; a box moves at the top left
    // while a bar grows at the bottom right, so each layer spans the window
    // and most of it stays as it is.
    TempDir dir;
    GifJob job;
    for (int k = 0; k < 8; ++k) {
        std::vector<Box> boxes;
        // Fifteen stripes at y = 20, 28 ... 132, each 3 pixels tall and 120 to 179 pixels wide,
        // the width set by (y*7) % 60.
        for (long y = 20; y < 140; y += 8)
            boxes.push_back(Box{y % 16 ? "#404040" : "#2b579a", 10, y,
                                static_cast<size_t>(120 + (y * 7) % 60), 3});
        // A 9x9 box moving three pixels right per frame along the top.
        boxes.push_back(Box{"#e07020", 4 + 3 * k, 4, 9, 9});
        // A bar at (150, 140) growing by five pixels per frame, from 10 to 45 wide.
        boxes.push_back(Box{"#208020", 150, 140, static_cast<size_t>(10 + 5 * k), 4});
        WandPtr f = frame(200, 150, "#f0f0f0", boxes);
        FrameSnapshot snap;
        snap.path = dir / ("f" + std::to_string(k) + ".png");
        MagickWriteImage(f.get(), snap.path.c_str());
        snap.delay = 0.1;
        job.frames.push_back(snap);
    }
    lumivex::image::FontTable fonts;
    lumivex::image::IconOverlay icon;
    job.settings.width = 200;
    job.settings.height = 150;
    job.settings.color_count = 256;
    job.fonts = &fonts;
    job.icon = &icon;
    std::vector<int64_t> sizes;
    for (bool smaller : {false, true}) {
        job.settings.smaller_file = smaller;
        job.output_path = dir / (smaller ? "smaller.gif" : "out.gif");
        ASSERT_EQ(gif_build(job).state, EndState::Finished);
        // sizes[0] holds the plain file size and sizes[1] the smaller one, in the loop's order.
        sizes.push_back(lumivex::support::file_size(job.output_path));
    }
    EXPECT_LT(static_cast<double>(sizes[1]), 0.8 * static_cast<double>(sizes[0]))
        << sizes[1] << " against " << sizes[0] << " bytes";
    // One colour table for the whole file: no frame carries its own, and
    // ImageMagick's notes are left out.
    const std::string bytes = lumivex::test::read_file(dir / "smaller.gif");
    lumivex::image::GifSplit split;
    // The split must yield one piece per frame, so no frame was merged away here.
    ASSERT_TRUE(lumivex::image::split_gif(bytes, &split));
    ASSERT_EQ(split.pieces.size(), job.frames.size());
    for (const auto& piece : split.pieces)
        EXPECT_EQ(static_cast<unsigned char>(piece.body[9]) & 0x80, 0);
    EXPECT_EQ(bytes.find("ImageMagick"), std::string::npos);
    // The same pictures either way.
    WandPtr a = lumivex::platform::new_wand(), b = lumivex::platform::new_wand();
    ASSERT_EQ(MagickReadImage(a.get(), (dir / "out.gif").c_str()), MagickTrue);
    ASSERT_EQ(MagickReadImage(b.get(), (dir / "smaller.gif").c_str()), MagickTrue);
    WandPtr ca(MagickCoalesceImages(a.get())), cb(MagickCoalesceImages(b.get()));
    for (size_t i = 0; i < job.frames.size(); ++i) {
        MagickSetIteratorIndex(ca.get(), static_cast<ssize_t>(i));
        MagickSetIteratorIndex(cb.get(), static_cast<ssize_t>(i));
        WandPtr x(MagickGetImage(ca.get())), y(MagickGetImage(cb.get()));
        EXPECT_EQ(lumivex::test::differing_pixels(x.get(), y.get()), 0u) << "frame " << i;
    }
}

// At code sizes 2 to 8, a pseudo-random mix of single indices and runs of 0 to 39 repeats (one
// step in three) must round-trip; cut data and a request for more indices than were encoded must
// both fail.
TEST(GifLzw, IndicesComeBackAsTheyWentIn) {
    // Runs, noise, and more than 4096 codes (the table is cleared and
    // started again), at every code size.
    for (int bits = 2; bits <= 8; ++bits) {
        SCOPED_TRACE(bits);
        std::vector<uint8_t> indices;
        uint32_t seed = 12345u + static_cast<uint32_t>(bits);
        for (int k = 0; k < 60000; ++k) {
            // A linear congruential step; bits 16 and up pick the index, bits 24 and up the run
            // length, and the modulus keeps every index below 2^bits.
            seed = seed * 1103515245u + 12345u;
            const int run = k % 3 == 0 ? static_cast<int>((seed >> 24) % 40) : 1;
            for (int r = 0; r < run; ++r)
                indices.push_back(static_cast<uint8_t>((seed >> 16) % (1u << bits)));
        }
        const std::string data = lzw_encode(indices, bits);
        std::vector<uint8_t> back;
        ASSERT_TRUE(lzw_decode(data, indices.size(), &back, true));
        EXPECT_EQ(back, indices);
        // Cut short or asked for more: refused.
        EXPECT_FALSE(lzw_decode(data.substr(0, data.size() / 2), indices.size(), &back));
        EXPECT_FALSE(lzw_decode(data, indices.size() + 1, &back));
    }
    // The end code at the width the decoder has reached: short streams end
    // at every width change (11 codes of 2-bit indices end right where the
    // decoder widens to 5 bits).
    for (int length = 1; length < 300; ++length) {
        std::vector<uint8_t> indices;
        uint32_t seed = static_cast<uint32_t>(length);
        for (int k = 0; k < length; ++k) {
            seed = seed * 1103515245u + 12345u;
            indices.push_back(static_cast<uint8_t>((seed >> 16) % 4));
        }
        std::vector<uint8_t> back;
        EXPECT_TRUE(lzw_decode(lzw_encode(indices, 2), indices.size(), &back, true)) << length;
    }
    const std::vector<uint8_t> eleven = {0, 1, 2, 3, 0, 2, 1, 3, 1, 0, 3};
    std::vector<uint8_t> back;
    EXPECT_TRUE(lzw_decode(lzw_encode(eleven, 2), eleven.size(), &back, true));
    EXPECT_EQ(back, eleven);
    // ImageMagick's coding reads the same, also past a full table (kept
    // rather than cleared at once).
    for (size_t side : {size_t{36}, size_t{300}}) {
        SCOPED_TRACE(side);
        WandPtr noise = noise_frame(side * 4 / 3, side);
        MagickSetImageFormat(noise.get(), "GIF");
        MagickQuantizeImage(noise.get(), 64, sRGBColorspace, 0, MagickFalse, MagickFalse);
        size_t length = 0;
        lumivex::platform::MagickMemoryPtr<unsigned char> blob(
            MagickGetImageBlob(noise.get(), &length));
        GifPicture pic;
        std::string why;
        const std::string file(reinterpret_cast<const char*>(blob.get()), length);
        ASSERT_TRUE(parse_gif_picture(file, &pic, &why)) << why;
        std::vector<uint8_t> theirs;
        // The index count is width times height, e.g. 400 * 300 = 120000 for side 300.
        ASSERT_TRUE(lzw_decode(pic.data, side * 4 / 3 * side, &theirs));
        // The first byte of pic.data is read as the LZW minimum code size; the replacement below
        // covers the whole of pic.data, so lzw_encode's output has to begin with that byte as
        // well.
        const int bits = static_cast<unsigned char>(pic.data[0]);
        std::string ours = file;
        // The offset is a pointer difference, so this relies on pic.data pointing into file's own
        // buffer.
        ours.replace(static_cast<size_t>(pic.data.data() - file.data()), pic.data.size(),
                     lzw_encode(theirs, bits));
        WandPtr a = lumivex::platform::new_wand(), b = lumivex::platform::new_wand();
        ASSERT_EQ(MagickReadImageBlob(a.get(), file.data(), file.size()), MagickTrue);
        ASSERT_EQ(MagickReadImageBlob(b.get(), ours.data(), ours.size()), MagickTrue);
        EXPECT_EQ(lumivex::test::differing_pixels(a.get(), b.get()), 0u);
    }
}

// The encoder is given marks: a marked pixel may be written as its own index or as 7, whichever
// codes shorter. Decoded output must be right everywhere else, must use 7 somewhere, and must be
// no longer than slack times the shorter of the two fixed encodings.
TEST(GifLzw, MarkedPixelsTakeWhicheverIndexCodesShorter) {
    // A window's text lines (indices 1 to 3 on 0) that stay as they are
    // (marked, may be written as the transparent 7) around a strip whose
    // letters change; and noise marked at random.
    struct Case {
        const char* name;
        std::function<uint8_t(size_t x, size_t y)> index;
        std::function<bool(size_t x, size_t y)> marked;
        double slack;
    };
    const size_t w = 320, h = 200;
    const std::vector<Case> cases = {
        {"text lines around a changed strip",
         [](size_t x, size_t y) {
             // Letters occupy six rows in each nine and five of every eleven columns along a
             // diagonal, with index 1, 2 or 3 chosen by 40-pixel column band; everything else is
             // 0. Index 7 never occurs.
             return static_cast<uint8_t>(y % 9 < 6 && (x * 7 + y) % 11 < 5 ? 1 + (x / 40) % 3 : 0);
         },
         [](size_t x, size_t y) {
             // In the strip, the background between the letters stays too.
             return y < 90 || y > 110 || !(y % 9 < 6 && (x * 7 + y) % 11 < 5);
         },
         1.0},
        {"noise, half marked",
         [](size_t x, size_t y) {
             // Values 0 to 6, never 7, so any 7 in the decoded output must have come from a mark.
             return static_cast<uint8_t>(((x * 2654435761u) ^ (y * 40503u)) % 7);
         },
         [](size_t x, size_t y) { return ((x * 31 + y * 17) % 5) < 3; }, 1.02},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> indices, all_transparent;
        std::vector<unsigned char> marks;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                indices.push_back(c.index(x, y));
                marks.push_back(c.marked(x, y) ? 1 : 0);
                // The fixed alternative that writes 7 for every marked pixel.
                all_transparent.push_back(marks.back() ? 7 : indices.back());
            }
        const std::string flexible = lzw_encode(indices, 3, marks, 7);
        std::vector<uint8_t> back;
        ASSERT_TRUE(lzw_decode(flexible, indices.size(), &back, true));
        size_t wrong = 0, taken = 0;
        for (size_t i = 0; i < indices.size(); ++i) {
            // A 7 at a marked pixel is an allowed substitution; any other mismatch, including a 7
            // at an unmarked pixel (no index here is 7), counts as wrong.
            if (back[i] == 7 && marks[i])
                ++taken;
            else if (back[i] != indices[i])
                ++wrong;
        }
        EXPECT_EQ(wrong, 0u);
        EXPECT_GT(taken, 0u);
        // No longer than either fixed choice where the marked pixels lie
        // together; on noise, greedy matching may lose a little.
        const double plain = static_cast<double>(lzw_encode(indices, 3).size());
        const double cleared = static_cast<double>(lzw_encode(all_transparent, 3).size());
        // A slack of 1.0 for the grouped text marks means no loss at all is allowed there; the
        // noise case may be up to 2% longer.
        EXPECT_LE(static_cast<double>(flexible.size()), c.slack * std::min(plain, cleared))
            << plain << " plain, " << cleared << " all marked transparent";
    }
}
