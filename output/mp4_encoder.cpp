#include "output/mp4_encoder.hpp"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "image/image.hpp"
#include "pipeline/av_handles.hpp"
#include "pipeline/ordered_parallel.hpp"
#include "platform/magick_setup.hpp"
#include "support/atomic_file.hpp"
#include "support/problems.hpp"
#include "support/prompter.hpp"
#include "support/text.hpp"

namespace lumivex::output {

int qmax_for_quality(int quality) {
    switch (quality) {
        case 1:
            return 18;
        case 3:
            return 28;
        case 4:
            return 35;
        default:
            return 23;
    }
}

const char* profile_name(int profile) {
    return profile == 0 ? "Baseline" : profile == 1 ? "Main" : "High";
}

int DelayTicker::ticks_for_delay(double delay) {
    const double x = delay * 25.0;
    auto n = static_cast<int>(x);
    if (n == 0) return 1;
    const auto f = static_cast<float>(x - n);
    if (f >= 0.5f) {
        ++n;
        carry_ += f - 1.0f;
    } else if (f > 0.0f) {
        carry_ += f;
    }
    if (carry_ >= 0.999f) {
        ++n;
        carry_ -= 1.0f;
    } else if (carry_ <= -0.999f) {
        --n;
        carry_ += 1.0f;
    }
    return n;
}

namespace {

// FFmpeg's description of an error code.
std::string av_error_text(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, text, sizeof text) < 0) return "error " + std::to_string(code);
    return text;
}

// One encoding run: its FFmpeg objects are owned handles, freed whichever way
// the run ends. The video is written into a hidden file beside the output and
// takes the output's name only when it is complete, so a failed run never
// touches an earlier file of that name.
class Encoder {
  public:
    // Set-up; on failure `error` holds the step's message.
    // `clock` ticks per second on the video's time line; `fps` is what the
    // stream says its rate is.
    bool open(const std::string& path, int src_w, int src_h, int quality, int profile,
              int clock = 25, int fps = 25) {
        path_ = path;
        src_w_ = src_w;
        src_h_ = src_h;
        const AVCodec* mjpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!mjpeg) return fail("error: avcodec_find_decoder(AV_CODEC_ID_MJPEG)");
        dec_.reset(avcodec_alloc_context3(mjpeg));
        if (!dec_) return fail("error: avcodec_alloc_context3()");
        dec_->width = src_w;
        dec_->height = src_h;
        dec_->pix_fmt = AV_PIX_FMT_YUVJ420P;
        int r = avcodec_open2(dec_.get(), mjpeg, nullptr);
        if (r < 0) return fail("error: avcodec_open2(codec_mjpeg)", r);

