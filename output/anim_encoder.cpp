/*
 * Encodes a job's frames into an animated WebP through libwebp or into an APNG through FFmpeg.
 * anim_encode_frames picks one Writer and opens it at the output size. It then composes frames and
 * exports them to RGBA on several threads, hands them to the writer strictly by index, and finally
 * calls finish. A Writer keeps its first failure as user text in error(), and the caller shows
 * that text in an error prompt. A stop skips finish, which is the only step that writes the WebP
 * bytes or commits the APNG file.
 */
#include "output/anim_encoder.hpp"

extern "C" {
#include <libavutil/opt.h>
}
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "frames/frame_list.hpp"
#include "image/image.hpp"
#include "pipeline/av_handles.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "platform/magick_setup.hpp"
#include "support/atomic_file.hpp"
#include "support/files.hpp"
#include "support/problems.hpp"
#include "support/text.hpp"

namespace lumivex::output {

namespace {

// One output format's writer: pictures in order, then finish or discard.
class Writer {
  public:
    virtual ~Writer() = default;
    // The expected sequence is: open once, add once per frame in order, then finish. Each step
    // returns false after recording its reason through fail.
    virtual bool open(const std::string& path, int width, int height, int loops, int quality) = 0;
    // `rgba`: width x height x 4 bytes.
    virtual bool add(const std::vector<unsigned char>& rgba, double delay) = 0;
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

    // Call this before open, because fail puts the title and path into both the log line and the
    // user text.
    void name(const char* title, const std::string& path) {
        title_ = title;
        path_ = path;
    }

  protected:
    // A step of the library failed: its words to the log, plain words to the user.
    bool fail(const std::string& step, const std::string& reason = std::string()) {
        support::note_detail(step + ": " + path_);
        // Only the first failure sets the user text; later failures still go to the log. A failure
        // with no reason shows the generic encoder text.
        if (error_.empty())
            error_ = support::file_problem_text(title_, path_,
                                                reason.empty() ? kEncoderTrouble : reason);
        return false;
    }
    bool fail_av(const char* step, int code) {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(code, buf, sizeof buf);
        // AVERROR(e) is -e for a system error (a full disk); FFmpeg's own are tags.
        const bool system = code < 0 && code > -4096;
        return fail(std::string(step) + ": " + buf,
                    system ? support::errno_reason(-code, true) : std::string());
    }
    static constexpr const char* kEncoderTrouble =
        "动画编码出错。请换一个输出尺寸后重试；详细信息在信息窗口（F2）中。";
    std::string title_;
    std::string path_;
    std::string error_;
};

struct AnimEncoderDeleter {
    void operator()(WebPAnimEncoder* e) const { WebPAnimEncoderDelete(e); }
};

class WebpWriter : public Writer {
  public:
    // The path is not used here: finish writes to path_, which name set.
    bool open(const std::string&, int width, int height, int loops, int quality) override {
        width_ = width;
        height_ = height;
        WebPAnimEncoderOptions options;
        if (!WebPAnimEncoderOptionsInit(&options)) return fail("WebPAnimEncoderOptionsInit()");
        options.anim_params.loop_count = loops;
        // Lossless and lossy frames are not mixed: the whole file is what was asked.
        options.allow_mixed = 0;
        encoder_.reset(WebPAnimEncoderNew(width, height, &options));
        if (!encoder_) return fail("WebPAnimEncoderNew()");
        if (!WebPConfigInit(&config_)) return fail("WebPConfigInit()");
        // A negative quality selects lossless; any other value is used as the lossy quality.
        if (quality < 0) {
            config_.lossless = 1;
            config_.quality = 75;  // effort, for lossless
        } else {
            config_.quality = static_cast<float>(quality);
        }
        config_.method = 4;
        config_.thread_level = 1;
        if (!WebPValidateConfig(&config_)) return fail("WebPValidateConfig()");
        return true;
    }

