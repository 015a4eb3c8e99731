// Owning handles for FFmpeg objects: each frees its object with the matching
// FFmpeg call, whichever way the code that made it ends. Header-only, for the
// libraries that link FFmpeg themselves (the MP4 encoder, the video import).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <memory>

namespace lumivex::pipeline {

// A demuxer opened by avformat_open_input.
struct InputFormatDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// A muxer from avformat_alloc_output_context2, with the file it opened.
struct OutputFormatDeleter {
    void operator()(AVFormatContext* c) const {
        // A format that writes no file of its own leaves `pb` to the caller.
        if (c->oformat && !(c->oformat->flags & AVFMT_NOFILE)) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScalerDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
// Memory from av_malloc, such as the planes of av_image_alloc.
struct AvMemoryDeleter {
    void operator()(void* p) const { av_freep(&p); }
};
struct DictionaryDeleter {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};

using InputFormatPtr = std::unique_ptr<AVFormatContext, InputFormatDeleter>;
using OutputFormatPtr = std::unique_ptr<AVFormatContext, OutputFormatDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerDeleter>;
using ImageBufferPtr = std::unique_ptr<uint8_t, AvMemoryDeleter>;
using DictionaryPtr = std::unique_ptr<AVDictionary, DictionaryDeleter>;

// For the FFmpeg calls that take the address of a pointer they set, replace
// or free (avformat_open_input, avformat_alloc_output_context2, av_dict_set,
// avcodec_open2's options): the call gets the raw pointer, and the handle owns
// whatever it holds once the call returns.
template <typename T, typename D>
class InOutPtr {
  public:
    explicit InOutPtr(std::unique_ptr<T, D>& owner) : owner_(owner), raw_(owner.release()) {}
    InOutPtr(const InOutPtr&) = delete;
    InOutPtr& operator=(const InOutPtr&) = delete;
    ~InOutPtr() { owner_.reset(raw_); }
    operator T**() { return &raw_; }

  private:
    std::unique_ptr<T, D>& owner_;
    T* raw_;
};

template <typename T, typename D>
InOutPtr<T, D> inout_ptr(std::unique_ptr<T, D>& owner) {
    return InOutPtr<T, D>(owner);
}

// The planes of an av_image_alloc call on a frame's own data and line sizes.
// The frame does not own them (it has no buffer references); the returned
// handle does. Null on failure, with FFmpeg's code in `code`.
inline ImageBufferPtr alloc_frame_image(AVFrame* frame, int width, int height, AVPixelFormat format,
                                        int* code) {
    *code = av_image_alloc(frame->data, frame->linesize, width, height, format, 32);
    return ImageBufferPtr(*code < 0 ? nullptr : frame->data[0]);
}

}  // namespace lumivex::pipeline
