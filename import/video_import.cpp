/*
 * Reads a video's properties with libavformat and libavcodec and turns the import dialog's typed
 * choices into a plan, a start check and an extraction. read_video_info opens a Video and
 * validates frame rate, duration and size through video_info_from. recalculate works out the frame
 * span, the one-in-n divisor and the hint texts. check_start validates the output size and the
 * frame-limit total and fixes the per-picture delay. Extraction reopens the video on its worker
 * thread and seeks or counts up to the start. It then decodes, scales every n-th picture to
 * YUVJ420P, saves it with save_jpg and commits it, until the target, the end, the limit, a failure
 * or a stop.
 */
#include "import/video_import.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "import/frame_files.hpp"
#include "pipeline/av_handles.hpp"
#include "platform/work_folder.hpp"
#include "support/text.hpp"
#include "support/threads.hpp"

namespace lumivex::imports {

namespace {

const char* const kCheckPlayable = "\n\n请检查视频文件是否能正常播放。";

// The opened video: input and decoder.
class Video {
  public:
    // Each step needs the one before it, and the first video stream found is used. After a failure
    // the object stays partly set up, and its handles free whatever was made.
    bool open(const std::string& path, std::string* error) {
        // The name is handed to avformat_open_input as UTF-8.
        const std::string name = support::native_to_utf8(path);
        // A failed open frees the context and leaves the handle empty.
        if (avformat_open_input(pipeline::inout_ptr(fmt_), name.c_str(), nullptr, nullptr) != 0) {
            *error = std::string("error: avformat_open_input()") + kCheckPlayable;
            return false;
        }
        // Probing fills the codec parameters and the stream's avg_frame_rate that fill_info reads.
        if (avformat_find_stream_info(fmt_.get(), nullptr) < 0) {
            *error = std::string("error: avformat_find_stream_info()") + kCheckPlayable;
            return false;
        }
        for (unsigned i = 0; i < fmt_->nb_streams; ++i) {
            if (fmt_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                stream_ = static_cast<int>(i);
                break;
            }
        }
        if (stream_ < 0) {
            *error = "没有找到视频流";
            return false;
        }
        const AVCodecParameters* par = fmt_->streams[stream_]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        if (!codec) {
            *error = "没有找到视频的解码器";
            return false;
        }
        dec_.reset(avcodec_alloc_context3(codec));
        // Copies the stream's parameters, including width and height, into the decoder.
        if (!dec_ || avcodec_parameters_to_context(dec_.get(), par) < 0) {
            *error = "error: avcodec_copy_context()";
            return false;
        }
        if (avcodec_open2(dec_.get(), codec, nullptr) < 0) {
            *error = "解码器打开失败";
            return false;
        }
        return true;
    }
    AVFormatContext* fmt() const { return fmt_.get(); }
    AVCodecContext* dec() const { return dec_.get(); }
    // Valid only after a successful open; stream_ is -1 until then.
    AVStream* stream() const { return fmt_->streams[stream_]; }
    int stream_index() const { return stream_; }