    bool add(const std::vector<unsigned char>& rgba, double delay) override {
        WebPPicture picture;
        if (!WebPPictureInit(&picture)) return fail("WebPPictureInit()");
        picture.use_argb = 1;
        picture.width = width_;
        picture.height = height_;
        // The stride of width*4 matches the tightly packed input rows; for example, 320 pixels
        // wide gives 1280 bytes per row.
        const bool imported = WebPPictureImportRGBA(&picture, rgba.data(), width_ * 4) != 0;
        const bool added =
            imported && WebPAnimEncoderAdd(encoder_.get(), &picture, timestamp_, &config_) != 0;
        // The picture is freed on every path, so a failed import or add does not keep its ARGB
        // buffer.
        WebPPictureFree(&picture);
        if (!added)
            return fail(std::string("WebPAnimEncoderAdd(): ") +
                        WebPAnimEncoderGetError(encoder_.get()));
        // Timestamps add up in milliseconds, and each frame starts at the previous total. For
        // example, two frames of 7 ticks start at 0 and 70, and the end time is 140.
        timestamp_ += webp_duration_ms(delay);
        return true;
    }

    bool finish() override {
        // The end time gives the last frame its delay.
        if (!WebPAnimEncoderAdd(encoder_.get(), nullptr, timestamp_, nullptr))
            return fail(std::string("WebPAnimEncoderAdd(): ") +
                        WebPAnimEncoderGetError(encoder_.get()));
        WebPData data;
        WebPDataInit(&data);
        if (!WebPAnimEncoderAssemble(encoder_.get(), &data))
            return fail(std::string("WebPAnimEncoderAssemble(): ") +
                        WebPAnimEncoderGetError(encoder_.get()));
        std::string reason;
        // All bytes are handed to write_atomically at once, and the assembled data is cleared
        // whether or not that write succeeded.
        const bool written = support::write_atomically(
            path_, std::string_view(reinterpret_cast<const char*>(data.bytes), data.size), &reason);
        WebPDataClear(&data);
        if (!written) return fail("write", reason);
        return true;
    }

  private:
    int width_ = 0, height_ = 0;
    int timestamp_ = 0;
    WebPConfig config_{};
    std::unique_ptr<WebPAnimEncoder, AnimEncoderDeleter> encoder_;
};

class ApngWriter : public Writer {
  public:
    bool open(const std::string& path, int width, int height, int loops, int) override {
        // avio_open below writes to file_.path(), not to this name, which only gives the context
        // its file name.
        const std::string name = support::native_to_utf8(path);
        int r =
            avformat_alloc_output_context2(pipeline::inout_ptr(oc_), nullptr, "apng", name.c_str());
        // Failure is judged by the context pointer, while r carries the code for the message.
        if (!oc_) return fail_av("avformat_alloc_output_context2()", r);
        const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_APNG);
        if (!codec) return fail("avcodec_find_encoder(AV_CODEC_ID_APNG)");
        st_ = avformat_new_stream(oc_.get(), nullptr);
        enc_.reset(avcodec_alloc_context3(codec));
        if (!st_ || !enc_) return fail("avformat_new_stream()");
        // Hundredths of a second, as GIF delays are kept.
        st_->time_base = AVRational{1, 100};
        enc_->codec_type = AVMEDIA_TYPE_VIDEO;
        enc_->width = width;
        enc_->height = height;
        // The encoder shares the stream's 1/100 time base, so pts values and durations are counted
        // in ticks.
        enc_->time_base = st_->time_base;
        enc_->pix_fmt = AV_PIX_FMT_RGBA;
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        r = avcodec_open2(enc_.get(), codec, nullptr);
        if (r < 0) return fail_av("avcodec_open2(apng)", r);
        r = avcodec_parameters_from_context(st_->codecpar, enc_.get());
        if (r < 0) return fail_av("avcodec_parameters_from_context()", r);
        std::string reason;
        // The file is created only after the encoder has opened, so a codec failure creates no
        // file.
        if (!file_.create(path, ".png", &reason)) return fail("create", reason);
        // The "file:" prefix makes FFmpeg treat the name as a local path even if it contains a
        // colon.
        r = avio_open(&oc_->pb, ("file:" + support::native_to_utf8(file_.path())).c_str(),
                      AVIO_FLAG_WRITE);
        if (r < 0) return fail_av("avio_open()", r);
        pipeline::DictionaryPtr options;
        // The muxer's "plays" option takes the loop count. The dictionary is owned by
        // DictionaryPtr and passed by address, so the muxer can consume it.
        av_dict_set_int(pipeline::inout_ptr(options), "plays", loops, 0);
        r = avformat_write_header(oc_.get(), pipeline::inout_ptr(options));
        if (r < 0) return fail_av("avformat_write_header()", r);
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!frame_ || !packet_) return fail("av_frame_alloc()");
        frame_->format = AV_PIX_FMT_RGBA;
        frame_->width = width;
        frame_->height = height;
        // With align 0, FFmpeg picks the alignment. linesize may then be larger than width*4,
        // which is why add copies row by row.
        r = av_frame_get_buffer(frame_.get(), 0);
        if (r < 0) return fail_av("av_frame_get_buffer()", r);
        return true;
    }

