#include "output/gif_stream.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "image/image.hpp"
#include "output/gif_build.hpp"
#include "output/gif_lzw.hpp"
#include "output/gif_writer.hpp"
#include "output/quantize.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "support/prompter.hpp"

namespace lumivex::output {

namespace {

// A frame made and optimised, waiting to be encoded.
struct Layer {
    WandPtr image;
    LayerChoice choice;
    bool whole = false;                // drawn whole: no crop
    std::vector<unsigned char> clear;  // of the rectangle: pixels made transparent
};

// Makes the marked pixels of the cropped layer transparent.
void clear_pixels(MagickWand* w, const std::vector<unsigned char>& clear) {
    const size_t width = MagickGetImageWidth(w), height = MagickGetImageHeight(w);
    if (width * height != clear.size()) return;
    MagickSetImageAlphaChannel(w, ActivateAlphaChannel);
    std::vector<uint16_t> px(clear.size() * 4);
    MagickExportImagePixels(w, 0, 0, width, height, "RGBA", ShortPixel, px.data());
    for (size_t i = 0; i < clear.size(); ++i)
        if (clear[i]) std::fill_n(&px[i * 4], 4, uint16_t{0});
    MagickImportImagePixels(w, 0, 0, width, height, "RGBA", ShortPixel, px.data());
}

// Posterizes and encodes a cropped layer; the GIF bytes, or empty when
// ImageMagick could not encode it.
std::string encode_cropped(MagickWand* w, const GifStream& s, const std::string& argument,
                           std::string* posterize_error) {
    if (s.posterize_levels >= 1 && MagickOrderedPosterizeImage(w, argument.c_str()) != MagickTrue)
        *posterize_error = image::magick_failure_reason(w, false);
    MagickSetImageFormat(w, "GIF");
    // Our own reduction where it gives ImageMagick's pixels: the colours
    // asked, or the GIF writer's own 256 with its dither.
    if (s.color_count >= 1) {
        if (!reduce_colours_in(w, static_cast<size_t>(s.color_count), false, false))
            MagickQuantizeImage(w, static_cast<size_t>(s.color_count), MagickGetImageColorspace(w),
                                0, MagickFalse, MagickFalse);
    } else {
        reduce_colours_in(w, 256, true, true);
    }
    size_t length = 0;
    platform::MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(w, &length));
    if (!blob || length == 0) return std::string();
    return std::string(reinterpret_cast<const char*>(blob.get()), length);
}

// Crops and encodes one layer. With pixels to clear, also without clearing
// them, and the smaller of the two is kept: in a small rectangle the runs
// of transparency can cost more than they save.
std::string encode_layer(Layer& layer, const GifStream& s, const std::string& argument,
                         std::string* posterize_error) {
    MagickWand* w = layer.image.get();
    if (!layer.whole) {
        const LayerRect& r = layer.choice.rect;
        MagickCropImage(w, r.width, r.height, r.x, r.y);
    }
    std::string plain;
    if (!layer.whole && !layer.clear.empty()) {
        WandPtr copy(CloneMagickWand(w));
        plain = encode_cropped(copy.get(), s, argument, posterize_error);
        clear_pixels(w, layer.clear);
    }
    std::string bytes = encode_cropped(w, s, argument, posterize_error);
    layer.image.reset();
    if (!plain.empty() && (bytes.empty() || plain.size() < bytes.size())) return plain;
    return bytes;
}

// Codes a layer ourselves against the file's colour table, which holds every
// colour of every frame: the pixels the layer leaves as they are may each be
// written as the transparent index or as their own colour, whichever makes
// the longer strings. Nothing when the frame has pixels that are not opaque
// (ImageMagick's coding decides those).
std::optional<IndexedLayer> index_layer(const Layer& layer, const std::string& table,
                                        size_t colours) {
    MagickWand* w = layer.image.get();
    const int canvas_w = static_cast<int>(MagickGetImageWidth(w));
    const int canvas_h = static_cast<int>(MagickGetImageHeight(w));
    IndexedLayer out;
    out.canvas_width = canvas_w;
    out.canvas_height = canvas_h;
    if (layer.whole) {
        out.width = canvas_w;
        out.height = canvas_h;
    } else {
        const LayerRect& r = layer.choice.rect;
        out.x = static_cast<int>(r.x);
        out.y = static_cast<int>(r.y);
        out.width = static_cast<int>(r.width);
        out.height = static_cast<int>(r.height);
    }
    const size_t count = static_cast<size_t>(out.width) * static_cast<size_t>(out.height);
    const bool alpha = MagickGetImageAlphaChannel(w) == MagickTrue;
    const size_t channels = alpha ? 4 : 3;
    std::vector<unsigned char> px(count * channels);
    if (MagickExportImagePixels(w, out.x, out.y, static_cast<size_t>(out.width),
                                static_cast<size_t>(out.height), alpha ? "RGBA" : "RGB", CharPixel,
                                px.data()) != MagickTrue)
        return std::nullopt;
    std::vector<uint32_t> sorted(colours);
    for (size_t k = 0; k < colours; ++k)
        sorted[k] = (uint32_t{static_cast<unsigned char>(table[k * 3])} << 16) |
                    (uint32_t{static_cast<unsigned char>(table[k * 3 + 1])} << 8) |
                    static_cast<unsigned char>(table[k * 3 + 2]);
    std::vector<uint8_t> indices(count);
    uint32_t last = ~0u;
    uint8_t last_index = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char* p = &px[i * channels];
        if (alpha && p[3] != 255) return std::nullopt;
        const uint32_t c = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
        if (c != last) {
            const auto it = std::lower_bound(sorted.begin(), sorted.end(), c);
            if (it == sorted.end() || *it != c) return std::nullopt;
            last = c;
            last_index = static_cast<uint8_t>(it - sorted.begin());
        }
        indices[i] = last_index;
    }
    int bits = 1;
    while ((size_t{3} << bits) < table.size()) ++bits;
    const bool flexible = !layer.whole && layer.clear.size() == count && colours < table.size() / 3;
    if (flexible && std::find(layer.clear.begin(), layer.clear.end(), 1) != layer.clear.end())
        out.transparent = static_cast<int>(colours);
    out.data = lzw_encode(indices, std::max(2, bits),
                          flexible ? layer.clear : std::vector<unsigned char>(), out.transparent);
    return out;
}