  private:
    // Declared first, freed last: the decoder goes before its input.
    pipeline::InputFormatPtr fmt_;
    pipeline::CodecContextPtr dec_;
    int stream_ = -1;
};

// The values are gathered into VideoValues so video_info_from can check plain numbers.
bool fill_info(const Video& v, VideoInfo* info, std::string* error) {
    VideoValues values;
    values.width = v.dec()->width;
    values.height = v.dec()->height;
    values.rate_num = v.stream()->avg_frame_rate.num;
    values.rate_den = v.stream()->avg_frame_rate.den;
    values.duration = v.fmt()->duration;
    values.codec = v.dec()->codec ? v.dec()->codec->name : "";
    return video_info_from(values, info, error);
}

int number_or(const std::string& text, int fallback) {
    // Example: "12345" gives 1234, and text that fails is_digits gives the fallback.
    const std::string t = text.substr(0, 4);  // the edits take four digits
    return support::is_digits(t) ? std::atoi(t.c_str()) : fallback;
}

// A fraction above 0.5 rounds up and a smaller one is dropped: 10.6 gives 11 and 10.4 gives 10.
// The result is at least 1, and NaN, zero and negatives give 1.
int round_half_up(float v) {
    // A typed size over the ratio of a very narrow or very wide video can pass
    // what an int holds.
    if (!(v > 0.0f)) return 1;
    // 2147483648.0f is 2^31. From there on, a cast to int would overflow.
    if (v >= 2147483648.0f) return INT_MAX;
    auto whole = static_cast<int>(v);
    if (v - static_cast<float>(whole) > 0.5f) ++whole;
    return whole > 0 ? whole : 1;
}

}  // namespace

bool read_video_info(const std::string& path, VideoInfo* info, std::string* error) {
    Video v;
    return v.open(path, error) && fill_info(v, info, error);
}

// Checks run in order (rate, duration, size), and the first failure sets the message.
bool video_info_from(const VideoValues& values, VideoInfo* info, std::string* error) {
    info->width = values.width;
    info->height = values.height;
    info->rate_num = values.rate_num;
    info->rate_den = values.rate_den;
    info->codec = values.codec;
    // Without a frame rate of at least one frame per second and a duration, the
    // range and delay arithmetic has nothing to divide by.
    if (info->rate_den <= 0 || info->rate_num <= 0 || info->rate_num / info->rate_den < 1) {
        *error = "无法识别视频的帧率，不能导入这个视频。";
        return false;
    }
    // Integer division truncates the rate: 30000/1001 gives 29.
    info->fps = info->rate_num / info->rate_den;
    // The container duration is in AV_TIME_BASE units (microseconds), and AV_NOPTS_VALUE means
    // unknown.
    info->duration = values.duration;
    // The dialog counts pictures in an int: a duration past that many frames
    // is no real video's, and fps x duration could overflow on the way.
    if (info->duration == AV_NOPTS_VALUE || info->duration < 1000 ||
        info->duration > INT64_MAX / info->fps || info->fps * info->duration / 1000000 > INT_MAX) {
        *error = "无法识别视频的时长，不能导入这个视频。";
        return false;
    }
    // Everything is truncated. Example: 10,500,000 µs gives 10 s and 10500 ms, and at 29 fps gives
    // 304,500,000/1,000,000 = 304 frames.
    info->duration_s = info->duration / 1000000;
    info->duration_ms = info->duration / 1000;
    info->total_frames = info->fps * info->duration / 1000000;
    if (info->width < 1 || info->height < 1) {
        *error = std::string("error: avcodec_open2()") + kCheckPlayable;
        return false;
    }
    return true;
}

// The start second is scaled against the whole video. Example: 60 s into a 120 s video of 3000
// frames gives 1500.
int64_t frames_before(const VideoInfo& info, int start) {
    return static_cast<int64_t>(static_cast<double>(start) * 1000000.0 /
                                static_cast<double>(info.duration) *
                                static_cast<double>(info.total_frames));
}

std::string video_info_text(const VideoInfo& i) {
    char buf[512];
    // Example: 3725 s shows as 01:02:05.
    const auto s = static_cast<int>(i.duration_s);
    std::snprintf(buf, sizeof buf, "尺寸: %d x %d, 时长: %02d:%02d:%02d(%d秒), %dfps, %s", i.width,
                  i.height, s / 3600, s / 60 % 60, s % 60, s, i.fps, i.codec.c_str());
    return buf;
}

VideoPlan recalculate(const VideoInfo& info, const VideoChoices& c) {
    VideoPlan p;
    p.start = number_or(c.start, 0);
    const bool start_empty = c.start.empty(), end_empty = c.end.empty();
    // Start and end are whole seconds as typed, and both empty means the whole video.
    if (start_empty && end_empty) {
        p.span_frames = static_cast<int>(info.total_frames);
    } else {
        // An empty end means the end of the video, and a later end is clamped to it.
        int64_t end = end_empty ? info.duration_s : number_or(c.end, 0);
        if (end > info.duration_s) end = info.duration_s;
        // A start past the end gives 0 frames, which check_start refuses.
        if (p.start > end) {
            p.span_frames = 0;
        } else {
            // Example: start 10 and end 40 of a video of 120000 ms and 3000 frames give
            // 30*1000/120000*3000 = 750.
            const double span = static_cast<double>(end - p.start) * 1000.0 /
                                static_cast<double>(info.duration_ms) *
                                static_cast<double>(info.total_frames);
            p.span_frames = static_cast<int>(span);
        }
    }
    // ratio_index 0–8 maps to n 1–9, and any other value falls back to n = 5.
    p.n = (c.ratio_index >= 0 && c.ratio_index <= 8 ? c.ratio_index : 4) + 1;
    // Example: 750 frames taken one in 5 gives 150 pictures.
    p.expected = p.span_frames / p.n;
    // With no end typed, target is INT_MAX, so the count does not end the extraction.
    p.target = end_empty ? 2147483647 : p.expected;
    p.frames_text = "视频帧数：" + std::to_string(p.span_frames) + "f";
    char hint[160];
    std::snprintf(hint, sizeof hint, "1/%d表示每%d帧提取1张图片，预计导入%d张图片。", p.n, p.n,
                  p.expected);
    p.hint_text = hint;
    return p;
}

int height_for_width(const VideoInfo& info, int width) {
    // Keeps the aspect ratio: for 1920 x 1080, width 640 gives 640/1.777… = 360.
    const float r = static_cast<float>(info.width) / static_cast<float>(info.height);
    return round_half_up(static_cast<float>(width) / r);
}

int width_for_height(const VideoInfo& info, int height) {
    const float r = static_cast<float>(info.width) / static_cast<float>(info.height);
    // For 1920 x 1080, height 360 gives 640.
    return round_half_up(r * static_cast<float>(height));
}

StartCheck check_start(const VideoInfo& info, const VideoChoices& c, const VideoPlan& plan,
                       int frames_in_list) {
    StartCheck s;
    // Returns s with ok still false, carrying the message and the field to focus.
    auto refuse = [&](std::string message, Focus focus) {
        s.message = std::move(message);
        s.focus = focus;
        return s;
    };
    const std::string w_text = c.width.substr(0, 4), h_text = c.height.substr(0, 4);
    if (w_text.empty()) return refuse("请输入视频的宽度", Focus::Width);
    if (h_text.empty()) return refuse("请输入视频的高度", Focus::Height);
    // Text that is not digits becomes 0 and is refused as below 16.
    const int w = number_or(w_text, 0), h = number_or(h_text, 0);
    if (w < 16) return refuse("宽度不能小于 16", Focus::Width);
    if (w > info.width)
        return refuse("输入的宽度不能大于视频的宽度：" + std::to_string(info.width), Focus::Width);
    if (h < 16) return refuse("高度不能小于 16", Focus::Height);
    if (h > info.height)
        return refuse("输入的高度不能大于视频的高度：" + std::to_string(info.height),
                      Focus::Height);
    if (plan.expected == 0) return refuse("预计导入的图片数量不能为 0！", Focus::Unchanged);
    // Summed in 64 bits: a long video taken 1/1 expects up to INT_MAX pictures.
    const long long total = static_cast<long long>(frames_in_list) + plan.expected;
    if (total > frames::MAX_FRAMES) {
        char text[256];
        std::snprintf(
            text, sizeof text,
            "预计导入的图片数量(%d) + 已添加的图片数量(%d) = %lld 张\n\n图片数量不能超过 %d 张！",
            plan.expected, frames_in_list, total, frames::MAX_FRAMES);
        return refuse(text, Focus::Unchanged);
    }
    s.ok = true;
    s.width = w;
    s.height = h;
    // Each taken picture stands for n source frames at the integer fps. Example: 25 fps taken one
    // in 5 gives 0.2 s.
    s.delay = (1.0f / static_cast<float>(info.fps)) * static_cast<float>(plan.n);
    return s;
}

bool save_jpg(const std::string& path, const AVFrame* picture, int rate_num, int rate_den,
              std::string* error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec) {
        *error = "error: saveJPG - 没找到缩码器";
        return false;
    }
    pipeline::CodecContextPtr enc(avcodec_alloc_context3(codec));
    pipeline::PacketPtr pkt(av_packet_alloc());
    if (!enc || !pkt) return false;
    enc->width = picture->width;
    enc->height = picture->height;
    enc->codec_type = AVMEDIA_TYPE_VIDEO;
    // The time base is the inverse frame rate, and non-positive parts fall back so the encoder can
    // still open.
    enc->time_base = AVRational{rate_den > 0 ? rate_den : 1, rate_num > 0 ? rate_num : 25};
    // The picture must already be in this layout, and Extraction's set_up scales into it.
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    // A fixed high quality (as "-q:v 2" gives): frames are stills to be edited.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    // FF_QP2LAMBDA converts qscale 2 into the lambda scale that global_quality uses.
    enc->global_quality = FF_QP2LAMBDA * 2;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) {
        *error = "error: saveJPG - avcodec_open2()";
        return false;
    }
    if (avcodec_send_frame(enc.get(), picture) < 0 ||
        avcodec_receive_packet(enc.get(), pkt.get()) < 0) {
        *error = "error: saveJPG - avcodec_encode_video2()";
        return false;
    }
    std::string why;
    // The detailed reason from write_frame_file is dropped, and only a generic message is
    // returned.
    if (!write_frame_file(path, pkt->data, static_cast<size_t>(pkt->size), &why)) {
        *error = "error: avio_open()";
        return false;
    }
    return true;
}