    bool add(const std::vector<unsigned char>& rgba, double delay) override {
        // The encoder may still hold the previous frame's buffer, so this makes the buffer
        // writable before it is overwritten.
        int r = av_frame_make_writable(frame_.get());
        if (r < 0) return fail_av("av_frame_make_writable()", r);
        const size_t row = static_cast<size_t>(frame_->width) * 4;
        for (int y = 0; y < frame_->height; ++y)
            std::memcpy(frame_->data[0] + static_cast<ptrdiff_t>(y) * frame_->linesize[0],
                        rgba.data() + row * static_cast<size_t>(y), row);
        // The GIF's own rounding: a frame lasts what a GIF of it would.
        const long ticks = std::max(1L, frames::delay_ticks(delay));
        frame_->pts = pts_;
        frame_->pkt_duration = ticks;
        pts_ += ticks;
        r = avcodec_send_frame(enc_.get(), frame_.get());
        if (r < 0) return fail_av("avcodec_send_frame()", r);
        return drain();
    }

    bool finish() override {
        // A null frame starts the flush; drain then runs until AVERROR_EOF.
        int r = avcodec_send_frame(enc_.get(), nullptr);
        if (r < 0) return fail_av("avcodec_send_frame()", r);
        if (!drain()) return false;
        r = av_write_trailer(oc_.get());
        if (r < 0) return fail_av("av_write_trailer()", r);
        // The I/O context is closed before commit, so every byte has reached the file that commit
        // handles.
        avio_closep(&oc_->pb);
        std::string reason;
        if (!file_.commit(&reason)) return fail("commit", reason);
        return true;
    }

  private:
    // Loops until the encoder wants more input (EAGAIN) or is fully flushed (EOF). Packets are
    // rescaled because avformat_write_header may change the stream's time base away from the
    // encoder's.
    bool drain() {
        for (;;) {
            int r = avcodec_receive_packet(enc_.get(), packet_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail_av("avcodec_receive_packet()", r);
            av_packet_rescale_ts(packet_.get(), enc_->time_base, st_->time_base);
            packet_->stream_index = st_->index;
            r = av_interleaved_write_frame(oc_.get(), packet_.get());
            if (r < 0) return fail_av("av_interleaved_write_frame()", r);
        }
    }

    support::AtomicFile file_;
    pipeline::OutputFormatPtr oc_;
    pipeline::CodecContextPtr enc_;
    pipeline::FramePtr frame_;
    pipeline::PacketPtr packet_;
    AVStream* st_ = nullptr;
    int64_t pts_ = 0;
};

}  // namespace

int webp_duration_ms(double delay) {
    // The same ticks as a GIF are used, so a WebP frame lasts what a GIF frame would. Example: 7
    // ticks give 70 ms.
    return static_cast<int>(frames::delay_ticks(delay) * 10);
}

