/*
 * Turns the output panel's choices into OutputSettings and composes each frame from them.
 * prepare_output_settings runs once before a build, fixing the size and validating the crop and
 * icon. Each composing thread then gets its own icon copy from icon_copies. For every frame,
 * compose_frame calls compose_whole, which loads the picture, fits it to the canvas, draws text
 * and icon and treats alpha by mode, then applies the crop. composed_pixels exports such a frame
 * as raw 16-bit RGBA for comparing two frames.
 */
#include "output/compose.hpp"

#include <cmath>
#include <cstdlib>

#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::output {

// Index 0 and any out-of-range index give 0, meaning no quantisation; the default index 3 gives
// 256.
int color_count_for_index(int index) {
    static const int table[] = {0, 512, 384, 256, 192, 128, 96, 64, 32, 16, 8, 4, 2};
    return index >= 0 && index < 13 ? table[index] : 0;
}

// Index 0 and out-of-range indexes give 0 (posterize off); index 4 gives 18 levels.
int posterize_levels_for_index(int index) {
    static const int table[] = {0, 32, 24, 20, 18, 16, 14, 12, 10, 8, 6};
    return index >= 0 && index < 11 ? table[index] : 0;
}

// Index 0 and out-of-range indexes give 0, meaning no dither; index 9 gives 85%.
float dither_percent_for_index(int index) {
    static const float table[] = {0, 100, 99, 98, 97, 96, 95, 93, 90, 85, 80, 70, 60, 50};
    return index >= 0 && index < 14 ? table[index] : 0;
}

bool dither_enabled(int bg_fill) {
    // Fills 0 and 3 are the two transparent backgrounds.
    return bg_fill == 0 || bg_fill == 3;
}

long gif_ticks(double delay) {
    return frames::delay_ticks(delay);
}

bool prepare_output_settings(const PanelChoices& panel, const frames::FrameList& list,
                             OutputSettings* s, image::IconOverlay* icon,
                             support::PromptOwner owner) {
    // The size comes from the first frame's header alone; its pixels are not decoded here.
    if (panel.size_from_first) {
        image::ImageHeader h;
        const frames::FrameEntry* first = list.entry(0);
        if (!first || !image::read_image_header(first->item->path, &h)) {
            // The reader's own reason is used when there is one. With no first frame at all, the
            // message asks whether the pictures were deleted.
            std::string why = first ? support::read_problem(first->item->path) : std::string();
            if (why.empty()) why = "文件已损坏，或不是支持的图片格式。";
            support::prompt(
                first ? support::file_problem_text("无法读取第1张图片的尺寸数据", first->item->path,
                                                   why)
                      : std::string("无法读取第1张图片的尺寸数据, 请检查图片是否被删除。"),
                "错误", support::PromptIcon::Warning, owner);
            return false;
        }
        s->width = h.width;
        s->height = h.height;
    } else {
        s->width = panel.width;
        s->height = panel.height;
    }
    // An output the program could not read back is refused before any work:
    // a project's 16384 x 16384 would take gigabytes per frame.
    if (s->width < 1 || s->height < 1 || image::picture_too_large(s->width, s->height)) {
        support::prompt("输出尺寸 " + std::to_string(s->width) + " x " + std::to_string(s->height) +
                            " 太大。最大支持边长 " + std::to_string(image::kMaxPictureSide) +
                            " 像素、总计 " + std::to_string(image::kMaxPicturePixels / 10000) +
                            " 万像素，请选择小一些的输出尺寸。",
                        "提示", support::PromptIcon::Warning, owner);
        return false;
    }
    // The crop is checked against the full, uncropped size; an unset crop always passes.
    if (panel.crop.set() && !crop_fits(panel.crop, s->width, s->height)) {
        support::prompt("裁剪区域 " + crop_text(panel.crop) + " 超出了输出尺寸 " +
                            std::to_string(s->width) + " x " + std::to_string(s->height) +
                            "，请重新选择裁剪区域。",
                        "提示", support::PromptIcon::Warning, owner);
        return false;
    }
    s->crop = panel.crop;
    // The icon is placed on the full canvas, because composition happens before the crop.
    if (!image::prepare_icon(panel.icon_checked, panel.icon_path, panel.icon_position, s->width,
                             s->height, icon, owner))
        return false;
    s->color_count = color_count_for_index(panel.color_index);
    s->posterize_levels = posterize_levels_for_index(panel.uniformity_index);
    // Indexes 1 to 9 are the loop counts themselves; 0 and anything out of range mean endless.
    s->loop_count = panel.loop_index >= 0 && panel.loop_index <= 9 ? panel.loop_index : 0;
    s->alpha_dither_percent = dither_percent_for_index(panel.dither_index);
    s->bg_fill = panel.bg_fill;
    s->bg_color = platform::bg_color_for_fill(panel.bg_fill);
    s->font_size = panel.font_size;
    // Colour indexes above 5 are drawn with an outline.
    s->outline = panel.text_color_index > 5;
    return true;
}

