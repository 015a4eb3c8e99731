/*
 * Writes import work files. A raw byte buffer goes into a file that is created or truncated, and
 * the open refuses to follow a symbolic link at the final name. An RGBA picture is first encoded
 * through libavcodec into one PNG packet, then written the same way. Both functions return false
 * with a reason in `why`, and a failed write or close removes the file.
 */
#include "import/frame_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pipeline/av_handles.hpp"

extern "C" {
#include <libavutil/opt.h>
}

namespace lumivex::imports {

namespace {

// The file is created with mode 0600. O_NOFOLLOW makes the open fail when the last path component
// is a symbolic link. If fdopen fails, the descriptor is closed here, so a null return holds no
// open descriptor.
std::FILE* open_frame_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) ::close(fd);
    return f;
}

}  // namespace

bool write_frame_file(const std::string& path, const void* data, size_t size, std::string* why) {
    std::FILE* f = open_frame_file(path);
    if (!f) {
        *why = std::string("open: ") + std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose runs even after a short fwrite because it comes first in the &&. A failed close,
    // where buffered data may be flushed, also counts as failure.
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        *why = std::string("write: ") + std::strerror(errno);
        // The partly written file is removed, so no truncated frame stays under the name.
        std::remove(path.c_str());
    }
    return ok;
}

bool write_png_frame(const unsigned char* rgba, int width, int height, const std::string& path,
                     std::string* why) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    bool opaque = true;
    // The alpha byte of pixel i is at offset i*4+3. The scan stops at the first alpha below 255.
    for (size_t i = 0; i < n && opaque; ++i) opaque = rgba[i * 4 + 3] == 255;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (!codec) {
        *why = "avcodec_find_encoder(AV_CODEC_ID_PNG)";
        return false;
    }
    pipeline::CodecContextPtr enc(avcodec_alloc_context3(codec));
    pipeline::FramePtr frame(av_frame_alloc());
    pipeline::PacketPtr pkt(av_packet_alloc());
    if (!enc || !frame || !pkt) {
        *why = "out of memory";
        return false;
    }
    enc->width = width;
    enc->height = height;
    // Only one still is encoded, so any valid time base serves. The encoder will not open without
    // one.
    enc->time_base = AVRational{1, 25};
    enc->pix_fmt = opaque ? AV_PIX_FMT_RGB24 : AV_PIX_FMT_RGBA;
    // zlib's fastest level with the "sub" filter: several times faster than
    // the default for a somewhat larger file.
    enc->compression_level = 1;
    // The row filter is a private option of the PNG encoder. It is set on priv_data before
    // avcodec_open2 reads it.
    av_opt_set(enc->priv_data, "pred", "sub", 0);
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) {
        *why = "avcodec_open2(png)";
        return false;
    }
    frame->width = width;
    frame->height = height;
    frame->format = enc->pix_fmt;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        *why = "av_frame_get_buffer()";
        return false;
    }
    // Rows are copied one at a time because the frame's linesize may be padded past the packed
    // source row of width*4 bytes.
    for (int y = 0; y < height; ++y) {
        const unsigned char* src = rgba + static_cast<size_t>(y) * static_cast<size_t>(width) * 4;
        unsigned char* dst = frame->data[0] + static_cast<ptrdiff_t>(y) * frame->linesize[0];
        if (!opaque) {
            std::memcpy(dst, src, static_cast<size_t>(width) * 4);
            continue;
        }
        // Opaque case: the first three bytes of each 4-byte source pixel become one RGB24 pixel.
        for (int x = 0; x < width; ++x, src += 4, dst += 3) std::memcpy(dst, src, 3);
    }
    // One frame goes in and the packet is read straight after, with no flush. Either failure
    // reports the send call.
    if (avcodec_send_frame(enc.get(), frame.get()) < 0 ||
        avcodec_receive_packet(enc.get(), pkt.get()) < 0) {
        *why = "avcodec_send_frame(png)";
        return false;
    }
    return write_frame_file(path, pkt->data, static_cast<size_t>(pkt->size), why);
}

}  // namespace lumivex::imports