// The frames' colours, when all of them together are few enough for one
// colour table (sorted, 8 bits a channel): the smaller-file option's table for
// the whole file. Empty when there are more, or when stopped.
std::string common_colour_table(const GifStream& s, const std::function<bool()>& stopped,
                                size_t* count) {
    const int n = s.frames;
    std::vector<std::vector<uint32_t>> found(static_cast<size_t>(n));
    std::vector<uint32_t> all;
    bool too_many = false;
    pipeline::run_in_order(
        n, std::max(1, s.threads),
        [&](int i, int t) {
            std::string error;
            WandPtr w = s.make(i, t, &error);
            // The build itself tells, or leaves the frame out.
            if (!w) return static_cast<bool>(s.leave_out);
            const size_t width = MagickGetImageWidth(w.get()),
                         height = MagickGetImageHeight(w.get());
            std::vector<unsigned char> rgb(width * height * 3);
            MagickExportImagePixels(w.get(), 0, 0, width, height, "RGB", CharPixel, rgb.data());
            std::vector<uint32_t>& colours = found[static_cast<size_t>(i)];
            uint32_t last = ~0u;  // pictures are mostly runs of one colour
            for (size_t p = 0; p < rgb.size(); p += 3) {
                const uint32_t c =
                    (uint32_t{rgb[p]} << 16) | (uint32_t{rgb[p + 1]} << 8) | rgb[p + 2];
                if (c == last) continue;
                last = c;
                if (std::find(colours.begin(), colours.end(), c) != colours.end()) continue;
                colours.push_back(c);
                if (colours.size() > 256) break;
            }
            return true;
        },
        [&](int i) {
            for (uint32_t c : found[static_cast<size_t>(i)])
                if (std::find(all.begin(), all.end(), c) == all.end()) all.push_back(c);
            found[static_cast<size_t>(i)] = std::vector<uint32_t>();
            too_many = all.size() > 256;
            if (s.progress) {
                const pipeline::Report r = pipeline::loading_report(i + 1, n, s.loading_label);
                s.progress->report(r.text, r.position);
            }
            return !too_many;
        },
        [&] { return !stopped(); });
    if (too_many || stopped() || all.empty()) return std::string();
    std::sort(all.begin(), all.end());
    *count = all.size();
    // One entry more than the colours, where there is room, for the
    // transparency of the pixels a layer leaves as they are.
    size_t entries = 2;
    while (entries < std::min<size_t>(all.size() + 1, 256)) entries *= 2;
    std::string table(entries * 3, '\0');
    for (size_t k = 0; k < all.size(); ++k) {
        table[k * 3] = static_cast<char>((all[k] >> 16) & 0xFF);
        table[k * 3 + 1] = static_cast<char>((all[k] >> 8) & 0xFF);
        table[k * 3 + 2] = static_cast<char>(all[k] & 0xFF);
    }
    return table;
}

}  // namespace

