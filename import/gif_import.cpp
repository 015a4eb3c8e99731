/*
 * Imports an animated GIF as full-screen PNG frames. The file is split into pieces, and the
 * logical screen size and frame count are checked against a memory budget before any decoding. A
 * two-stage pipeline then runs. The first stage decodes pieces in parallel, lays each layer onto a
 * GifCoalescer in frame order, and hands the resulting screen over by index. The second stage
 * writes PNGs and prepares frames in parallel, then commits them to the port in order with
 * progress text. The count delivered decides Finished, Stopped or Failed. start_gif_import runs
 * the same work on a new thread.
 */
#include "import/gif_import.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "image/gif_frames.hpp"
#include "image/gif_split.hpp"
#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "import/frame_files.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "platform/magick_setup.hpp"
#include "platform/startup.hpp"
#include "support/files.hpp"
#include "support/threads.hpp"

namespace lumivex::imports {

double gif_delay_seconds(size_t ticks) {
    const float seconds = ticks == 0 ? 0.1f : static_cast<float>(ticks) / 100.0f;
    return static_cast<double>(seconds);
}

uint64_t gif_import_budget_bytes() {
    const uint64_t memory = platform::machine_memory_bytes();
    const uint64_t cap = 4ull << 30;
    // Example: 16 GiB of memory gives 2 GiB, and 64 GiB hits the 4 GiB cap. A reported memory size
    // of 0 falls back to the cap alone.
    return memory > 0 ? std::min(memory / 8, cap) : cap;
}

std::string gif_too_large_text(const image::GifLayout& layout, uint64_t budget) {
    // A screen over the picture limits is refused whatever the budget.
    if (image::picture_too_large(layout.width, layout.height)) {
        return "gif动态图的画面尺寸过大(" + std::to_string(layout.width) + " x " +
               std::to_string(layout.height) + ")，无法导入。\n\n最大支持边长 " +
               std::to_string(image::kMaxPictureSide) + " 像素、总计 " +
               std::to_string(image::kMaxPicturePixels / 10000) + " 万像素的画面。";
    }
    // The pictures are laid on one at a time: a few full screens are held at
    // once (8-bit while laid on, 16-bit while decoded and encoded), however
    // many frames the file has.
    const uint64_t held = static_cast<uint64_t>(std::min<int64_t>(layout.images, kScreensHeld) + 3);
    // Eight bytes per pixel per held screen is 16-bit RGBA. Example: a 500 x 400 screen with 100
    // images holds min(100,24)+3 = 27 screens, so need = 200000*8*27 = 43,200,000 bytes, shown as
    // 41 MB.
    const uint64_t need =
        static_cast<uint64_t>(layout.width) * static_cast<uint64_t>(layout.height) * 8u * held;
    if (need <= budget) return std::string();
    return "gif动态图太大，无法导入：\n\n画面 " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + "，共 " + std::to_string(layout.images) +
           " 帧，导入需要约 " + std::to_string(need >> 20) + " MB 内存，超过了本机的上限 " +
           std::to_string(budget >> 20) + " MB。";
}

namespace {

// A screen as a viewer shows it after one picture.
struct Screen {
    int width = 0, height = 0;
    // GIF delay of the picture that produced this screen, in hundredths of a second.
    size_t ticks = 0;
    // The whole screen as 8-bit RGBA, copied out of the coalescer after the picture is laid on.
    std::vector<unsigned char> rgba;
    std::string file;  // named in frame order, so the names sort as the frames
};

void tell_parse_error(const frames::AddContext& ctx) {
    support::prompt("解析gif动画帧的时候发生错误！", "错误", support::PromptIcon::Error, ctx.owner);
}

}  // namespace

ImportResult gif_import(const frames::AddContext& ctx, frames::FramePort& port,
                        const GifImportArgs& args, const std::atomic<int>* stop) {
    ImportResult result;
    std::string bytes;
    image::GifSplit split;
    // An unreadable file, a failed split and a file with no pieces all get the same wrong-format
    // prompt. The result is returned untouched: Failed, with counts of 0.
    if (!support::read_whole_file(args.path, &bytes) || !split_gif(bytes, &split) ||
        split.pieces.empty()) {
        support::prompt("选择的文件格式不对，请选择一个gif动态图文件。", "错误",
                        support::PromptIcon::Error, ctx.owner);
        return result;
    }
    const int n = static_cast<int>(split.pieces.size());
    // A small file can declare a screen larger than the machine holds: check
    // before decoding.
    image::GifLayout layout;
    // The logical screen width and height are little-endian 16-bit fields at bytes 6–9 of the GIF
    // header, right after the 6-byte signature.
    layout.width =
        static_cast<unsigned char>(bytes[6]) | (static_cast<unsigned char>(bytes[7]) << 8);
    layout.height =
        static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
    layout.images = n;
    const uint64_t budget = gif_import_budget_bytes();
    const std::string refusal = gif_too_large_text(layout, budget);
    if (!refusal.empty()) {
        support::prompt(refusal, "错误", support::PromptIcon::Error, ctx.owner);
        return result;
    }
    // total is set only once the GIF passes the checks, so a refused import reports 0.
    result.total = n;
    auto stopped = [stop] { return stop && stop->load() != 0; };
    const int threads = pipeline::frame_threads();

    // Each frame has one slot. Stage two's parallel step fills slot j and its in-order step moves
    // it out. A slot left empty by prepare_image still counts as delivered but adds nothing.
    std::vector<std::optional<frames::PreparedFrame>> prepared(static_cast<size_t>(n));
    bool limit_reached = false;
    // A value of -1 appends. Otherwise the index moves forward after each commit, so the frames
    // keep GIF order at the insert point.
    int index = args.insert_index;
    // The counter field is as wide as n's digit count, so progress lines keep a steady width.
    const char* format = n >= 100  ? "导入图片: %3d / %d"
                         : n >= 10 ? "导入图片: %2d / %d"
                                   : "导入图片: %d / %d";
    // The pictures are decoded on several threads and laid on in order on a
    // thread of their own; the screens are written on several threads and
    // go into the list in order here.
    const int delivered = pipeline::run_two_stages<Screen>(
        static_cast<size_t>(2 * threads + 2), stopped,
        [&](pipeline::Handover<Screen>& screens) {
            // Decoded layers are kept by index, so the in-order step finds layer i whichever
            // decoder finishes first.
            std::vector<image::GifLayer> layers(static_cast<size_t>(n));
            image::GifCoalescer coalescer;
            pipeline::run_in_order(
                n, threads,
                [&](int i, int) {
                    // A picture may declare itself far larger than the screen it
                    // lies on, which was checked before: each is checked as it
                    // comes (16-bit while decoded, 8-bit when laid on, on every
                    // thread at once).
                    const std::string_view body = split.pieces[static_cast<size_t>(i)].body;
                    // Width and height are read as little-endian 16-bit values at offsets 5–8, the
                    // layout of an image descriptor that starts with its separator byte. A body
                    // under 10 bytes cannot hold them.
                    if (body.size() < 10) return false;
                    const int64_t w = static_cast<unsigned char>(body[5]) |
                                      (static_cast<unsigned char>(body[6]) << 8);
                    const int64_t h = static_cast<unsigned char>(body[7]) |
                                      (static_cast<unsigned char>(body[8]) << 8);
                    // Each decoding thread may need 12 bytes per pixel, 16-bit while decoding plus
                    // 8-bit when laid on. Example: a 1000 x 1000 picture with 8 threads needs
                    // 96,000,000 bytes. A false return leaves the run short, which ends as Failed
                    // unless stopped or at the frame limit.
                    if (image::picture_too_large(w, h) ||
                        static_cast<uint64_t>(w * h) * 12u * static_cast<uint64_t>(threads) >
                            budget)
                        return false;
                    std::string why;
                    // Each piece is decoded as a standalone GIF built from the split. The reason
                    // string is dropped.
                    return decode_gif_layer(gif_piece_file(split, static_cast<size_t>(i)),
                                            &layers[static_cast<size_t>(i)], &why);
                },
                [&](int i) {
                    image::GifLayer& layer = layers[static_cast<size_t>(i)];
                    coalescer.add(layer);
                    // The work file name is taken here, in frame order, so file names sort like
                    // the frames.
                    Screen screen{coalescer.width(),
                                  coalescer.height(),
                                  layer.ticks,
                                  {},
                                  platform::make_work_file_name("png")};
                    // The layer's pixels are freed as soon as they are laid on, which keeps memory
                    // near the held-screens estimate.
                    layer = image::GifLayer();
                    coalescer.copy_screen(&screen.rgba);
                    return screens.put(i, std::move(screen));
                },
                [&] { return !stopped() && !screens.taker_is_done(); });
        },
        [&](pipeline::Handover<Screen>& screens) {
            return pipeline::run_in_order(
                n, threads,
                [&](int j, int) {
                    // An empty result means screen j will not come, and returning false ends this
                    // stage.
                    std::optional<Screen> screen = screens.take(j);
                    if (!screen) return false;
                    // The name is copied because the screen is reset below, before prepare_image
                    // uses the name.
                    const std::string name = screen->file;
                    std::string why;
                    if (!write_png_frame(screen->rgba.data(), screen->width, screen->height, name,
                                         &why))
                        return false;
                    const double delay = gif_delay_seconds(screen->ticks);
                    // The screen's pixels are freed before thumbnailing, so workers hold only what
                    // they still need.
                    screen.reset();
                    // Checked and thumbnailed here, put into the list on its owner's thread.
                    prepared[static_cast<size_t>(j)] = frames::prepare_image(ctx, name, delay);
                    return true;
                },
                [&](int j) {
                    std::optional<frames::PreparedFrame> frame =
                        std::move(prepared[static_cast<size_t>(j)]);
                    if (stopped()) return false;
                    // Setting limit_reached makes the early end read as Stopped rather than as a
                    // parse failure.
                    if (port.frame_count() >= frames::MAX_FRAMES) {
                        frames::show_frame_limit(ctx);
                        limit_reached = true;
                        return false;
                    }
                    if (ctx.status) ctx.status(pipeline::status_progress_line(format, j + 1, n));
                    if (frame) {
                        port.commit(index, std::move(*frame));
                        ++result.added;
                        // In append mode the index stays -1 for every commit.
                        if (index != -1) ++index;
                    }
                    return true;
                },
                [&] { return !stopped(); });
        },
        ctx.owner);

    // Frames that prepare_image rejected still pass the in-order step, so added can be less than
    // total on a Finished import.
    if (delivered == n) {
        result.state = pipeline::EndState::Finished;
    } else if (limit_reached || stopped()) {
        result.state = pipeline::EndState::Stopped;
    } else {
        tell_parse_error(ctx);
        result.state = pipeline::EndState::Failed;
    }
    return result;
}

std::thread start_gif_import(const frames::AddContext& ctx, frames::FramePort& port,
                             GifImportArgs args, std::atomic<int>* stop,
                             std::function<void(const ImportResult&)> on_end) {
    return support::start_thread(
        [&ctx, &port, args = std::move(args), stop, on_end = std::move(on_end)] {
            ImportResult r = gif_import(ctx, port, args, stop);
            if (on_end) on_end(r);
        },
        ctx.owner);
}

}  // namespace lumivex::imports