namespace {

// Midpoint of the 16-bit alpha range 0..65535, used as the opaque/transparent threshold.
constexpr double kHalfAlpha = 32767.5;

void quantize(MagickWand* wand, int colors) {
    // Tree depth 0, no dither and no error measurement.
    MagickQuantizeImage(wand, static_cast<size_t>(colors), MagickGetImageColorspace(wand), 0,
                        MagickFalse, MagickFalse);
}

void jpeg_settings(MagickWand* wand) {
    MagickSetImageCompression(wand, JPEGCompression);
    MagickSetImageCompressionQuality(wand, 91);
}

// Transparent pixels take a white background; the frame becomes a video picture.
void flatten_with_background(MagickWand* canvas, const OutputSettings& s) {
    // Colours are reduced before the background is applied.
    if (s.color_count > 0) quantize(canvas, s.color_count);
    platform::PixelWandPtr white = platform::new_pixel_wand();
    PixelSetColor(white.get(), "#FFFFFF");
    MagickSetImageBackgroundColor(canvas, white.get());
    MagickSetImageAlphaChannel(canvas, BackgroundAlphaChannel);
    jpeg_settings(canvas);
}

}  // namespace

// One entry per thread, indexed by thread number; each copy gets its own clone. When the icon has
// no wand, the copies keep only the position, and compose_whole then draws no icon.
std::vector<image::IconOverlay> icon_copies(const image::IconOverlay& icon, int threads) {
    std::vector<image::IconOverlay> icons(static_cast<size_t>(threads));
    for (image::IconOverlay& copy : icons) {
        if (icon.wand) copy.wand.reset(CloneMagickWand(icon.wand.get()));
        copy.x = icon.x;
        copy.y = icon.y;
    }
    return icons;
}

namespace {

WandPtr compose_whole(const frames::FrameItem& item, ComposeMode mode, bool for_preview,
                      const ComposeContext& ctx, std::string* read_error);

}  // namespace

WandPtr compose_frame(const frames::FrameItem& item, ComposeMode mode, bool for_preview,
                      const ComposeContext& ctx, std::string* read_error) {
    // Text and icon positions are in full-canvas coordinates, so the crop must come after
    // composition.
    WandPtr frame = compose_whole(item, mode, for_preview, ctx, read_error);
    const Crop& c = ctx.settings.crop;
    if (frame && c.set()) {
        MagickCropImage(frame.get(), static_cast<size_t>(c.width), static_cast<size_t>(c.height),
                        c.x, c.y);
        // Resets the page so the cut frame carries no offset. For example, 200x100+50+30 of a
        // 400x400 frame gives a 200x100 image with page 200x100+0+0.
        MagickSetImagePage(frame.get(), static_cast<size_t>(c.width), static_cast<size_t>(c.height),
                           0, 0);
    }
    return frame;
}

