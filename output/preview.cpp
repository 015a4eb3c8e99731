/*
 * Builds the preview frames from a prepared job and works out how the player times and places
 * them. build_preview picks one of two paths by the background fill. The plain path turns each
 * composed frame into a JPEG and lays it over the previous JPEG when the background is
 * transparent. The de-ghosting path (fill 3) flattens each colour-reduced frame on white, or keeps
 * a lone frame as composed. Both end on the stop flag or on the first frame that cannot be
 * composed.
 */
#include "output/preview.hpp"

#include <climits>
#include <cmath>

#include "image/image.hpp"
#include "output/gif_build.hpp"
#include "platform/magick_handles.hpp"

namespace lumivex::output {

namespace {

using platform::WandPtr;

bool stopped(const std::atomic<int>* stop) {
    return stop && stop->load() != 0;
}

std::string blob_of(MagickWand* img) {
    size_t length = 0;
    platform::MagickMemoryPtr<unsigned char> data(MagickGetImageBlob(img, &length));
    if (!data) return std::string();
    return std::string(reinterpret_cast<const char*>(data.get()), length);
}

// Pads the counter to the width of the frame count, so with 150 frames the counter reads "  7 /
// 150" and the line keeps its length.
const char* status_format(size_t count) {
    return count > 99 ? "生成预览数据: %3d / %d"
                      : (count > 9 ? "生成预览数据: %2d / %d" : "生成预览数据: %d / %d");
}

// Holds references to the caller's job, fonts and status callback, so it lives only for one
// build_preview call.
struct Builder {
    const PreparedJob& job;
    const image::FontTable& fonts;
    const std::function<void(const std::string&)>& status;
    const std::atomic<int>* stop;
    std::string posterize_argument;

    void progress(size_t i) const {
        if (status)
            status(pipeline::status_progress_line(status_format(job.frames.size()),
                                                  static_cast<int>(i + 1),
                                                  static_cast<int>(job.frames.size())));
    }
    void posterize(MagickWand* img) const {
        if (job.settings.posterize_levels > 0)
            MagickOrderedPosterizeImage(img, posterize_argument.c_str());
    }
    // The frame composed for the preview; null after its message.
    WandPtr compose(size_t i) const {
        // A function-local static, so the context's icon reference stays valid when the job has no
        // icon.
        static const image::IconOverlay kNoIcon;
        const ComposeContext ctx{job.settings, fonts, job.icon ? *job.icon : kNoIcon, job.owner};
        const frames::FrameItem item = job.frames[i].as_item();
        std::string error;
        WandPtr img = compose_frame(item, ComposeMode::Gif, true, ctx, &error);
        // When compose_frame leaves no message, the frame's path is named instead; the building
        // loop then returns nullopt.
        if (!img)
            support::prompt(error.empty() ? "无法读取图片:\n" + item.path : error, "错误",
                            support::PromptIcon::Error, job.owner);
        return img;
    }

    // Frame i as the player gets it: a JPEG, posterized again after the
    // format change, with its delay.
    void keep(PreviewFrames& out, MagickWand* img, size_t i) const {
        MagickSetImageFormat(img, "JPEG");
        posterize(img);
        // blob_of gives an empty string when ImageMagick returns no blob, and the frame still gets
        // its delay entry.
        out.blobs.push_back(blob_of(img));
        out.delays.push_back(static_cast<float>(job.frames[i].delay));
        progress(i);
    }

    std::optional<PreviewFrames> plain() const {
        PreviewFrames out;
        for (size_t i = 0; i < job.frames.size(); ++i) {
            if (stopped(stop)) return std::nullopt;
            WandPtr img = compose(i);
            if (!img) return std::nullopt;
            // Over a transparent background each frame is seen over the one
            // before, as the GIF shows it.
            if (i > 0 && job.settings.bg_fill == 0 && MagickGetImageAlphaChannel(img.get())) {
                // The previous frame is read back from its JPEG, which already holds the earlier
                // blending; when it does not read, this frame is shown alone.
                WandPtr prev = platform::new_wand();
                const std::string& before = out.blobs.back();
                if (MagickReadImageBlob(prev.get(), before.data(), before.size()) == MagickTrue) {
                    MagickCompositeImage(prev.get(), img.get(), OverCompositeOp, 0, 0);
                    img = std::move(prev);
                }
            }
            keep(out, img.get(), i);
        }
        return out;
    }