        // The muxer is named: the temporary file's name does not decide it.
        const std::string name = support::native_to_utf8(path);
        r = avformat_alloc_output_context2(pipeline::inout_ptr(oc_), nullptr, "mp4", name.c_str());
        if (!oc_) return fail("error: avformat_alloc_output_context2()", r);
        const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264) return fail("error: avcodec_find_encoder(AV_CODEC_ID_H264)");
        st_ = avformat_new_stream(oc_.get(), nullptr);
        enc_.reset(avcodec_alloc_context3(h264));
        if (!st_ || !enc_) return fail("error: avformat_new_stream()");
        st_->time_base = AVRational{1, clock};
        st_->id = static_cast<int>(oc_->nb_streams) - 1;

        enc_->codec_type = AVMEDIA_TYPE_VIDEO;
        enc_->bit_rate = 256000;
        enc_->width = src_w + (src_w & 1);
        enc_->height = src_h + (src_h & 1);
        enc_->time_base = st_->time_base;
        enc_->framerate = AVRational{fps, 1};
        enc_->gop_size = 128;
        enc_->pix_fmt = AV_PIX_FMT_YUV420P;
        enc_->max_b_frames = 0;
        enc_->qmin = 10;
        enc_->qmax = qmax_for_quality(quality);
        enc_->qcompress = 0.6f;
        enc_->max_qdiff = 4;
        // As many encoder threads as suit the machine (the library's default is one).
        enc_->thread_count = 0;
        av_opt_set(enc_->priv_data, "preset", "slow", 0);
        av_opt_set(enc_->priv_data, "tune", "zerolatency", 0);
        if (oc_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        pipeline::DictionaryPtr options;
        av_dict_set(pipeline::inout_ptr(options), "profile", profile_name(profile), 0);
        r = avcodec_open2(enc_.get(), h264, pipeline::inout_ptr(options));
        if (r < 0) return fail("error: avcodec_open2(codec_h264)", r);
        r = avcodec_parameters_from_context(st_->codecpar, enc_.get());
        if (r < 0) return fail("error: avcodec_open2(codec_h264)", r);

        if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
            std::string reason;
            if (!file_.create(path, ".mp4", &reason)) return fail("create", reason);
            // "file:" so that no part of the name is taken for another protocol.
            r = avio_open(&oc_->pb, ("file:" + support::native_to_utf8(file_.path())).c_str(),
                          AVIO_FLAG_WRITE);
            if (r < 0) return fail("error: avio_open()", r);
        }
        r = avformat_write_header(oc_.get(), nullptr);
        if (r < 0) return fail("error: avformat_write_header()", r);

        decoded_.reset(av_frame_alloc());
        in_.reset(av_packet_alloc());
        if (!decoded_ || !in_) return fail("error: av_frame_alloc()");
        picture_.reset(av_frame_alloc());
        out_.reset(av_packet_alloc());
        if (!picture_ || !out_) return fail("error: av_frame_alloc2()");
        picture_buffer_ = pipeline::alloc_frame_image(picture_.get(), enc_->width, enc_->height,
                                                      AV_PIX_FMT_YUV420P, &r);
        if (!picture_buffer_) return fail("error: av_image_alloc()", r);
        picture_->width = enc_->width;
        picture_->height = enc_->height;
        picture_->format = AV_PIX_FMT_YUV420P;
        picture_->pts = 0;

        colour_.reset(sws_getContext(src_w, src_h, AV_PIX_FMT_YUVJ420P, enc_->width, enc_->height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!colour_) return fail("error: sws_getContext()");
        grey_.reset(sws_getContext(src_w, src_h, AV_PIX_FMT_GRAY8, enc_->width, enc_->height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!grey_) return fail("error: sws_getContext2()");
        return true;
    }

    // Decodes the JPEG bytes into the output picture.
    bool prepare(const unsigned char* jpeg, size_t size, bool grey) {
        in_->data = const_cast<unsigned char*>(jpeg);
        in_->size = static_cast<int>(size);
        int r = avcodec_send_packet(dec_.get(), in_.get());
        in_->data = nullptr;
        in_->size = 0;
        if (r < 0) return fail("error: avcodec_decode_video2()", r);
        r = avcodec_receive_frame(dec_.get(), decoded_.get());
        if (r == AVERROR(EAGAIN)) return fail("error: avcodec_decode_video2() -> got_frame == 0");
        if (r < 0) return fail("error: avcodec_decode_video2()", r);

        // The two scalers cover what the JPEG encoder writes; a picture in any
        // other layout gets a scaler of its own.
        SwsContext* sws = grey ? grey_.get() : colour_.get();
        const auto expected = grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUVJ420P;
        if (decoded_->format != expected || decoded_->width != src_w_ ||
            decoded_->height != src_h_) {
            // The cached call frees the old scaler when it makes a new one.
            other_.reset(sws_getCachedContext(other_.release(), decoded_->width, decoded_->height,
                                              static_cast<AVPixelFormat>(decoded_->format),
                                              enc_->width, enc_->height, AV_PIX_FMT_YUV420P,
                                              SWS_BILINEAR, nullptr, nullptr, nullptr));
            if (!other_) return fail("error: sws_getContext()");
            sws = other_.get();
        }
        sws_scale(sws, decoded_->data, decoded_->linesize, 0, decoded_->height, picture_->data,
                  picture_->linesize);
        av_frame_unref(decoded_.get());
        return true;
    }

    // Encodes the output picture once, for one tick of the clock.
    bool encode_once() { return encode_at(end_, 1); }
    // Encodes the output picture to show from `start` for `length` ticks.
    bool encode_at(int64_t start, int64_t length) {
        picture_->pts = start;
        lengths_[start] = length;
        const int r = avcodec_send_frame(enc_.get(), picture_.get());
        if (r < 0) return fail("error: avcodec_encode_video2()", r);
        end_ = start + length;
        return drain();
    }

    // Where the video encoded so far ends, in ticks of the clock.
    int64_t encoded() const { return end_; }
    double encoded_seconds() const {
        return enc_ ? static_cast<double>(end_) * av_q2d(enc_->time_base) : 0.0;
    }

    // Flushes the encoder and writes the trailer, then puts the complete file
    // under the output's name.
    bool finish() {
        int r = avcodec_send_frame(enc_.get(), nullptr);
        if (r < 0) return fail("error: avcodec_encode_video2()", r);
        if (!drain()) return false;
        r = av_write_trailer(oc_.get());
        if (r < 0) return fail("error: av_write_trailer()", r);
        // Closed here rather than with the muxer: a failed close is a failed video.
        r = avio_closep(&oc_->pb);
        if (r < 0) return fail("error: avio_close()", r);
        if (file_.path().empty()) return true;
        std::string reason;
        return file_.commit(&reason) || fail("commit", reason);
    }

    // Ends an unfinished run: the temporary file removed, the earlier file of
    // the output's name untouched.
    void discard() { file_.discard(); }

    const std::string& error() const { return error_; }

  private:
    // The user is told what happened to which file and why, in their words;
    // the step and FFmpeg's own text go to the message log.
    bool fail(const char* step, const std::string& reason = std::string()) {
        support::note_detail(std::string(step) + ": " + path_);
        error_ = support::file_problem_text("mp4视频保存失败", path_,
                                            reason.empty() ? kEncoderTrouble : reason);
        return false;
    }
    bool fail(const char* step, int code) {
        support::note_detail(std::string(step) + ": " + path_ + ": " + av_error_text(code));
        // AVERROR(e) is -e for a system error (a full disk, a removed stick);
        // FFmpeg's own errors are large tags.
        const bool system = code < 0 && code > -4096;
        error_ = support::file_problem_text(
            "mp4视频保存失败", path_,
            system ? support::errno_reason(-code, true) : kEncoderTrouble);
        return false;
    }

    static constexpr const char* kEncoderTrouble =
        "视频编码出错。请换一个输出尺寸或画质后重试；详细信息在信息窗口（F2）中。";

    // Writes every packet the encoder has ready. The encoder's own key-frame
    // marks are kept: players seek by them.
    bool drain() {
        for (;;) {
            int r = avcodec_receive_packet(enc_.get(), out_.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("error: avcodec_encode_video2()", r);
            out_->stream_index = st_->index;
            // Every packet lasts as long as its picture is shown; without a
            // duration the muxer's edit list would cut the last picture off.
            const auto length = lengths_.find(out_->pts);
            out_->duration = length != lengths_.end() ? length->second : 1;
            if (length != lengths_.end()) lengths_.erase(length);
            av_packet_rescale_ts(out_.get(), enc_->time_base, st_->time_base);
            r = av_interleaved_write_frame(oc_.get(), out_.get());
            if (r < 0) return fail("error: av_interleaved_write_frame()", r);
        }
    }

    std::string path_;
    std::string error_;
    int src_w_ = 0, src_h_ = 0;
    // Declared before the FFmpeg objects, so the muxer lets go of the file
    // before an unfinished one is removed.
    support::AtomicFile file_;
    pipeline::CodecContextPtr dec_;
    pipeline::CodecContextPtr enc_;
    pipeline::OutputFormatPtr oc_;
    AVStream* st_ = nullptr;  // owned by oc_
    pipeline::FramePtr decoded_;
    pipeline::FramePtr picture_;
    pipeline::ImageBufferPtr picture_buffer_;  // picture_'s planes
    pipeline::PacketPtr in_;
    pipeline::PacketPtr out_;
    pipeline::ScalerPtr colour_;
    pipeline::ScalerPtr grey_;
    pipeline::ScalerPtr other_;
    int64_t end_ = 0;
    std::map<int64_t, int64_t> lengths_;  // of the pictures sent, by start
};

struct Source {
    int count = 0;
    int width = 0, height = 0;
    // Threads preparing pictures ahead, beside the one that encodes: as many
    // as there are cores, since composing (and reducing the colours of) a
    // picture costs more than encoding it, and the encoder's own threads
    // wait for pictures otherwise.
    int threads = pipeline::frame_threads();
    // Null when the picture cannot be read, with the reason in the text;
    // `thread` is 0 .. threads - 1.
    std::function<platform::WandPtr(int i, int thread, std::string*)> picture;
    std::function<double(int)> delay;
    // Instead of the delays: each picture's start and length on a clock of
    // `clock` ticks a second (a recording's grab times), at `fps`.
    std::vector<pipeline::TimedFrame> timing;
    int clock = 25;
    int fps = 25;
    // A picture's bytes when they can go to the decoder as they are (a JPEG
    // that needs no change); empty: `picture` makes it.
    std::function<std::string_view(int i)> ready_jpeg;
    const char* label = "";  // progress text
};

struct RunOptions {
    std::string path;
    int quality, profile;
    pipeline::ProgressPort* progress;
    std::atomic<int>* stop;
    support::PromptOwner owner;
};

pipeline::BuildResult encode(const Source& src, const RunOptions& o) {
    pipeline::BuildResult result;
    auto stopped = [&] { return o.stop && o.stop->load() != 0; };
    // One message per failed run; the file under the output's name is untouched.
    auto failed = [&](Encoder& enc, const std::string& message) {
        result.state = pipeline::EndState::Failed;
        result.message = message;
        enc.discard();
        support::prompt(result.message, "错误", support::PromptIcon::Error, o.owner);
        return result;
    };

    Encoder enc;
    if (!enc.open(o.path, src.width, src.height, o.quality, o.profile, src.clock, src.fps))
        return failed(enc, enc.error());

    // Pictures are composed and JPEG-encoded ahead on other threads while this
    // one decodes, scales and encodes them in order.
    struct Picture {
        platform::MagickMemoryPtr<unsigned char> jpeg;
        std::string_view ready;  // or the source's own bytes
        size_t length = 0;
        bool grey = false;
        std::string read_error;
    };
    std::vector<Picture> pictures(static_cast<size_t>(src.count));
    DelayTicker ticker;
    std::string error;
    pipeline::run_in_order(
        src.count, src.threads,
        [&](int i, int t) {
            Picture& p = pictures[static_cast<size_t>(i)];
            if (src.ready_jpeg) {
                p.ready = src.ready_jpeg(i);
                if (!p.ready.empty()) return true;
            }
            platform::WandPtr wand = src.picture(i, t, &p.read_error);
            if (!wand) return true;  // told when its turn comes
            MagickSetImageFormat(wand.get(), "JPEG");
            MagickSetImageProperty(wand.get(), "jpeg:sampling-factor", "4:2:0");
            p.grey = MagickGetImageColorspace(wand.get()) == GRAYColorspace;
            p.jpeg.reset(MagickGetImageBlob(wand.get(), &p.length));
            return true;
        },
        [&](int i) {
            if (stopped()) return false;
            const int k = i + 1;
            if (o.progress) o.progress->report(pipeline::counter_text(src.label, k, src.count), k);
            Picture p = std::move(pictures[static_cast<size_t>(i)]);
            if (!p.read_error.empty()) {
                // A video without this picture is no result.
                error = std::move(p.read_error);
                return false;
            }
            if (p.ready.empty() && (!p.jpeg || p.length == 0)) {
                support::note_detail("MagickGetImageBlob(): " + o.path);
                error = support::file_problem_text(
                    "mp4视频保存失败", o.path,
                    "第 " + std::to_string(k) + " 张图片无法转换。请检查这张图片后重试。");
                return false;
            }
            const bool prepared =
                p.ready.empty()
                    ? enc.prepare(p.jpeg.get(), p.length, p.grey)
                    : enc.prepare(reinterpret_cast<const unsigned char*>(p.ready.data()),
                                  p.ready.size(), false);
            if (!prepared) return false;
            if (!src.timing.empty()) {
                const pipeline::TimedFrame& f = src.timing[static_cast<size_t>(i)];
                return enc.encode_at(f.start, f.length);
            }
            const int n = ticker.ticks_for_delay(src.delay(i));
            for (int r = 0; r < n && !stopped(); ++r)
                if (!enc.encode_once()) return false;
            return true;
        },
        [&] { return !stopped(); });
    if (!error.empty()) return failed(enc, error);
    if (!enc.error().empty()) return failed(enc, enc.error());
    if (stopped()) {
        // A stop never replaces an existing file with a part of a video: the
        // earlier file stays. Into a new name, what was encoded before the
        // stop is finished into a playable video and kept, and the result
        // says it is partial; with nothing encoded nothing is written.
        result.state = pipeline::EndState::Stopped;
        if (enc.encoded() == 0 || o.stop->load() != 1 ||
            support::replace_case(o.path) != support::ReplaceCase::Absent) {
            enc.discard();
            return result;
        }
        const double seconds = enc.encoded_seconds();
        if (!enc.finish()) return failed(enc, enc.error());
        result.partial = true;
        result.message = "已停止。视频只包含停止前生成的部分（" +
                         support::format_fixed(seconds, 1) + " 秒）：\n" + o.path;
        return result;
    }
    if (!enc.finish()) return failed(enc, enc.error());
    result.state = pipeline::EndState::Finished;
    return result;
}

}  // namespace

