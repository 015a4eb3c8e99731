#include "output/mp4_encoder.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "image/image.hpp"
#include "output/ordered_parallel.hpp"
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

// One encoding run: owns every FFmpeg object it makes and frees them all,
// whichever way the run ends.
class Encoder {
  public:
    ~Encoder() { close(); }

    // Set-up; on failure `error` holds the step's message.
    bool open(const std::string& path, int src_w, int src_h, int quality, int profile) {
        path_ = path;
        src_w_ = src_w;
        src_h_ = src_h;
        const AVCodec* mjpeg = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        if (!mjpeg) return fail("error: avcodec_find_decoder(AV_CODEC_ID_MJPEG)");
        dec_ = avcodec_alloc_context3(mjpeg);
        if (!dec_) return fail("error: avcodec_alloc_context3()");
        dec_->width = src_w;
        dec_->height = src_h;
        dec_->pix_fmt = AV_PIX_FMT_YUVJ420P;
        if (avcodec_open2(dec_, mjpeg, nullptr) < 0)
            return fail("error: avcodec_open2(codec_mjpeg)");

        const std::string name = support::native_to_utf8(path);
        avformat_alloc_output_context2(&oc_, nullptr, "mp4", name.c_str());
        if (!oc_) return fail("error: avformat_alloc_output_context2()");
        const AVCodec* h264 = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!h264) return fail("error: avcodec_find_encoder(AV_CODEC_ID_H264)");
        st_ = avformat_new_stream(oc_, nullptr);
        enc_ = avcodec_alloc_context3(h264);
        if (!st_ || !enc_) return fail("error: avformat_new_stream()");
        st_->time_base = AVRational{1, 25};
        st_->id = static_cast<int>(oc_->nb_streams) - 1;

        enc_->codec_type = AVMEDIA_TYPE_VIDEO;
        enc_->bit_rate = 256000;
        enc_->width = src_w + (src_w & 1);
        enc_->height = src_h + (src_h & 1);
        enc_->time_base = st_->time_base;
        enc_->framerate = AVRational{25, 1};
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
        AVDictionary* options = nullptr;
        av_dict_set(&options, "profile", profile_name(profile), 0);
        const int opened = avcodec_open2(enc_, h264, &options);
        av_dict_free(&options);
        if (opened < 0) return fail("error: avcodec_open2(codec_h264)");
        if (avcodec_parameters_from_context(st_->codecpar, enc_) < 0)
            return fail("error: avcodec_open2(codec_h264)");

        if (!(oc_->oformat->flags & AVFMT_NOFILE)) {
            if (avio_open(&oc_->pb, name.c_str(), AVIO_FLAG_WRITE) < 0)
                return fail("error: avio_open()");
            file_opened_ = true;
        }
        if (avformat_write_header(oc_, nullptr) < 0) return fail("error: avformat_write_header()");

        decoded_ = av_frame_alloc();
        in_ = av_packet_alloc();
        if (!decoded_ || !in_) return fail("error: av_frame_alloc()");
        picture_ = av_frame_alloc();
        out_ = av_packet_alloc();
        if (!picture_ || !out_) return fail("error: av_frame_alloc2()");
        if (av_image_alloc(picture_->data, picture_->linesize, enc_->width, enc_->height,
                           AV_PIX_FMT_YUV420P, 32) < 0)
            return fail("error: av_image_alloc()");
        picture_buffer_ = true;
        picture_->width = enc_->width;
        picture_->height = enc_->height;
        picture_->format = AV_PIX_FMT_YUV420P;
        picture_->pts = 0;