    // De-ghosting clears the picture before every frame, so the GIF keeps
    // each frame whole; the preview shows each whole frame on white, one at a
    // time, as the viewer would.
    std::optional<PreviewFrames> deghosting() const {
        // A lone frame skips the loop, so its colour-reduced form is kept as a GIF rather than a
        // JPEG.
        if (job.frames.size() == 1) return single();
        PreviewFrames out;
        for (size_t i = 0; i < job.frames.size(); ++i) {
            if (stopped(stop)) return std::nullopt;
            WandPtr img = compose(i);
            if (!img) return std::nullopt;
            posterize(img.get());
            reduce_gif_colours(img.get(), job.settings.color_count);
            // Transparent parts become white: the background colour is set before the alpha
            // channel is removed.
            if (MagickGetImageAlphaChannel(img.get())) {
                platform::PixelWandPtr white = platform::new_pixel_wand();
                PixelSetColor(white.get(), "#ffffff");
                MagickSetImageBackgroundColor(img.get(), white.get());
                MagickSetImageAlphaChannel(img.get(), RemoveAlphaChannel);
            }
            keep(out, img.get(), i);
        }
        return out;
    }

    // One de-ghosted frame is shown as the composition made it (a GIF when
    // its colours were reduced).
    std::optional<PreviewFrames> single() const {
        WandPtr img = compose(0);
        if (!img) return std::nullopt;
        posterize(img.get());
        // With colours to reduce, the frame is quantised in its own colour space and encoded as
        // GIF; otherwise it keeps the format compose_frame gave it.
        if (job.settings.color_count > 0) {
            MagickSetImageFormat(img.get(), "GIF");
            MagickQuantizeImage(img.get(), static_cast<size_t>(job.settings.color_count),
                                MagickGetImageColorspace(img.get()), 0, MagickFalse, MagickFalse);
        }
        PreviewFrames out;
        out.blobs.push_back(blob_of(img.get()));
        out.delays.push_back(static_cast<float>(job.frames[0].delay));
        progress(0);
        return out;
    }
};

}  // namespace

std::optional<PreviewFrames> build_preview(const PreparedJob& job, const image::FontTable& fonts,
                                           const std::function<void(const std::string&)>& status,
                                           const std::atomic<int>* stop) {
    if (job.frames.empty()) return std::nullopt;
    // The argument "o8x8,N" names ImageMagick's 8x8 ordered dither map with N levels; posterize
    // uses it only when N is positive.
    Builder b{job, fonts, status, stop, "o8x8," + std::to_string(job.settings.posterize_levels)};
    std::optional<PreviewFrames> frames = job.settings.bg_fill == 3 ? b.deghosting() : b.plain();
    // The flag is checked again after building, so a stop during the last frame still discards the
    // result.
    if (stopped(stop)) return std::nullopt;
    return frames;
}

int preview_wait_ms(double delay) {
    // The 0.00012 keeps a delay like 0.07 from truncating below 70 ms. For example, 0.2 s gives
    // 200 - 10 = 190 ms, and 0.02 s gives 20, which becomes 90.
    const int c = static_cast<int>((delay + 0.00012) * 1000);
    return c < 30 ? 90 : c - 10;
}

int preview_rounds(int loop_count) {
    return loop_count == 0 ? INT_MAX : loop_count;
}

PreviewPlace preview_place(int cw, int ch, int pw, int ph) {
    PreviewPlace p;
    const int aw = cw - 16, ah = ch - 16;
    p.width = pw;
    p.height = ph;
    // Only a picture larger than the area inside the border is scaled, by the smaller ratio. A
    // 400x300 window and an 800x400 picture give area 384x284, scale 0.48, and 384x192 placed at
    // (8, 54).
    if (pw > 0 && ph > 0 && (aw < pw || ah < ph)) {
        const float s = std::min(static_cast<float>(aw) / static_cast<float>(pw),
                                 static_cast<float>(ah) / static_cast<float>(ph));
        p.width = static_cast<int>(std::floor(static_cast<float>(pw) * s + 0.5f));
        p.height = static_cast<int>(std::floor(static_cast<float>(ph) * s + 0.5f));
    }
    p.x = (aw - p.width) / 2 + 8;
    p.y = (ah - p.height) / 2 + 8;
    return p;
}

}  // namespace lumivex::output