pipeline::BuildResult anim_encode_frames(const AnimJob& job) {
    const platform::OwnThreadsOnly own_threads;
    // Used when the job gives no icon or no fonts.
    static const image::IconOverlay kNoIcon;
    static const image::FontTable kNoFonts;
    const image::FontTable& fonts = job.fonts ? *job.fonts : kNoFonts;
    const bool webp = job.format == AnimFormat::Webp;
    const char* title = webp ? "WebP动画保存失败" : "APNG动画保存失败";
    pipeline::BuildResult result;
    auto stopped = [&] { return job.stop && job.stop->load() != 0; };

    std::unique_ptr<Writer> writer;
    if (webp)
        writer = std::make_unique<WebpWriter>();
    else
        writer = std::make_unique<ApngWriter>();
    const int width = job.settings.output_width();
    const int height = job.settings.output_height();
    // Every failure path goes through this lambda, which sets Failed, shows the message in an
    // error prompt, and returns the result.
    auto failed = [&](const std::string& message) {
        result.state = pipeline::EndState::Failed;
        result.message = message;
        support::prompt(result.message, "错误", support::PromptIcon::Error, job.owner);
        return result;
    };
    writer->name(title, job.output_path);
    // An open failure ends the job before any frame is composed.
    if (!writer->open(job.output_path, width, height, job.settings.loop_count, job.quality))
        return failed(writer->error());

    const int threads = pipeline::frame_threads();
    // One icon overlay per thread, indexed by the thread number t, so that composing threads do
    // not share one.
    std::vector<image::IconOverlay> icons = icon_copies(job.icon ? *job.icon : kNoIcon, threads);
    const int count = static_cast<int>(job.frames.size());
    struct Picture {
        std::vector<unsigned char> rgba;
        std::string error;
    };
    // One slot per frame: the composing callback fills it, and the in-order callback empties it.
    std::vector<Picture> pictures(static_cast<size_t>(count));
    std::string error;
    pipeline::run_in_order(
        count, threads,
        [&](int i, int t) {
            Picture& p = pictures[static_cast<size_t>(i)];
            const ComposeContext ctx{job.settings, fonts, icons[static_cast<size_t>(t)], job.owner};
            frames::FrameItem item = job.frames[static_cast<size_t>(i)].as_item();
            // A compose failure leaves its text in p.error and no pixels.
            platform::WandPtr wand = compose_frame(item, ComposeMode::Gif, false, ctx, &p.error);
            if (!wand) return true;  // told when its turn comes
            // Example: 320 x 240 gives 307200 bytes.
            p.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
            if (MagickExportImagePixels(wand.get(), 0, 0, static_cast<size_t>(width),
                                        static_cast<size_t>(height), "RGBA", CharPixel,
                                        p.rgba.data()) != MagickTrue)
                p.error = support::file_problem_text(
                    title, job.output_path,
                    "第 " + std::to_string(i + 1) + " 张图片无法转换。请检查这张图片后重试。");
            return true;
        },
        [&](int i) {
            // Returning false ends the run. That happens on a stop, on a frame's compose or export
            // error, and on a writer failure.
            if (stopped()) return false;
            const int k = i + 1;
            if (job.progress) job.progress->report(pipeline::counter_text("处理图片", k, count), k);
            // Moving the picture out frees its pixels once they are written.
            Picture p = std::move(pictures[static_cast<size_t>(i)]);
            if (!p.error.empty()) {
                error = std::move(p.error);
                return false;
            }
            if (!writer->add(p.rgba, job.frames[static_cast<size_t>(i)].delay)) {
                error = writer->error();
                return false;
            }
            return true;
        },
        [&] { return !stopped(); });
    // An error is reported even when a stop was also requested.
    if (!error.empty()) return failed(error);
    if (stopped()) {
        // Nothing of a stopped animation is kept: an earlier file stays.
        result.state = pipeline::EndState::Stopped;
        return result;
    }
    if (!writer->finish()) return failed(writer->error());
    result.state = pipeline::EndState::Finished;
    return result;
}

}  // namespace lumivex::output