StreamOutcome stream_gif(const GifStream& s, support::AtomicFile& file) {
    StreamOutcome out;
    const int n = s.frames;
    auto stopped = [&] { return s.stop && s.stop->load() != 0; };
    auto report = [&](const pipeline::Report& r) {
        if (s.progress) s.progress->report(r.text, r.position);
    };
    const int threads = std::max(1, s.threads);
    const size_t limit = static_cast<size_t>(2 * threads + 2);
    report(pipeline::loading_report(1, n, s.loading_label));
    // The smaller-file option looks at every frame's colours first: when
    // they fit one table, no frame needs its own.
    size_t common_colours = 0;
    const std::string common_table = s.transparent_unchanged && n >= 2
                                         ? common_colour_table(s, stopped, &common_colours)
                                         : std::string();
    // With that table the layers are coded here, unless their colours
    // change after the frames are made.
    const bool code_here = !common_table.empty() && s.posterize_levels < 1 &&
                           (s.color_count < 1 || s.color_count >= 256);
    if (stopped()) {
        out.state = pipeline::EndState::Stopped;
        return out;
    }

    std::vector<WandPtr> made(static_cast<size_t>(n));
    std::vector<FramePixels> pixels(static_cast<size_t>(n));
    std::vector<std::string> make_errors(static_cast<size_t>(n));
    int frames_taken = 0;
    // The frame each layer draws, in the order they are drawn: frames left
    // out have no layer.
    std::vector<int> frame_of(static_cast<size_t>(n), -1);
    int left_out = 0;

    // The encoding side: layers encoded on several threads, joined in order.
    const std::string argument = "o8x8," + std::to_string(s.posterize_levels);
    std::vector<std::string> encoded(static_cast<size_t>(n));
    std::vector<std::optional<IndexedLayer>> indexed(static_cast<size_t>(n));
    std::vector<unsigned char> unchanged(static_cast<size_t>(n), 0);
    std::vector<unsigned char> no_layer(static_cast<size_t>(n), 0);
    std::vector<Disposal> chosen(static_cast<size_t>(n), Disposal::Undefined);
    std::vector<std::string> posterize_errors(static_cast<size_t>(n));
    bool encode_failed = false;
    std::string write_error;
    // A GIF of one picture is that picture as ImageMagick encoded it: no
    // delay, disposal or loop of ours.
    const bool lone = n == 1;
    GifJoiner joiner([&](std::string_view data, std::string* why) { return file.write(data, why); },
                     n >= 2 ? std::optional<int>(s.loop_count) : std::nullopt,
                     s.transparent_unchanged);
    if (!common_table.empty()) joiner.set_global_table(common_table);
    // The frames side hands layers over in order (at most `limit` wait) from
    // a thread of its own; the encoding side takes them here.
    const int written = pipeline::run_two_stages<Layer>(
        limit, stopped,
        [&](pipeline::Handover<Layer>& hand) {
            LayerOptimiser optimiser;
            WandPtr held;             // the frame whose layer waits for the next frame
            FramePixels held_pixels;  // its pixels, for the smaller-file option
            ShownPicture shown;
            // The layer of the held frame, with its unchanged pixels marked.
            auto layer_of = [&](const LayerChoice& choice) {
                Layer layer{std::move(held), choice, false, {}};
                if (s.transparent_unchanged) {
                    layer.clear = shown.unchanged(held_pixels, choice.rect);
                    shown.draw(held_pixels, choice);
                }
                return layer;
            };
            frames_taken = pipeline::run_in_order(
                n, threads,
                [&](int i, int t) {
                    const size_t k = static_cast<size_t>(i);
                    made[k] = s.make(i, t, &make_errors[k]);
                    if (!made[k]) return static_cast<bool>(s.leave_out);
                    if (s.optimise) pixels[k] = export_pixels(made[k].get());
                    return true;
                },
                [&](int i) {
                    const size_t k = static_cast<size_t>(i);
                    if (!made[k]) {
                        if (!s.leave_out(i)) return false;
                        make_errors[k].clear();
                        ++left_out;
                        return true;
                    }
                    // The layers are numbered as they are drawn.
                    const int layer = i - left_out;
                    frame_of[static_cast<size_t>(layer)] = i;
                    if (!s.optimise)
                        return hand.put(
                            layer,
                            Layer{std::move(made[k]), {layer, {}, Disposal::Undefined}, true, {}});
                    FramePixels kept;
                    if (s.transparent_unchanged) kept = pixels[k];
                    // The optimiser numbers the frames it is given: the layers.
                    std::optional<LayerChoice> done = optimiser.add(std::move(pixels[k]));
                    pixels[k] = FramePixels();
                    WandPtr current = std::move(made[k]);
                    if (done && !hand.put(done->frame, layer_of(*done))) return false;
                    held = std::move(current);
                    held_pixels = std::move(kept);
                    return true;
                },
                [&] { return !hand.taker_is_done() && !stopped(); });
            if (frames_taken == n && s.optimise) {
                if (std::optional<LayerChoice> last = optimiser.finish())
                    hand.put(last->frame, layer_of(*last));
            }
        },
        [&](pipeline::Handover<Layer>& hand) {
            return pipeline::run_in_order(
                n, threads,
                [&](int j, int) {
                    const size_t k = static_cast<size_t>(j);
                    std::optional<Layer> taken = hand.take(j);
                    // None past the last layer (frames were left out), or
                    // the frames side failed or was stopped: the run ends
                    // there once every layer before it is written.
                    if (!taken) {
                        no_layer[k] = 1;
                        return true;
                    }
                    Layer layer = std::move(*taken);
                    chosen[k] = layer.choice.disposal;
                    unchanged[k] = !layer.whole && layer.choice.rect.null();
                    if (code_here && !unchanged[k]) {
                        indexed[k] = index_layer(layer, common_table, common_colours);
                        if (indexed[k]) return true;
                    }
                    encoded[k] = encode_layer(layer, s, argument, &posterize_errors[k]);
                    return !encoded[k].empty();
                },
                [&](int j) {
                    const size_t k = static_cast<size_t>(j);
                    if (no_layer[k]) return false;
                    const int frame = frame_of[k];
                    const Disposal disposal = s.disposal(frame, chosen[k]);
                    // A frame that changes nothing shows as a longer delay
                    // of the one before it, with the smaller-file option.
                    const bool added =
                        lone ? file.write(encoded[k], &write_error)
                        : unchanged[k] && disposal == Disposal::None &&
                                joiner.extend_last(s.ticks(frame))
                            ? true
                        : indexed[k] ? joiner.add_indexed(*indexed[k], static_cast<int>(disposal),
                                                          s.ticks(frame), &write_error)
                                     : joiner.add(encoded[k], static_cast<int>(disposal),
                                                  s.ticks(frame), &write_error);
                    indexed[k].reset();
                    if (!added) {
                        if (write_error.empty()) write_error = "MagickGetImageBlob()";
                        return false;
                    }
                    encoded[k] = std::string();
                    report(pipeline::processing_at_report(frame + 1, n, s.processing_label));
                    if (!posterize_errors[k].empty()) {
                        // Told once; the frame is in, the build ends after it.
                        out.posterize_error = posterize_errors[k];
                        return false;
                    }
                    return true;
                },
                [&] { return !stopped(); });
        });
    const int layers = n - left_out;
    encode_failed = written < layers && frames_taken == n && write_error.empty() &&
                    out.posterize_error.empty() && !stopped();

    if (!out.posterize_error.empty() || stopped()) {
        out.state = pipeline::EndState::Stopped;
        return out;
    }
    if (frames_taken < n) {
        // Name the earliest frame that cannot be made. A failure stops the
        // threads from taking more frames, so one before it may not have been
        // tried: it is tried here.
        for (int i = frames_taken; i < n; ++i) {
            const size_t k = static_cast<size_t>(i);
            if (make_errors[k].empty() && !made[k]) made[k] = s.make(i, 0, &make_errors[k]);
            if (!make_errors[k].empty()) {
                out.failed_frame = i;
                out.error = make_errors[k];
                return out;
            }
            made[k].reset();
        }
        support::note_detail("MagickReadImage()");
        out.error = "有一张图片无法读取。请检查图片后重试。";
        return out;
    }
    if (layers == 0) {
        out.nothing_left = true;
        return out;
    }
    if (encode_failed) {
        out.write_failed = true;
        support::note_detail("MagickGetImageBlob()");
        out.error = "图片无法编码成gif，内存可能不足。请关闭一些程序后重试。";
        return out;
    }
    if (written < layers || (!lone && !joiner.finish(&write_error))) {
        out.write_failed = true;
        out.error = write_error;
        return out;
    }
    out.state = pipeline::EndState::Finished;
    return out;
}

