/*
 * Wraps ImageMagick reading, writing and canvas work. Every read goes through read_file, which
 * admits only regular files whose declared size is within the limits. The loaders then strip the
 * picture, drop a BMP's alpha and convert CMYK to sRGB. Failures become user messages built from
 * the wand's exception, the saved errno and a check of the file itself, while ImageMagick's own
 * text goes to the detail log. fit_size and fit_to_canvas share one scaling rule, and the
 * thumbnail code builds a framed PNG in memory.
 */
#include "image/image.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "image/image_probe.hpp"
#include "support/problems.hpp"
#include "support/prompter.hpp"
#include "support/text.hpp"

namespace lumivex::image {

using platform::MagickMemoryPtr;
using platform::new_pixel_wand;
using platform::new_wand;

namespace {

// Source name shown in this layer's messages.
constexpr const char* kSource = "image";

std::string format_of(MagickWand* wand) {
    MagickMemoryPtr<char> f(MagickGetImageFormat(wand));
    return f ? std::string(f.get()) : std::string();
}

bool read_file(MagickWand* wand, const std::string& path) {
    // Only regular files (a FIFO would block the reader), and nothing whose
    // header declares a picture too large to decode safely.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int64_t width = 0, height = 0;
    // A file is rejected here only when its header yields a size; a header that cannot be read
    // leaves the decision to ImageMagick.
    if (read_declared_size(path, &width, &height) && picture_too_large(width, height)) return false;
    const std::string name = support::native_to_utf8(path);
    return MagickReadImage(wand, name.c_str()) == MagickTrue;
}

}  // namespace

std::string magick_exception(MagickWand* wand) {
    ExceptionType severity;
    MagickMemoryPtr<char> d(MagickGetException(wand, &severity));
    return d ? std::string(d.get()) : std::string();
}

std::string magick_error_text(const std::string& what, const char* source, unsigned long line,
                              MagickWand* wand) {
    return what + " 发生错误：\n\n" + source + " unknown " + std::to_string(line) + " " +
           magick_exception(wand);
}

void ensure_srgb(MagickWand* wand) {
    if (MagickGetImageColorspace(wand) == CMYKColorspace)
        MagickTransformImageColorspace(wand, sRGBColorspace);
}

std::string magick_failure_reason(MagickWand* wand, bool writing) {
    // errno is saved first, because the calls below can change it.
    const int err = errno;
    ExceptionType kind = UndefinedException;
    MagickMemoryPtr<char> text(MagickGetException(wand, &kind));
    if (text && *text.get()) support::note_detail(text.get());
    // Warnings are the errors' kinds less 100.
    const int k = kind >= 400 ? kind : kind + 100;
    switch (k) {
        case ResourceLimitError:
        case CacheError:
            // A resource or cache failure caused by a full disk or an exhausted quota is reported
            // as that system error, worded as a write failure.
            if (err == ENOSPC || err == EDQUOT) return support::errno_reason(err, true);
            return "内存或临时磁盘空间不足。请关闭一些程序、清理磁盘，或减少图片的数量或尺寸后重试"
                   "。";
        case FileOpenError:
        case BlobError:
            if (err != 0) return support::errno_reason(err, writing);
            return writing ? "无法写入文件。请检查磁盘空间和文件夹的权限。"
                           : "无法打开文件。请检查文件是否存在、是否有读取权限。";
        case CorruptImageError:
        case MissingDelegateError:
        case CoderError:
            return "文件已损坏，或不是支持的图片格式。";
        case PolicyError:
            return "这种文件被安全策略禁止处理。";
        default:
            if (writing && (err == ENOSPC || err == EDQUOT || err == EIO || err == EROFS))
                return support::errno_reason(err, true);
            return "图片处理出错。详细信息在信息窗口（F2）中。";
    }
}

std::string read_failure_text(const std::string& path, MagickWand* wand) {
    // The decoder's text is logged first. The user's reason is then chosen in order: a problem
    // found with the file itself, a declared size over the limits, and otherwise the generic
    // damaged-file message.
    if (wand) support::note_detail(magick_error_text("MagickReadImage()", kSource, 240, wand));
    std::string why = support::read_problem(path);
    int64_t width = 0, height = 0;
    if (why.empty() && read_declared_size(path, &width, &height) &&
        picture_too_large(width, height))
        why = "图片尺寸过大(" + std::to_string(width) + " x " + std::to_string(height) +
              ")，最大支持边长 " + std::to_string(kMaxPictureSide) + " 像素、总计 " +
              std::to_string(kMaxPicturePixels / 10000) + " 万像素的图片。";
    if (why.empty()) why = "文件已损坏，或不是支持的图片格式。请检查这张图片，或把它从列表中移除。";
    return support::file_problem_text("无法读取图片", path, why);
}

bool read_image_into(MagickWand* wand, const std::string& path) {
    if (!read_file(wand, path)) return false;
    MagickStripImage(wand);
    if (format_of(wand) == "BMP") MagickSetImageAlphaChannel(wand, DeactivateAlphaChannel);
    ensure_srgb(wand);
    return true;
}

bool write_image(MagickWand* wand, const std::string& path) {
    const std::string name = support::native_to_utf8(path);
    return MagickWriteImage(wand, name.c_str()) == MagickTrue;
}

WandPtr load_for_compose(const std::string& path, support::PromptOwner owner) {
    std::string error;
    WandPtr wand = try_load_for_compose(path, &error);
    if (!wand) support::prompt(error, "错误", support::PromptIcon::Error, owner);
    return wand;
}

WandPtr try_load_for_compose(const std::string& path, std::string* error) {
    WandPtr wand = new_wand();
    if (!read_file(wand.get(), path)) {
        *error = read_failure_text(path, wand.get());
        return nullptr;
    }
    const std::string format = format_of(wand.get());
    MagickStripImage(wand.get());
    if (format == "BMP") MagickSetImageAlphaChannel(wand.get(), DeactivateAlphaChannel);

    // After the conversion, the picture is round-tripped through JPEG. A quality below 95,
    // including 0, is raised to 95, and a higher one is kept. The encoded blob then replaces the
    // wand's images; if encoding yields nothing, the wand keeps the converted picture as it is.
    if (MagickGetImageColorspace(wand.get()) == CMYKColorspace) {
        // A CMYK picture enters the pipeline as an sRGB JPEG of quality >= 95.
        size_t quality = MagickGetImageCompressionQuality(wand.get());
        MagickTransformImageColorspace(wand.get(), sRGBColorspace);
        if (quality < 95) {
            MagickSetImageCompression(wand.get(), JPEGCompression);
            MagickSetImageCompressionQuality(wand.get(), 95);
        }
        MagickSetImageFormat(wand.get(), "JPEG");
        size_t length = 0;
        MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(wand.get(), &length));
        if (blob && length > 0) {
            // Emptying the wand first leaves the re-read JPEG as its only image.
            ClearMagickWand(wand.get());
            MagickReadImageBlob(wand.get(), blob.get(), length);
        }
    }
    return wand;
}