namespace {

// One run of the extraction, phase by phase: open and set up, position at the
// start, decode and take every n-th picture, tell how it ended.
class Extraction {
  public:
    // Only references are held. The caller keeps ctx, port, info, plan, start and progress alive
    // until run returns.
    Extraction(const frames::AddContext& ctx, frames::FramePort& port, const VideoInfo& info,
               const VideoPlan& plan, const StartCheck& start, std::atomic<int>* stop,
               const ExtractProgress& progress)
        : ctx_(ctx),
          port_(port),
          info_(info),
          plan_(plan),
          start_(start),
          stop_(stop),
          progress_(progress) {}

    ExtractResult run(const std::string& path) {
        std::string error;
        if (!set_up(path, &error)) {
            support::prompt(error, "错误", support::PromptIcon::Error, ctx_.owner);
            // finish(true) adds the general failure prompt after the set-up error.
            return finish(true);
        }
        position();
        decode();
        return finish(failed_);
    }

  private:
    bool stopped() const { return stop_ && stop_->load() != 0; }

    // The worker opens the video itself: closing the dialog cannot pull the
    // contexts from under it.
    bool set_up(const std::string& path, std::string* error) {
        if (!video_.open(path, error)) return false;
        decoded_.reset(av_frame_alloc());
        picture_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!decoded_ || !picture_ || !packet_) {
            *error = "error: av_frame_alloc()";
            return false;
        }
        // JPEG frames are always written as YUVJ420P, so the picture is scaled
        // straight into that layout whatever the video's own.
        picture_->width = start_.width;
        picture_->height = start_.height;
        picture_->format = AV_PIX_FMT_YUVJ420P;
        int code = 0;
        // planes_ holds what alloc_frame_image returns, and a null result means the allocation
        // failed.
        planes_ = pipeline::alloc_frame_image(picture_.get(), start_.width, start_.height,
                                              AV_PIX_FMT_YUVJ420P, &code);
        if (!planes_) {
            *error = "error: av_malloc()";
            return false;
        }
        return true;
    }