namespace {

WandPtr compose_whole(const frames::FrameItem& item, ComposeMode mode, bool for_preview,
                      const ComposeContext& ctx, std::string* read_error) {
    const OutputSettings& s = ctx.settings;
    std::string error;
    WandPtr image = image::try_load_for_compose(item.path, &error);
    if (!image) {
        // A caller that passes `read_error` gets the message and shows it itself; otherwise it is
        // prompted here.
        if (read_error)
            *read_error = std::move(error);
        else
            support::prompt(error, "错误", support::PromptIcon::Error, ctx.owner);
        return nullptr;
    }
    WandPtr canvas = image::fit_to_canvas(
        static_cast<size_t>(s.width), static_cast<size_t>(s.height), std::move(image), s.bg_color);

    // Dereferenced without a check: every FrameItem must carry a text object.
    const frames::FrameText& t = *item.text;
    if (t.enabled && !t.text.empty()) {
        // A frame whose font is gone is drawn with the first font; without any
        // font there is no text at all.
        if (const std::string* font = ctx.fonts.resolve(t.font_name)) {
            image::TextImage text = image::render_text(
                s.width, s.height, t.text, frames::color_text(t.outline_color),
                frames::color_text(t.color), *font, s.font_size, t.position, s.outline, s.margins);
            if (text.wand) {
                MagickSetImageAlphaChannel(text.wand.get(), ActivateAlphaChannel);
                // The text's fractional position is truncated toward zero.
                MagickCompositeImage(canvas.get(), text.wand.get(), OverCompositeOp,
                                     static_cast<long>(std::trunc(text.x)),
                                     static_cast<long>(std::trunc(text.y)));
            }
        }
    }
    if (ctx.icon.wand)
        MagickCompositeImage(canvas.get(), ctx.icon.wand.get(), OverCompositeOp, ctx.icon.x,
                             ctx.icon.y);

    // Video frames and previews are flattened; GIF frames keep their alpha for the GIF encoder.
    const bool flatten = mode == ComposeMode::Video || for_preview;
    if (MagickGetImageAlphaChannel(canvas.get()) != MagickTrue) {
        if (!flatten) return canvas;
        if (s.color_count > 0) quantize(canvas.get(), s.color_count);
        platform::MagickMemoryPtr<char> format(MagickGetImageFormat(canvas.get()));
        // A picture already in JPEG keeps the compression it was read with.
        if (!format || std::string(format.get()) != "JPEG") jpeg_settings(canvas.get());
        return canvas;
    }
    // Alpha is levelled with a black point at half and a white point at the chosen percent of
    // 65535 (80% gives 52428). A thresholded, ordered-posterized copy serves as the remap palette,
    // with Floyd-Steinberg dithering. The result replaces the canvas's opacity.
    if (dither_enabled(s.bg_fill) && s.alpha_dither_percent > 0) {
        WandPtr level(CloneMagickWand(canvas.get()));
        MagickLevelImageChannel(level.get(), AlphaChannel, kHalfAlpha, 1.0,
                                static_cast<double>(s.alpha_dither_percent) * 65535.0 / 100.0);
        WandPtr mask(CloneMagickWand(canvas.get()));
        MagickThresholdImageChannel(mask.get(), AlphaChannel, kHalfAlpha);
        MagickOrderedPosterizeImage(mask.get(), "o8x8,4");
        MagickRemapImage(level.get(), mask.get(), FloydSteinbergDitherMethod);
        MagickSetImageAlphaChannel(level.get(), ActivateAlphaChannel);
        MagickCompositeImage(canvas.get(), level.get(), CopyOpacityCompositeOp, 0, 0);
    } else {
        // Without dither every pixel becomes either fully opaque or fully transparent at the
        // half-alpha threshold.
        MagickThresholdImageChannel(canvas.get(), AlphaChannel, kHalfAlpha);
    }
    if (flatten) flatten_with_background(canvas.get(), s);
    return canvas;
}

}  // namespace

std::string composed_pixels(const frames::FrameItem& item, ComposeMode mode,
                            const ComposeContext& ctx) {
    std::string error;
    // The error is collected and dropped, so a frame that fails to load gives "" without a prompt.
    WandPtr w = compose_frame(item, mode, false, ctx, &error);
    if (!w) return std::string();
    const size_t width = MagickGetImageWidth(w.get());
    const size_t height = MagickGetImageHeight(w.get());
    // 8 bytes a pixel (4 channels of 16 bits): a 400x400 frame takes 1,280,000 bytes.
    std::string px(width * height * 8, '\0');
    if (MagickExportImagePixels(w.get(), 0, 0, width, height, "RGBA", ShortPixel, px.data()) ==
        MagickFalse)
        return std::string();
    return px;
}

}  // namespace lumivex::output
