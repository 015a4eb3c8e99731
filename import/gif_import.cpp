#include "import/gif_import.hpp"

#include <algorithm>

#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "platform/magick_setup.hpp"
#include "platform/startup.hpp"
#include "support/threads.hpp"

namespace lumivex::imports {

double gif_delay_seconds(size_t ticks) {
    const float seconds = ticks == 0 ? 0.1f : static_cast<float>(ticks) / 100.0f;
    return static_cast<double>(seconds);
}

uint64_t gif_import_budget_bytes() {
    const uint64_t memory = platform::machine_memory_bytes();
    const uint64_t cap = 4ull << 30;
    return memory > 0 ? std::min(memory / 8, cap) : cap;
}

std::string gif_too_large_text(const image::GifLayout& layout, uint64_t budget) {
    if (image::picture_too_large(layout.width, layout.height)) {
        return "gif动态图的画面尺寸过大(" + std::to_string(layout.width) + " x " +
               std::to_string(layout.height) + ")，无法导入。\n\n最大支持边长 " +
               std::to_string(image::kMaxPictureSide) + " 像素、总计 " +
               std::to_string(image::kMaxPicturePixels / 10000) + " 万像素的画面。";
    }
    // Each frame becomes a full screen of 16-bit RGBA pixels.
    const uint64_t need = static_cast<uint64_t>(layout.width) *
                          static_cast<uint64_t>(layout.height) * 8u *
                          static_cast<uint64_t>(layout.images);
    if (need <= budget) return std::string();
    return "gif动态图太大，无法导入：\n\n画面 " + std::to_string(layout.width) + " x " +
           std::to_string(layout.height) + "，共 " + std::to_string(layout.images) +
           " 帧，导入需要约 " + std::to_string(need >> 20) + " MB 内存，超过了本机的上限 " +
           std::to_string(budget >> 20) + " MB。";
}

ImportResult gif_import(const frames::AddContext& ctx, frames::FramePort& port,
                        const GifImportArgs& args, const std::atomic<int>* stop) {
    ImportResult result;
    // Every frame is decoded as a full picture of the GIF's screen: a small
    // file can declare more than the machine holds, so check before decoding.
    image::GifLayout layout;
    if (image::read_gif_layout(args.path, &layout) && layout.images > 0) {
        const std::string refusal = gif_too_large_text(layout, gif_import_budget_bytes());
        if (!refusal.empty()) {
            support::prompt(refusal, "错误", support::PromptIcon::Error, ctx.owner);
            return result;
        }
    }
    platform::WandPtr file = platform::new_wand();
    if (!image::read_image_into(file.get(), args.path)) {
        support::prompt("选择的文件格式不对，请选择一个gif动态图文件。", "错误",
                        support::PromptIcon::Error, ctx.owner);
        return result;
    }
    // Every frame becomes the full picture a viewer shows at that moment.
    platform::WandPtr frames(MagickCoalesceImages(file.get()));
    file.reset();
    if (!frames) {
        support::prompt("解析gif动画帧的时候发生错误！", "错误", support::PromptIcon::Error,
                        ctx.owner);
        return result;
    }
    MagickResetIterator(frames.get());
    const int n = static_cast<int>(MagickGetNumberImages(frames.get()));
    result.total = n;
    int index = args.insert_index;
    int count = 0;
    result.state = output::EndState::Finished;
    while (MagickNextImage(frames.get()) == MagickTrue) {
        if (stop && stop->load() != 0) {
            result.state = output::EndState::Stopped;
            break;
        }
        const size_t ticks = MagickGetImageDelay(frames.get());
        const std::string name = platform::make_work_file_name("png");
        platform::WandPtr frame(MagickGetImage(frames.get()));
        if (!frame || !image::write_image(frame.get(), name)) {
            support::prompt("解析gif动画帧的时候发生错误！", "错误", support::PromptIcon::Error,
                            ctx.owner);
            result.state = output::EndState::Failed;
            break;
        }
        if (port.frame_count() >= frames::MAX_FRAMES) {
            frames::show_frame_limit(ctx);
            result.state = output::EndState::Stopped;
            break;
        }
        ++count;
        if (ctx.status)
            ctx.status(output::status_progress_line(n >= 100  ? "导入图片: %3d / %d"
                                                    : n >= 10 ? "导入图片: %2d / %d"
                                                              : "导入图片: %d / %d",
                                                    count, n));
        // Prepared here, put into the list on its owner's thread.
        if (auto prepared = frames::prepare_image(ctx, name, gif_delay_seconds(ticks))) {
            port.commit(index, std::move(*prepared));
            ++result.added;
            if (index != -1) ++index;
        }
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