pipeline::BuildResult mp4_encode_frames(const Mp4Job& job) {
    // Pictures are composed on our own threads, one each.
    const platform::OwnThreadsOnly own_threads;
    static const image::IconOverlay kNoIcon;
    static const image::FontTable kNoFonts;
    const image::FontTable& fonts = job.fonts ? *job.fonts : kNoFonts;
    Source src;
    // Each composing thread lays its own copy of the icon: a wand is not shared.
    std::vector<image::IconOverlay> icons =
        icon_copies(job.icon ? *job.icon : kNoIcon, src.threads);
    src.count = static_cast<int>(job.frames.size());
    src.width = job.settings.output_width();
    src.height = job.settings.output_height();
    src.label = "处理图片";
    src.picture = [&](int i, int t, std::string* error) {
        const ComposeContext ctx{job.settings, fonts, icons[static_cast<size_t>(t)], job.owner};
        frames::FrameItem item = job.frames[static_cast<size_t>(i)].as_item();
        return compose_frame(item, ComposeMode::Video, false, ctx, error);
    };
    src.delay = [&](int i) { return job.frames[static_cast<size_t>(i)].delay; };
    return encode(src, RunOptions{job.output_path, job.quality, job.profile, job.progress, job.stop,
                                  job.owner});
}

pipeline::BuildResult mp4_encode_recording(const Mp4RecordingJob& job) {
    const pipeline::RecordedFrames& rec = *job.recording;
    Source src;
    src.count = static_cast<int>(rec.size());
    src.width = rec.width;
    src.height = rec.height;
    src.label = "处理帧";
    // Each frame from its grab time, on a millisecond clock: the video lasts
    // as long as the recording did.
    src.clock = 1000;
    src.fps = std::max(1, rec.fps);
    src.timing = pipeline::frame_times_in(rec.timeline(), rec.last_length(), src.clock);
    // A JPEG frame goes to the decoder as it was recorded, unless its colours
    // are to be reduced first.
    src.ready_jpeg = [&](int i) {
        const std::string& blob = rec.frames[static_cast<size_t>(i)];
        const bool jpeg = blob.size() > 3 && static_cast<unsigned char>(blob[0]) == 0xFF &&
                          static_cast<unsigned char>(blob[1]) == 0xD8;
        return jpeg && job.color_count <= 0 ? std::string_view(blob) : std::string_view();
    };
    src.picture = [&](int i, int, std::string* error) {
        const std::string& blob = rec.frames[static_cast<size_t>(i)];
        platform::WandPtr wand = platform::new_wand();
        if (MagickReadImageBlob(wand.get(), blob.data(), blob.size()) != MagickTrue) {
            support::note_detail(image::magick_error_text(
                "MagickReadImageBlob()", "dialog_screen_record_save", 0, wand.get()));
            *error = support::file_problem_text(
                "mp4视频保存失败", job.output_path,
                "录制的第 " + std::to_string(i + 1) + " 帧无法读取，录像数据可能已损坏。");
            return platform::WandPtr();
        }
        if (job.color_count > 0)
            MagickQuantizeImage(wand.get(), static_cast<size_t>(job.color_count),
                                MagickGetImageColorspace(wand.get()), 0, MagickFalse, MagickFalse);
        platform::MagickMemoryPtr<char> format(MagickGetImageFormat(wand.get()));
        if (!format || std::string(format.get()) != "JPEG") {
            MagickSetImageCompression(wand.get(), JPEGCompression);
            MagickSetImageCompressionQuality(wand.get(), 91);
        }
        return wand;
    };
    return encode(src, RunOptions{job.output_path, job.quality, job.profile, job.progress, job.stop,
                                  job.owner});
}

}  // namespace lumivex::output