WandPtr new_canvas(size_t width, size_t height, const std::string& color) {
    WandPtr wand = new_wand();
    platform::PixelWandPtr pixel = new_pixel_wand();
    PixelSetColor(pixel.get(), color.c_str());
    MagickNewImage(wand.get(), width, height, pixel.get());
    return wand;
}

void fit_size(size_t w, size_t h, size_t width, size_t height, size_t* out_w, size_t* out_h) {
    *out_w = w;
    *out_h = h;
    // A picture that already fits keeps its size, so fit_size never enlarges.
    if (w <= width && h <= height) return;
    // Single precision, rounded half up, as the frames have always been scaled.
    float r = static_cast<float>(height) / static_cast<float>(h);
    auto cw = static_cast<size_t>(std::floor(static_cast<float>(w) * r + 0.5f));
    if (cw < width) {
        *out_w = cw > 1 ? cw : 1;
        *out_h = height;
    } else {
        float r2 = static_cast<float>(width) / static_cast<float>(w);
        auto ch = static_cast<size_t>(std::floor(static_cast<float>(h) * r2 + 0.5f));
        *out_w = width;
        *out_h = ch > 1 ? ch : 1;
    }
}

WandPtr fit_to_canvas(size_t width, size_t height, WandPtr image, const std::string& color) {
    const size_t w = MagickGetImageWidth(image.get());
    const size_t h = MagickGetImageHeight(image.get());
    // A picture of exactly the canvas size is composited only when it has alpha and the colour is
    // not "none", so that its transparent pixels take the canvas colour.
    if (w == width && h == height) {
        if (MagickGetImageAlphaChannel(image.get()) != MagickTrue ||
            support::equals_nocase(color, "none"))
            return image;
        WandPtr canvas = new_canvas(width, height, color);
        MagickCompositeImage(canvas.get(), image.get(), OverCompositeOp, 0, 0);
        return canvas;
    }
    WandPtr canvas = new_canvas(width, height, color);
    size_t nw = w, nh = h;
    fit_size(w, h, width, height, &nw, &nh);
    // The picture is scaled only when its size changes. Its real size is then read back, and the
    // signed offsets centre it: 800 x 400 on an 800 x 600 canvas lies at (0, 100).
    if (nw != w || nh != h) MagickScaleImage(image.get(), nw, nh);
    const size_t sw = MagickGetImageWidth(image.get());
    const size_t sh = MagickGetImageHeight(image.get());
    const auto x = (static_cast<long>(width) - static_cast<long>(sw)) / 2;
    const auto y = (static_cast<long>(height) - static_cast<long>(sh)) / 2;
    MagickCompositeImage(canvas.get(), image.get(), OverCompositeOp, x, y);
    return canvas;
}