    // Far into the video a seek gets there; nearer the pictures before the
    // start are decoded and dropped.
    void position() {
        AVStream* st = video_.stream();
        // Only starts past 60 s are sought. A backward seek lands at or before the start. skip_ =
        // -1 then turns off counting, so every picture from there counts from k_ 0. A failed seek
        // falls back to counting.
        if (plan_.start > 60 &&
            av_seek_frame(video_.fmt(), video_.stream_index(),
                          av_rescale_q(static_cast<int64_t>(plan_.start) * 1000000,
                                       AVRational{1, 1000000}, st->time_base),
                          AVSEEK_FLAG_BACKWARD) >= 0) {
            // Drops pictures the decoder still holds from before the seek.
            avcodec_flush_buffers(video_.dec());
            skip_ = -1;
            result_.seeked = true;
        } else {
            // Pictures whose running count stays below skip_ are decoded and dropped in take().
            skip_ = frames_before(info_, plan_.start);
        }
    }

    void decode() {
        AVCodecContext* dec = video_.dec();
        auto receive_all = [&]() {
            // Receives until the decoder has no more. decoded_ is unreferenced after each take
            // because it is reused.
            while (!done_ && !stopped() && avcodec_receive_frame(dec, decoded_.get()) == 0) {
                take();
                av_frame_unref(decoded_.get());
            }
        };
        while (!done_ && !stopped()) {
            if (av_read_frame(video_.fmt(), packet_.get()) < 0) {
                // End of the video: the decoder still holds its last pictures.
                avcodec_send_packet(dec, nullptr);
                receive_all();
                break;
            }
            // Packets from other streams are skipped, and a packet the decoder refuses is dropped
            // without ending the loop.
            if (packet_->stream_index == video_.stream_index() &&
                avcodec_send_packet(dec, packet_.get()) >= 0)
                receive_all();
            // Every packet read is unreferenced, used or not.
            av_packet_unref(packet_.get());
        }
    }