        colour_ = sws_getContext(src_w, src_h, AV_PIX_FMT_YUVJ420P, enc_->width, enc_->height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!colour_) return fail("error: sws_getContext()");
        grey_ = sws_getContext(src_w, src_h, AV_PIX_FMT_GRAY8, enc_->width, enc_->height,
                               AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!grey_) return fail("error: sws_getContext2()");
        return true;
    }

    // Decodes the JPEG bytes into the output picture.
    bool prepare(const unsigned char* jpeg, size_t size, bool grey) {
        in_->data = const_cast<unsigned char*>(jpeg);
        in_->size = static_cast<int>(size);
        int r = avcodec_send_packet(dec_, in_);
        in_->data = nullptr;
        in_->size = 0;
        if (r < 0) return fail("error: avcodec_decode_video2()");
        r = avcodec_receive_frame(dec_, decoded_);
        if (r == AVERROR(EAGAIN)) return fail("error: avcodec_decode_video2() -> got_frame == 0");
        if (r < 0) return fail("error: avcodec_decode_video2()");

        // The two scalers cover what the JPEG encoder writes; a picture in any
        // other layout gets a scaler of its own.
        SwsContext* sws = grey ? grey_ : colour_;
        const auto expected = grey ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUVJ420P;
        if (decoded_->format != expected || decoded_->width != src_w_ ||
            decoded_->height != src_h_) {
            other_ = sws_getCachedContext(other_, decoded_->width, decoded_->height,
                                          static_cast<AVPixelFormat>(decoded_->format), enc_->width,
                                          enc_->height, AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr,
                                          nullptr, nullptr);
            if (!other_) return fail("error: sws_getContext()");
            sws = other_;
        }
        sws_scale(sws, decoded_->data, decoded_->linesize, 0, decoded_->height, picture_->data,
                  picture_->linesize);
        av_frame_unref(decoded_);
        return true;
    }

    // Encodes the output picture once (one 1/25-second video frame).
    bool encode_once() {
        if (avcodec_send_frame(enc_, picture_) < 0) return fail("error: avcodec_encode_video2()");
        ++picture_->pts;
        return drain();
    }

    // Flushes the encoder and writes the trailer: the file is complete.
    bool finish() {
        if (avcodec_send_frame(enc_, nullptr) < 0) return fail("error: avcodec_encode_video2()");
        if (!drain()) return false;
        if (av_write_trailer(oc_) < 0) return fail("error: av_write_trailer()");
        return true;
    }

    const std::string& error() const { return error_; }

    void close() {
        if (enc_) avcodec_free_context(&enc_);
        if (oc_) {
            if (file_opened_) avio_closep(&oc_->pb);
            avformat_free_context(oc_);
            oc_ = nullptr;
        }
        if (dec_) avcodec_free_context(&dec_);
        sws_freeContext(colour_);
        sws_freeContext(grey_);
        sws_freeContext(other_);
        colour_ = grey_ = other_ = nullptr;
        av_frame_free(&decoded_);
        if (picture_buffer_) av_freep(&picture_->data[0]);
        picture_buffer_ = false;
        av_frame_free(&picture_);
        av_packet_free(&in_);
        av_packet_free(&out_);
    }

  private:
    bool fail(const char* message) {
        error_ = message;
        return false;
    }

    // Writes every packet the encoder has ready. The encoder's own key-frame
    // marks are kept: players seek by them.
    bool drain() {
        for (;;) {
            int r = avcodec_receive_packet(enc_, out_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) return fail("error: avcodec_encode_video2()");
            out_->stream_index = st_->index;
            // Every packet lasts one 1/25-second frame; without a duration the
            // muxer's edit list would cut the last picture off.
            out_->duration = 1;
            av_packet_rescale_ts(out_, enc_->time_base, st_->time_base);
            if (av_interleaved_write_frame(oc_, out_) < 0)
                return fail("error: av_interleaved_write_frame()");
        }
    }

    std::string path_;
    std::string error_;
    int src_w_ = 0, src_h_ = 0;
    AVCodecContext* dec_ = nullptr;
    AVCodecContext* enc_ = nullptr;
    AVFormatContext* oc_ = nullptr;
    AVStream* st_ = nullptr;
    bool file_opened_ = false;
    AVFrame* decoded_ = nullptr;
    AVFrame* picture_ = nullptr;
    bool picture_buffer_ = false;
    AVPacket* in_ = nullptr;
    AVPacket* out_ = nullptr;
    SwsContext* colour_ = nullptr;
    SwsContext* grey_ = nullptr;
    SwsContext* other_ = nullptr;
};

struct Source {
    int count;
    int width, height;
    std::function<platform::WandPtr(int)> picture;  // null: the run ends as stopped
    std::function<double(int)> delay;
    const char* label;  // progress text
};

struct RunOptions {
    std::string path;
    int quality, profile;
    ProgressPort* progress;
    std::atomic<int>* stop;
    support::PromptOwner owner;
};