bool is_cmyk_file(const std::string& path) {
    WandPtr wand = new_wand();
    // The whole file is decoded just to read its colour space.
    return read_file(wand.get(), path) && MagickGetImageColorspace(wand.get()) == CMYKColorspace;
}

bool is_still_image(MagickWand* wand) {
    // A current image with zero delay counts as still even in a multi-image file; with a delay,
    // only a single image is still.
    if (MagickGetImageDelay(wand) == 0) return true;
    return MagickGetNumberImages(wand) == 1;
}

int check_picture(const std::string& path) {
    WandPtr picture = new_wand();
    if (!read_file(picture.get(), path)) return 0;
    return is_still_image(picture.get()) ? 1 : -1;
}

Thumbnail make_thumbnail_icon(const std::string& path, int box_w, int box_h, MagickWand* badge,
                              long bx, long by) {
    Thumbnail result;
    WandPtr picture = new_wand();
    if (!read_file(picture.get(), path)) {
        result.message = std::string(kSource) + " unknown 1169 " + magick_exception(picture.get());
        return result;
    }
    if (!is_still_image(picture.get())) {
        result.code = -1;
        return result;
    }
    const std::string format = format_of(picture.get());
    // The first image: a PSD's flattened picture, a still multi-image GIF's first.
    MagickResetIterator(picture.get());
    if (format == "BMP") MagickSetImageAlphaChannel(picture.get(), DeactivateAlphaChannel);
    ensure_srgb(picture.get());

    const long bw = box_w - 2;
    const long bh = box_h - 2;
    long w = static_cast<long>(MagickGetImageWidth(picture.get()));
    long h = static_cast<long>(MagickGetImageHeight(picture.get()));
    if (w > bw || h > bh) {
        long tw, th;
        // This is integer division, so w / h < 1 means the picture is taller than wide and the
        // height fills the box. With an 82 x 82 box (80 x 80 usable), 300 x 600 becomes 40 x 80
        // and 600 x 300 becomes 80 x 40.
        if (w / h < 1) {
            tw = std::max(w * bh / h, 1L);
            th = bh;
        } else {
            tw = bw;
            th = std::max(h * bw / w, 1L);
        }
        MagickThumbnailImage(picture.get(), static_cast<size_t>(tw), static_cast<size_t>(th));
        // The thumbnail's actual size is read back, since centring must use it.
        w = static_cast<long>(MagickGetImageWidth(picture.get()));
        h = static_cast<long>(MagickGetImageHeight(picture.get()));
    }
    // The picture is centred on a white square two pixels smaller than the icon; the one-pixel
    // border added below brings it to THUMB_ICON_SIZE. Each offset is half the space left over.
    const long inner = THUMB_ICON_SIZE - 2;
    WandPtr canvas = new_canvas(static_cast<size_t>(inner), static_cast<size_t>(inner), "#FFFFFF");
    MagickCompositeImage(canvas.get(), picture.get(), OverCompositeOp, (inner - w) / 2,
                         (inner - h) / 2);
    // The badge goes on before the border, so (bx, by) are coordinates in the inner square.
    if (badge) MagickCompositeImage(canvas.get(), badge, OverCompositeOp, bx, by);
    platform::PixelWandPtr grey = new_pixel_wand();
    PixelSetColor(grey.get(), "#d4d0c8");
    MagickBorderImage(canvas.get(), grey.get(), 1, 1);
    // The list keeps the picture itself; PNG keeps it small and exact.
    MagickSetImageFormat(canvas.get(), "PNG");
    size_t length = 0;
    MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(canvas.get(), &length));
    // An empty encoding counts as a failure: code stays 0 and the message carries the canvas's
    // exception.
    if (!blob || length == 0) {
        result.message = std::string(kSource) + " unknown 1169 " + magick_exception(canvas.get());
        return result;
    }
    result.png.assign(reinterpret_cast<const char*>(blob.get()), length);
    result.code = 1;
    return result;
}

bool describe_image(const std::string& path, std::string* text) {
    WandPtr wand = new_wand();
    if (!read_file(wand.get(), path)) {
        *text = "注意: 这不是一个有效的图片";
        return false;
    }
    MagickSizeType size = 0;
    // MagickGetImageLength gives the byte length of the image as it was read.
    MagickGetImageLength(wand.get(), &size);
    const std::string format = format_of(wand.get());
    // For a PSD the iterator goes back to the first image, the flattened picture, so the text
    // describes its size rather than a layer's.
    if (format == "PSD") MagickResetIterator(wand.get());
    *text = describe_size_text(static_cast<int>(MagickGetImageWidth(wand.get())),
                               static_cast<int>(MagickGetImageHeight(wand.get())), format,
                               static_cast<long long>(size), true);
    return true;
}

}  // namespace lumivex::image