    // One decoded picture: position, take every n-th, scale, save, add.
    void take() {
        // The count starts at 1 for the first decoded picture.
        ++decoded_count_;
        if (decoded_count_ < skip_) {
            if (progress_)
                progress_(
                    "定位帧: " + std::to_string(decoded_count_) + " / " + std::to_string(skip_),
                    result_.made);
            return;
        }
        // k_ counts pictures since the start. k_ 0 is taken, then only multiples of n. Example
        // with n = 3: 0 is taken, 1 and 2 are skipped, 3 is taken. Taken pictures advance k_ at
        // the end of take().
        if (k_ != 0 && k_ % plan_.n != 0) {
            ++k_;
            return;
        }
        // The cached call frees the old scaler when it makes a new one.
        sws_.reset(sws_getCachedContext(sws_.release(), decoded_->width, decoded_->height,
                                        static_cast<AVPixelFormat>(decoded_->format), start_.width,
                                        start_.height, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr,
                                        nullptr, nullptr));
        if (!sws_) {
            support::prompt("error: sws_getContext()", "错误", support::PromptIcon::Error,
                            ctx_.owner);
            failed_ = done_ = true;
            return;
        }
        sws_scale(sws_.get(), decoded_->data, decoded_->linesize, 0, decoded_->height,
                  picture_->data, picture_->linesize);
        // Checked before any file is made, so reaching the limit leaves no stray JPEG.
        if (port_.frame_count() >= frames::MAX_FRAMES) {
            frames::show_frame_limit(ctx_);
            if (stop_) stop_->store(1);
            done_ = true;
            return;
        }
        const std::string file = platform::make_work_file_name("jpg");
        std::string jpg_error;
        if (!save_jpg(file, picture_.get(), info_.rate_num, info_.rate_den, &jpg_error)) {
            support::prompt(jpg_error, "错误", support::PromptIcon::Error, ctx_.owner);
            failed_ = done_ = true;
            return;
        }
        // Prepared here, put into the list on its owner's thread.
        if (auto prepared = frames::prepare_image(ctx_, file, static_cast<double>(start_.delay)))
            port_.commit(-1, std::move(*prepared));
        // made also counts pictures that prepare_image rejected.
        ++result_.made;
        if (progress_)
            progress_("导入图片: " + std::to_string(result_.made) + " / " +
                          std::to_string(plan_.expected),
                      result_.made);
        // The first time made reaches the target, decoding ends.
        if (result_.made == plan_.target) done_ = true;
        ++k_;
    }

    ExtractResult finish(bool failed) {
        // Failure outranks stop, and stop outranks completion. Reaching the frame limit sets stop,
        // so it ends as Stopped.
        if (failed) {
            result_.state = pipeline::EndState::Failed;
            support::prompt("图片导入过程中发生错误，任务已停止！", "提示",
                            support::PromptIcon::Warning, ctx_.owner);
        } else if (stopped()) {
            result_.state = pipeline::EndState::Stopped;
            support::prompt("图片导入已停止！", "提示", support::PromptIcon::Warning, ctx_.owner);
        } else {
            result_.state = pipeline::EndState::Finished;
            support::prompt("图片导入完成！", "完成", support::PromptIcon::Information, ctx_.owner);
        }
        return result_;
    }

    // Borrowed references, owned by the caller for the whole run.
    const frames::AddContext& ctx_;
    frames::FramePort& port_;
    const VideoInfo& info_;
    const VideoPlan& plan_;
    const StartCheck& start_;
    std::atomic<int>* stop_;
    const ExtractProgress& progress_;

    Video video_;
    pipeline::FramePtr decoded_;
    pipeline::FramePtr picture_;
    pipeline::PacketPtr packet_;
    pipeline::ScalerPtr sws_;
    pipeline::ImageBufferPtr planes_;
    ExtractResult result_;
    // Count of pictures to drop before the start, or -1 after a seek.
    int64_t skip_ = 0;
    int64_t decoded_count_ = 0;
    // Pictures seen since the start, used to take one in n.
    int64_t k_ = 0;
    // Set by the target, the frame limit or a failure, and it ends both decode loops.
    bool done_ = false;
    bool failed_ = false;
};

}  // namespace

ExtractResult extract_video_frames(const frames::AddContext& ctx, frames::FramePort& port,
                                   const std::string& path, const VideoInfo& info,
                                   const VideoPlan& plan, const StartCheck& start,
                                   std::atomic<int>* stop, const ExtractProgress& progress) {
    // Runs on the calling thread with a temporary Extraction.
    return Extraction(ctx, port, info, plan, start, stop, progress).run(path);
}

std::thread start_video_extraction(const frames::AddContext& ctx, frames::FramePort& port,
                                   std::string path, VideoInfo info, VideoPlan plan,
                                   StartCheck start, std::atomic<int>* stop,
                                   ExtractProgress progress,
                                   std::function<void(const ExtractResult&)> on_end) {
    return support::start_thread(
        [&ctx, &port, path = std::move(path), info = std::move(info), plan = std::move(plan),
         start = std::move(start), stop, progress = std::move(progress),
         on_end = std::move(on_end)] {
            ExtractResult r =
                extract_video_frames(ctx, port, path, info, plan, start, stop, progress);
            if (on_end) on_end(r);
        },
        ctx.owner);
}

}  // namespace lumivex::imports