StreamOutcome write_gif_stream(const GifStream& s, const std::string& path,
                               support::PromptOwner owner) {
    StreamOutcome outcome;
    // The file could not even be opened unless the stream says otherwise.
    outcome.write_failed = true;
    std::string reason;
    const bool written = support::write_atomically(
        path,
        [&](support::AtomicFile& file, std::string* why) {
            outcome = stream_gif(s, file);
            if (outcome.state != pipeline::EndState::Finished) {
                *why = outcome.error;
                return false;
            }
            // A file being committed is finished: no stop any more.
            if (s.progress) {
                s.progress->report(kWritingText, -1);
                s.progress->stop_enabled(false);
            }
            // A stop that came before the button went grey still counts:
            // the user was told "停止中...".
            if (s.stop && s.stop->load() != 0) {
                outcome.state = pipeline::EndState::Stopped;
                return false;
            }
            return true;
        },
        &reason);
    if (written) return outcome;
    if (!outcome.posterize_error.empty()) {
        support::prompt("图片色调分离（颜色均匀度）失败：" + outcome.posterize_error +
                            "\n\n请换一个颜色均匀度后重试；仍不行时请进入官网联系我们的客服。",
                        "错误", support::PromptIcon::Error, owner);
        if (s.stop) s.stop->store(1);
    }
    if (outcome.state == pipeline::EndState::Finished) {
        // Made, but the commit failed.
        outcome.state = pipeline::EndState::Failed;
        outcome.write_failed = true;
    }
    if (outcome.write_failed) outcome.error = reason;
    return outcome;
}

}  // namespace lumivex::output