BuildResult encode(const Source& src, const RunOptions& o) {
    BuildResult result;
    auto stopped = [&] { return o.stop && o.stop->load() != 0; };
    auto failed = [&](Encoder& enc, const char* message = nullptr) {
        result.state = EndState::Failed;
        result.message = message ? message : enc.error();
        enc.close();
        std::remove(o.path.c_str());
        support::prompt(result.message, "错误", support::PromptIcon::Error, o.owner);
        return result;
    };

    Encoder enc;
    if (!enc.open(o.path, src.width, src.height, o.quality, o.profile)) return failed(enc);

    // Pictures are composed and JPEG-encoded ahead on another thread while this
    // one decodes, scales and encodes them in order.
    struct Picture {
        platform::MagickMemoryPtr<unsigned char> jpeg;
        size_t length = 0;
        bool grey = false;
        bool read = false;
    };
    std::vector<Picture> pictures(static_cast<size_t>(src.count));
    DelayTicker ticker;
    const char* error = nullptr;
    bool unreadable = false;
    run_in_order(
        src.count, std::max(1, frame_threads() - 1),
        [&](int i, int) {
            platform::WandPtr wand = src.picture(i);
            Picture& p = pictures[static_cast<size_t>(i)];
            if (!wand) return true;  // told when its turn comes
            p.read = true;
            MagickSetImageFormat(wand.get(), "JPEG");
            MagickSetImageProperty(wand.get(), "jpeg:sampling-factor", "4:2:0");
            p.grey = MagickGetImageColorspace(wand.get()) == GRAYColorspace;
            p.jpeg.reset(MagickGetImageBlob(wand.get(), &p.length));
            return true;
        },
        [&](int i) {
            if (stopped()) return false;
            const int k = i + 1;
            if (o.progress) o.progress->report(counter_text(src.label, k, src.count), k);
            Picture p = std::move(pictures[static_cast<size_t>(i)]);
            if (!p.read) {
                unreadable = true;
                return false;
            }
            if (!p.jpeg || p.length == 0) {
                error = "error: MagickGetImageBlob()";
                return false;
            }
            if (!enc.prepare(p.jpeg.get(), p.length, p.grey)) return false;
            const int n = ticker.ticks_for_delay(src.delay(i));
            for (int r = 0; r < n && !stopped(); ++r)
                if (!enc.encode_once()) return false;
            return true;
        },
        [&] { return !stopped(); });
    if (unreadable) {
        // The picture's message was shown; a video without it is no result.
        enc.close();
        std::remove(o.path.c_str());
        result.state = EndState::Stopped;
        return result;
    }
    if (error) return failed(enc, error);
    if (!enc.error().empty()) return failed(enc);
    if (stopped()) {
        // As always: no trailer, and the file stays for the user to see.
        result.state = EndState::Stopped;
        return result;
    }
    if (!enc.finish()) return failed(enc);
    result.state = EndState::Finished;
    return result;
}

}  // namespace

BuildResult mp4_encode_frames(const Mp4Job& job) {
    static const image::IconOverlay kNoIcon;
    static const image::FontTable kNoFonts;
    const ComposeContext ctx{job.settings, job.fonts ? *job.fonts : kNoFonts,
                             job.icon ? *job.icon : kNoIcon, job.owner};
    Source src;
    src.count = static_cast<int>(job.frames.size());
    src.width = job.settings.width;
    src.height = job.settings.height;
    src.label = "处理图片";
    src.picture = [&](int i) {
        frames::FrameItem item = job.frames[static_cast<size_t>(i)].as_item();
        return compose_frame(item, ComposeMode::Video, false, ctx);
    };
    src.delay = [&](int i) { return job.frames[static_cast<size_t>(i)].delay; };
    return encode(src, RunOptions{job.output_path, job.quality, job.profile, job.progress, job.stop,
                                  job.owner});
}

BuildResult mp4_encode_recording(const Mp4RecordingJob& job) {
    Source src;
    src.count = job.frames ? static_cast<int>(job.frames->size()) : 0;
    src.width = job.width;
    src.height = job.height;
    src.label = "处理帧";
    src.picture = [&](int i) {
        const std::string& blob = (*job.frames)[static_cast<size_t>(i)];
        platform::WandPtr wand = platform::new_wand();
        if (MagickReadImageBlob(wand.get(), blob.data(), blob.size()) != MagickTrue) {
            support::prompt(image::magick_error_text("MagickReadImageBlob()",
                                                     "dialog_screen_record_save", 0, wand.get()),
                            "错误", support::PromptIcon::Error, job.owner);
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
    src.delay = [&](int) { return job.frame_delay; };
    return encode(src, RunOptions{job.output_path, job.quality, job.profile, job.progress, job.stop,
                                  job.owner});
}

}  // namespace lumivex::output
