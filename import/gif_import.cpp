#include "import/gif_import.hpp"

#include "image/image.hpp"
#include "platform/startup.hpp"

namespace lumivex::import {

double gif_delay_seconds(size_t ticks) {
    const float seconds = ticks == 0 ? 0.1f : static_cast<float>(ticks) / 100.0f;
    return static_cast<double>(seconds);
}

ImportResult gif_import(frames::AddContext& ctx, const GifImportArgs& args,
                        const std::atomic<int>* stop) {
    ImportResult result;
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
        if (ctx.list.size() >= frames::MAX_FRAMES) {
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
        if (frames::add_image(ctx, index, name, gif_delay_seconds(ticks)) == 1) {
            ++result.added;
            if (index != -1) ++index;
        }
    }
    return result;
}

std::thread start_gif_import(frames::AddContext& ctx, GifImportArgs args, std::atomic<int>* stop,
                             std::function<void(const ImportResult&)> on_end) {
    return std::thread([&ctx, args = std::move(args), stop, on_end = std::move(on_end)] {
        ImportResult r = gif_import(ctx, args, stop);
        if (on_end) on_end(r);
    });
}

}  // namespace lumivex::import
