/*
 * Turns image file paths into frames of a FrameList, and each path is checked first. The checks
 * are a probe of the file, its declared size, and then either a thumbnail or a full decode, and
 * each refusal goes to the message log as text. An accepted picture becomes a PreparedFrame, which
 * any thread may build, and commit_frame puts it into the list on the list owner's thread, either
 * directly or through ListFramePort and its OwnerThread. For the file chooser and for drops, a
 * plan step on the owner's thread sends a lone animated GIF or video to its import, or else builds
 * an AddBatch. run_add_batch then prepares and commits that batch in order until the frame limit
 * or a stop request.
 */
#include "frames/adding.hpp"

#include <cstdio>

#include "image/gif_split.hpp"
#include "image/image.hpp"
#include "image/image_probe.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::frames {

// The transition mark's PNG bytes and their length, read by transition_mark.
extern const unsigned char kTransitionMarkPng[];
extern const size_t kTransitionMarkPngSize;

namespace {

const char* const kAnimatedGifRefusal = "gif动态图, 请使用[导入文件]方式打开:\r\n";
const char* const kAnimatedGifRefusalCli =
    "gif动态图, 请先用 lumivexgif-cli import-gif 把它拆成图片:\r\n";

// The command line names import-gif, while the window names its import button.
const char* animated_gif_refusal(const AddContext& ctx) {
    return ctx.command_line ? kAnimatedGifRefusalCli : kAnimatedGifRefusal;
}

// Only the file name is searched, so a dot in a folder name does not count: "a.tar.gz" gives "gz",
// and a name without a dot gives "".
std::string ending_of(const std::string& path) {
    std::string_view name = support::file_name_of(path);
    size_t dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

// The pixel limit is shown in units of ten thousand, and the integer division drops any remainder.
std::string picture_too_large_text(int64_t width, int64_t height, const std::string& path) {
    return "图片尺寸过大(" + std::to_string(width) + " x " + std::to_string(height) +
           "), 最大支持边长 " + std::to_string(image::kMaxPictureSide) + " 像素、总计 " +
           std::to_string(image::kMaxPicturePixels / 10000) + " 万像素的图片:\r\n" + path;
}

// The probe's and the thumbnail's refusals, as log entries; true when accepted.
bool probe_or_log(const AddContext& ctx, const std::string& path) {
    // Paths the program cannot keep are refused like unreadable files.
    int code =
        support::path_too_long(path) ? image::PROBE_UNREADABLE : image::probe_image_file(path);
    // The probe's three refusals come first, in this order, and each one logs its own text and
    // stops.
    if (code == image::PROBE_UNREADABLE) {
        std::string reason;
        // A path that is too long is checked again here only to pick the reason text, since it
        // never reached the probe.
        if (support::path_too_long(path))
            reason = support::path_length_problem(path);
        else if (path.find('?') != std::string::npos && !support::file_exists(path))
            reason = "检测到文件路径中含有无法识别的特殊字符(?), 请先删除这个特殊字符";
        else
            reason = support::read_problem(path);
        ctx.log.log_text("图片读取失败:" + reason + "\r\n" + path);
        return false;
    }
    if (code == image::PROBE_ANIMATED_GIF) {
        ctx.log.log_text(animated_gif_refusal(ctx) + path);
        return false;
    }
    if (code == image::PROBE_UNKNOWN) {
        ctx.log.log_text("无法识别的图片:\r\n" + path);
        return false;
    }
    int64_t width = 0, height = 0;
    // The size limit is applied only when the declared size can be read; a file whose size cannot
    // be read passes this step.
    if (image::read_declared_size(path, &width, &height) &&
        image::picture_too_large(width, height)) {
        ctx.log.log_text(picture_too_large_text(width, height, path));
        return false;
    }
    return true;
}

// The thumbnail's refusals (code 0 or -1) as log entries.
void log_thumbnail_refusal(const AddContext& ctx, const std::string& path, int code) {
    // Only codes 0 and -1 produce a log entry; any other code that is not 1 is refused without
    // one.
    if (code == 0) {
        ctx.log.log_text("图片读取失败@生成缩略图:\r\n" + path + "\r\n- - -> 请进入官方网站(" +
                         ctx.service_host + ")联系我们的客服。\r\n");
    } else if (code == -1) {
        ctx.log.log_text(animated_gif_refusal(ctx) + path);
    }
}

// The thumbnail's PNG, or a log entry and nullopt.
std::optional<std::string> thumbnail_or_log(const AddContext& ctx, const std::string& path,
                                            MagickWand* badge) {
    image::Thumbnail t = image::make_thumbnail_icon(path, image::THUMB_ICON_SIZE,
                                                    image::THUMB_ICON_SIZE, badge, 1, 0);
    // Code 1 is the only success; the PNG is moved out of the result.
    if (t.code == 1) return std::move(t.png);
    log_thumbnail_refusal(ctx, path, t.code);
    return std::nullopt;
}

}  // namespace

// The same check as the thumbnail's, without the thumbnail.
bool picture_checked_or_log(const AddContext& ctx, const std::string& path) {
    // Uses the same codes as the thumbnail, 1 meaning accepted, so both paths log identical
    // refusals.
    const int code = image::check_picture(path);
    if (code != 1) log_thumbnail_refusal(ctx, path, code);
    return code == 1;
}

// The text position is always 4. A colour index outside 0 to 11, for example 12 or -1, falls back
// to kDefaultColorIndex, and the font name is cut to 15 by support::truncate_gbk.
std::unique_ptr<FrameItem> new_frame_item(const std::string& path, double delay,
                                          const TextDefaults& text, bool is_transition) {
    auto item = std::make_unique<FrameItem>();
    item->path = path;
    item->delay = delay;
    item->delay_label = delay_label(delay);
    item->file_name = std::string(support::file_name_of(path));
    item->is_transition = is_transition;
    FrameText& t = *item->text;
    t.enabled = text.text_checked;
    t.position = 4;
    int c = text.color_index >= 0 && text.color_index < 12 ? text.color_index : kDefaultColorIndex;
    t.outline_color = kColorTable[c].outline_color;
    t.color = kColorTable[c].color;
    t.font_name = std::string(support::truncate_gbk(text.font_name, 15));
    return item;
}

// The item is consumed: on any refusal it is destroyed together with the nullopt. With thumbnails
// off and decode_check off, the probe alone decides.
std::optional<PreparedFrame> prepare_frame(const AddContext& ctx, std::unique_ptr<FrameItem> item) {
    const std::string& path = item->path;
    if (!probe_or_log(ctx, path)) return std::nullopt;
    PreparedFrame frame;
    if (ctx.thumbnails) {
        // Only transition frames get the mark laid on their thumbnail; other frames pass a null
        // badge.
        platform::WandPtr mark = item->is_transition ? transition_mark() : nullptr;
        std::optional<std::string> png = thumbnail_or_log(ctx, path, mark.get());
        if (!png) return std::nullopt;
        frame.thumbnail_png = std::move(*png);
        frame.has_thumbnail = true;
    } else if (ctx.decode_check && !picture_checked_or_log(ctx, path)) {
        return std::nullopt;
    }
    frame.item = std::move(item);
    return frame;
}

std::optional<PreparedFrame> prepare_image(const AddContext& ctx, const std::string& path,
                                           double delay) {
    return prepare_frame(ctx, new_frame_item(path, delay, ctx.text, false));
}

void commit_frame(FrameList& list, int index, PreparedFrame frame) {
    // The thumbnail is stored first so its index can go with the item; -1 marks a frame without a
    // thumbnail.
    const int thumb = frame.has_thumbnail ? list.add_thumbnail(std::move(frame.thumbnail_png)) : -1;
    if (index == -1)
        list.append(std::move(frame.item), thumb);
    else
        list.insert(index, std::move(frame.item), thumb);
}

int add_image(FrameList& list, const AddContext& ctx, int index, const std::string& path,
              double delay) {
    // Returns 1 when the frame is now in the list, 0 when it was refused and logged.
    return add_frame_item(list, ctx, index, new_frame_item(path, delay, ctx.text, false));
}

int add_frame_item(FrameList& list, const AddContext& ctx, int index,
                   std::unique_ptr<FrameItem> item) {
    std::optional<PreparedFrame> frame = prepare_frame(ctx, std::move(item));
    if (!frame) return 0;
    commit_frame(list, index, std::move(*frame));
    return 1;
}

ListFramePort::ListFramePort(FrameList& list, support::OwnerThread* owner)
    : list_(list), owner_(owner) {}

// Without an owner thread the list is read on the calling thread; otherwise the size is read on
// the owner's thread and returned from there.
int ListFramePort::frame_count() {
    if (!owner_) return list_.size();
    return owner_->call([this] { return list_.size(); });
}

void ListFramePort::commit(int index, PreparedFrame frame) {
    if (!owner_) {
        commit_frame(list_, index, std::move(frame));
        return;
    }
    // The lambda captures index and frame by reference, so this depends on call returning only
    // after the lambda has run, the wait the header describes.
    owner_->call([&] { commit_frame(list_, index, std::move(frame)); });
}

// The result of the read is not checked; a wand that failed to read is returned all the same.
platform::WandPtr transition_mark() {
    platform::WandPtr mark = platform::new_wand();
    MagickReadImageBlob(mark.get(), kTransitionMarkPng, kTransitionMarkPngSize);
    return mark;
}

void show_frame_limit(const AddContext& ctx) {
    support::prompt("最多可以添加 " + std::to_string(MAX_FRAMES) + " 张图片", "提示",
                    support::PromptIcon::Warning, ctx.owner);
}

bool is_animated_gif_file(const std::string& path) {
    // The window asks this before it starts any work: read the block
    // structure and decode the first picture only, not every frame.
    std::string bytes;
    image::GifSplit split;
    // A file that cannot be read or split, or that has no pieces, counts as not animated.
    if (!support::read_whole_file(path, &bytes) || !image::split_gif(bytes, &split) ||
        split.pieces.empty())
        return false;
    const std::string first = image::gif_piece_file(split, 0);
    platform::WandPtr w = platform::new_wand();
    // The first piece must decode in the image library, or the file is treated as not animated.
    if (MagickReadImageBlob(w.get(), first.data(), first.size()) != MagickTrue) return false;
    const unsigned char* control = split.pieces[0].control;
    // Bytes 1 and 2 of the first control block form a little-endian delay, so a single picture
    // with control[1]=10 and control[2]=0 gives 10 and counts as animated, as does any file with
    // two or more pieces.
    return split.pieces.size() > 1 || (control[1] | control[2] << 8) > 0;
}

bool has_video_ending(const std::string& path) {
    // The whole path is matched with its dot and in any letter case, so "clip.MP4" counts.
    for (const char* e : {".mp4", ".mov", ".avi", ".3gp", ".flv", ".wmv", ".mkv"})
        if (support::ends_with_nocase(path, e)) return true;
    return false;
}

bool has_image_ending(const std::string& path) {
    const std::string ending = ending_of(path);
    // The ending is compared without its dot and in any letter case, so "a.JPG" and "b.tbi" are
    // both accepted.
    for (const char* e : {"jpg", "jpeg", "png", "gif", "bmp", "tbi"})
        if (support::equals_nocase(ending, e)) return true;
    return false;
}

std::optional<AddBatch> plan_chosen_images(const FrameList& list,
                                           const std::vector<std::string>& files, bool insert,
                                           double default_delay, const ImportRedirects& redirects) {
    if (files.empty()) return std::nullopt;
    const int focus = list.focused_frame();
    // Only a single chosen file is redirected; several GIFs go on as ordinary pictures, where the
    // probe refuses the animated ones.
    if (files.size() == 1 && support::ends_with_nocase(files[0], ".gif") &&
        is_animated_gif_file(files[0])) {
        // When no redirect is set, the single animated GIF is dropped without a batch or a log
        // entry.
        if (redirects.import_gif) redirects.import_gif(insert, focus, files[0]);
        return std::nullopt;
    }
    AddBatch batch;
    batch.files = files;
    // The batch's delay comes from the list's last_source_delay, with default_delay as its
    // fallback.
    batch.delay = list.last_source_delay(default_delay);
    // Without a focused frame the chosen files are appended in order.
    batch.at = insert ? focus : -1;
    batch.count_in_status = true;
    batch.list_size = list.size();
    return batch;
}

std::optional<AddBatch> plan_dropped_files(const FrameList& list, const AddContext& ctx,
                                           const std::vector<std::string>& files,
                                           double default_delay, const ImportRedirects& redirects) {
    if (files.empty()) return std::nullopt;
    if (files.size() == 1) {
        const std::string& f = files[0];
        // A dropped GIF is always imported at the end of the list, whatever frame has focus.
        if (support::ends_with_nocase(f, ".gif") && is_animated_gif_file(f)) {
            if (redirects.import_gif) redirects.import_gif(false, -1, f);
            return std::nullopt;
        }
        // A video is redirected only when it is the only file dropped; among several files it
        // fails the image-ending check and is logged.
        if (has_video_ending(f)) {
            if (redirects.import_video) redirects.import_video(f);
            return std::nullopt;
        }
    }
    AddBatch batch;
    for (const std::string& f : files) {
        // Empty entries are skipped before any of the checks.
        if (f.empty()) continue;
        // Nothing dropped is passed over without a word in the log.
        if (support::path_too_long(f))
            ctx.log.log_text(kTooLongPathEntry + f);
        else if (!support::file_exists(f))
            ctx.log.log_text(kMissingFileEntry + f);
        else if (!has_image_ending(f))
            ctx.log.log_text(kUnsupportedFileEntry + f);
        else
            batch.files.push_back(f);
    }
    // at stays -1 and count_in_status stays false, so a drop always appends and shows the single
    // "加载图片中..." status.
    batch.delay = list.last_source_delay(default_delay);
    batch.list_size = list.size();
    return batch;
}

int run_add_batch(const AddContext& ctx, const AddBatch& batch, FramePort& port,
                  const std::atomic<int>* stop) {
    // A batch that does not count shows one status before the loop; a counting batch updates the
    // status for each file instead.
    if (ctx.status && !batch.count_in_status) ctx.status("加载图片中...");
    // The count starts from the size recorded at planning and grows only with this batch's
    // commits; the list is not read again.
    int size = batch.list_size;
    int at = batch.at;
    int added = 0;
    const size_t n = batch.files.size();
    for (size_t k = 0; k < n; ++k) {
        // The stop request is checked before each file, so the file being prepared is still
        // finished and committed.
        if (stop && stop->load() != 0) break;
        // The limit is checked before preparing: with the planned size one below the limit, the
        // first file is added and the second brings the message and ends the batch.
        if (size >= MAX_FRAMES) {
            show_frame_limit(ctx);
            break;
        }
        if (ctx.status && batch.count_in_status) {
            char text[64];
            // k + 1 counts from 1, so the last file shows "n / n".
            std::snprintf(text, sizeof text, "加载图片: %zu / %zu", k + 1, n);
            ctx.status(text);
        }
        std::optional<PreparedFrame> frame = prepare_image(ctx, batch.files[k], batch.delay);
        // A refused file neither counts toward the limit nor moves the insert position.
        if (!frame) continue;
        port.commit(at, std::move(*frame));
        ++size;
        ++added;
        // Moving the insert position keeps the batch's order: starting at 3, the files land at 3,
        // 4, 5.
        if (at >= 0) ++at;
    }
    return added;
}

void add_chosen_images(FrameList& list, const AddContext& ctx,
                       const std::vector<std::string>& files, bool insert, double default_delay,
                       const ImportRedirects& redirects) {
    std::optional<AddBatch> batch =
        plan_chosen_images(list, files, insert, default_delay, redirects);
    if (!batch) return;
    // A port without an owner thread commits directly on this thread, and there is no stop flag,
    // so the whole batch runs before this returns.
    ListFramePort port(list);
    run_add_batch(ctx, *batch, port, nullptr);
}

void add_dropped_files(FrameList& list, const AddContext& ctx,
                       const std::vector<std::string>& files, double default_delay,
                       const ImportRedirects& redirects) {
    std::optional<AddBatch> batch = plan_dropped_files(list, ctx, files, default_delay, redirects);
    if (!batch) return;
    ListFramePort port(list);
    run_add_batch(ctx, *batch, port, nullptr);
}

}  // namespace lumivex::frames
