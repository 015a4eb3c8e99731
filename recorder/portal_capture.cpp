/*
 * Captures frames from the desktop's ScreenCast portal over PipeWire. open() gets a grant from the
 * portal and connects a PipeWire stream to the granted node on its own thread loop. It then waits
 * up to 5 seconds for a first picture. Callbacks on the loop's thread keep only the newest usable
 * buffer in State::held under State::mutex and signal State::changed; grab() waits on that
 * condition on the caller's thread and converts the held buffer's region to RGB with
 * copy_stream_region. Failures from the portal, the connection, the stream or the node's removal
 * set ended and error through State::end, after which ok() is false and grab() returns false.
 */
#include "recorder/portal_capture.hpp"

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "recorder/portal_dbus.hpp"

namespace lumivex::recorder {

// The packed three-byte layouts take 3 bytes; the layouts with a padding or alpha byte take 4.
int stream_format_bytes(StreamFormat format) {
    return format == StreamFormat::RGB || format == StreamFormat::BGR ? 3 : 4;
}

// The output always has the region's size and is zero-filled first, so any part of the region
// outside the width x height picture stays black. Only the part that clip_to_screen keeps is
// copied, placed at its offset from the region's corner. For example, if the region starts at x =
// -10 and the clipped part starts at x = 0, copying begins at output column 10.
void copy_stream_region(const uint8_t* data, int width, int height, int stride, StreamFormat format,
                        const Rect& region, RgbFrame* out) {
    // A negative region size gives an empty frame rather than a negative allocation.
    out->width = std::max(0, region.width);
    out->height = std::max(0, region.height);
    out->pixels.assign(static_cast<size_t>(out->width) * static_cast<size_t>(out->height) * 3, 0);
    const Rect in = clip_to_screen(region, width, height);
    // Nothing of the region overlaps the picture, so the black frame is the result; this is also
    // how grab's call with null data and a 0x0 picture ends.
    if (in.width == 0 || in.height == 0) return;
    // Where red, green and blue sit within a pixel.
    int r = 0, g = 1, b = 2;
    // These are byte offsets within one source pixel. BGRx stores blue first, so red is at byte 2;
    // xRGB and xBGR skip a leading padding byte.
    switch (format) {
        case StreamFormat::BGRx:
        case StreamFormat::BGR:
            r = 2, g = 1, b = 0;
            break;
        case StreamFormat::RGBx:
        case StreamFormat::RGB:
            r = 0, g = 1, b = 2;
            break;
        case StreamFormat::xRGB:
            r = 1, g = 2, b = 3;
            break;
        case StreamFormat::xBGR:
            r = 3, g = 2, b = 1;
            break;
    }
    const int bpp = stream_format_bytes(format);
    for (int y = 0; y < in.height; ++y) {
        // Each row is found through stride, which can be larger than width times bytes per pixel
        // when rows are padded, and then in.x pixels in.
        const uint8_t* src = data + static_cast<size_t>(in.y + y) * static_cast<size_t>(stride) +
                             static_cast<size_t>(in.x) * static_cast<size_t>(bpp);
        // The output row is counted from the region's top and the column from the region's left,
        // at 3 bytes per output pixel.
        uint8_t* dst = &out->pixels[(static_cast<size_t>(in.y - region.y + y) *
                                         static_cast<size_t>(out->width) +
                                     static_cast<size_t>(in.x - region.x)) *
                                    3];
        for (int x = 0; x < in.width; ++x, src += bpp, dst += 3) {
            dst[0] = src[r];
            dst[1] = src[g];
            dst[2] = src[b];
        }
    }
}

namespace {

// This message is shared by three cases: the stream becoming unconnected, the node's removal and
// the portal session closing.
const char* const kEnded =
    "录制的画面已结束：桌面停止了这个显示器或窗口的画面（显示器被关闭或拔下，或窗口已关闭）。";

// Alpha variants map to the padded layouts because the copy ignores the fourth byte. Any other
// format returns false, which param_changed turns into an end.
bool format_from_spa(uint32_t f, StreamFormat* out) {
    switch (f) {
        case SPA_VIDEO_FORMAT_BGRx:
        case SPA_VIDEO_FORMAT_BGRA:
            *out = StreamFormat::BGRx;
            return true;
        case SPA_VIDEO_FORMAT_RGBx:
        case SPA_VIDEO_FORMAT_RGBA:
            *out = StreamFormat::RGBx;
            return true;
        case SPA_VIDEO_FORMAT_xRGB:
        case SPA_VIDEO_FORMAT_ARGB:
            *out = StreamFormat::xRGB;
            return true;
        case SPA_VIDEO_FORMAT_xBGR:
        case SPA_VIDEO_FORMAT_ABGR:
            *out = StreamFormat::xBGR;
            return true;
        case SPA_VIDEO_FORMAT_RGB:
            *out = StreamFormat::RGB;
            return true;
        case SPA_VIDEO_FORMAT_BGR:
            *out = StreamFormat::BGR;
            return true;
        default:
            return false;
    }
}

// pw_init runs at most once per process, however many captures are opened and from whichever
// threads.
void init_pipewire() {
    static std::once_flag once;
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

}  // namespace

// State is shared by the caller's thread and the PipeWire loop thread. held, the picture's size,
// stride, format, ended and error are accessed under mutex, apart from the writes open() makes
// before the loop runs and on its failure paths. The pw objects are created in open() while the
// loop is locked.
struct PortalCapture::State {
    PortalSession portal;
    bool cancelled = false;
    Rect area;
    std::string token;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_registry* registry = nullptr;
    pw_stream* stream = nullptr;
    spa_hook core_listener{};
    spa_hook registry_listener{};
    spa_hook stream_listener{};
    // This is the PipeWire node id the portal granted; global_remove compares removed ids against
    // it.
    uint32_t node = 0;

    mutable std::mutex mutex;
    std::condition_variable changed;
    // The newest picture, kept from the stream until a newer one comes.
    pw_buffer* held = nullptr;
    int width = 0;
    int height = 0;
    // The row pitch in bytes comes from the newest buffer's chunk, or is width times bytes per
    // pixel when the chunk gives 0.
    int stride = 0;
    StreamFormat format = StreamFormat::BGRx;
    bool ended = false;
    std::string error;

    // Only the first call records a reason; later calls return early, so the original cause is the
    // one reported. Notifying after the lock is released wakes open() and grab() waiting on
    // changed.
    void end(const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (ended) return;
            ended = true;
            error = why;
        }
        changed.notify_all();
    }

    // The loop is stopped first so no callback runs during teardown. The stream, registry, core
    // and context are then torn down in reverse order of creation, and the loop itself goes last.
    ~State() {
        if (loop) pw_thread_loop_stop(loop);
        if (stream) pw_stream_destroy(stream);
        if (registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        if (core) pw_core_disconnect(core);
        if (context) pw_context_destroy(context);
        if (loop) pw_thread_loop_destroy(loop);
    }
};

namespace {

// These static functions are handed to PipeWire through the event tables in open(); each receives
// the State as its data pointer.
struct Callbacks {
    // Drains every dequeued buffer and hands all but the last straight back, so only the newest is
    // kept and the stream does not run short. For example, with A, B and C queued, A and B are
    // requeued and C becomes the candidate.
    static void process(void* data) {
        auto* s = static_cast<PortalCapture::State*>(data);
        pw_buffer* newest = nullptr;
        while (pw_buffer* b = pw_stream_dequeue_buffer(s->stream)) {
            if (newest) pw_stream_queue_buffer(s->stream, newest);
            newest = b;
        }
        if (!newest) return;
        spa_buffer* buf = newest->buffer;
        // A usable buffer needs mapped memory and a non-empty chunk.
        bool usable = buf->n_datas > 0 && buf->datas[0].data != nullptr &&
                      buf->datas[0].chunk != nullptr && buf->datas[0].chunk->size > 0;
        auto* header = static_cast<spa_meta_header*>(
            spa_buffer_find_meta_data(buf, SPA_META_Header, sizeof(spa_meta_header)));
        if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) usable = false;
        if (!usable) {
            // A cursor-only update or a damaged picture: the held one stays.
            pw_stream_queue_buffer(s->stream, newest);
            return;
        }
        // The swap happens under the lock, and grab copies while holding the same lock. The old
        // buffer is therefore no longer being read when it is requeued after the lock is released.
        pw_buffer* old = nullptr;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            old = s->held;
            s->held = newest;
            const int stride = buf->datas[0].chunk->stride;
            s->stride = stride > 0 ? stride : s->width * stream_format_bytes(s->format);
        }
        if (old) pw_stream_queue_buffer(s->stream, old);
        s->changed.notify_all();
    }

    // When PipeWire frees a buffer that is held, the pointer is cleared. grab then waits for a new
    // picture or returns a black frame.
    static void remove_buffer(void* data, pw_buffer* b) {
        auto* s = static_cast<PortalCapture::State*>(data);
        std::lock_guard<std::mutex> lock(s->mutex);
        if (s->held == b) s->held = nullptr;
    }

    // Only format parameters are handled. The negotiated size and layout are recorded, and an
    // unknown layout ends the capture. The stream is then asked for 3 to 8 buffers (4 preferred)
    // in memfd or plain memory, which MAP_BUFFERS maps, plus a header meta so process can detect
    // corrupted frames.
    static void param_changed(void* data, uint32_t id, const spa_pod* param) {
        auto* s = static_cast<PortalCapture::State*>(data);
        if (!param || id != SPA_PARAM_Format) return;
        spa_video_info_raw info{};
        StreamFormat format;
        if (spa_format_video_raw_parse(param, &info) < 0 ||
            !format_from_spa(info.format, &format)) {
            s->end("桌面送来的画面格式不能识别。");
            return;
        }
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->format = format;
            s->width = static_cast<int>(info.size.width);
            s->height = static_cast<int>(info.size.height);
        }
        // Buffers in memory we can read; the header says when one is damaged.
        uint8_t space[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof(space));
        const spa_pod* params[2];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 3, 8), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type,
            SPA_POD_Id(SPA_META_Header), SPA_PARAM_META_size,
            SPA_POD_Int(static_cast<int>(sizeof(spa_meta_header)))));
        pw_stream_update_params(s->stream, params, 2);
    }

    // An error state carries PipeWire's message when one is given; returning to unconnected means
    // the source stopped.
    static void state_changed(void* data, pw_stream_state, pw_stream_state state,
                              const char* error) {
        auto* s = static_cast<PortalCapture::State*>(data);
        if (state == PW_STREAM_STATE_ERROR) {
            s->end(std::string("PipeWire 停止了画面") + (error ? std::string("：") + error : "") +
                   "。");
        } else if (state == PW_STREAM_STATE_UNCONNECTED) {
            s->end(kEnded);
        }
    }

    // Only errors on the core object itself end the capture; errors on other proxies are ignored
    // here.
    static void core_error(void* data, uint32_t id, int, int, const char* message) {
        auto* s = static_cast<PortalCapture::State*>(data);
        if (id == PW_ID_CORE)
            s->end(std::string("与 PipeWire 的连接出错") +
                   (message ? std::string("：") + message : "") + "。");
    }

    // The shared monitor or window going away removes its node.
    static void global_remove(void* data, uint32_t id) {
        auto* s = static_cast<PortalCapture::State*>(data);
        if (id == s->node) s->end(kEnded);
    }
};

}  // namespace

PortalCapture::PortalCapture() : s_(std::make_unique<State>()) {}

PortalCapture::~PortalCapture() = default;

// Always returns an object, and reports failure through ended and error (and cancelled when the
// user closed the chooser), never through null. The steps run in order: portal grant, PipeWire
// context on the granted fd, listeners, stream connect, loop start, then the wait for the first
// picture.
std::unique_ptr<PortalCapture> PortalCapture::open(const PortalRequest& request) {
    std::unique_ptr<PortalCapture> c(new PortalCapture());
    State& s = *c->s_;
    PortalGrant grant;
    if (!s.portal.start(request, &grant)) {
        s.cancelled = s.portal.cancelled();
        s.ended = true;
        s.error = s.portal.error();
        return c;
    }
    s.token = grant.restore_token;
    // Without a portal position the stream's corner is taken as 0,0, which matches the coordinate
    // rule grab uses.
    s.area = Rect{grant.has_position ? grant.x : 0, grant.has_position ? grant.y : 0, grant.width,
                  grant.height};
    s.node = grant.node;

    init_pipewire();
    // The event tables are static so they outlive every listener that points at them.
    static const pw_core_events core_events = [] {
        pw_core_events e{};
        e.version = PW_VERSION_CORE_EVENTS;
        e.error = Callbacks::core_error;
        return e;
    }();
    static const pw_registry_events registry_events = [] {
        pw_registry_events e{};
        e.version = PW_VERSION_REGISTRY_EVENTS;
        e.global_remove = Callbacks::global_remove;
        return e;
    }();
    static const pw_stream_events stream_events = [] {
        pw_stream_events e{};
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = Callbacks::state_changed;
        e.param_changed = Callbacks::param_changed;
        e.remove_buffer = Callbacks::remove_buffer;
        e.process = Callbacks::process;
        return e;
    }();

    // The thread loop runs every callback on its own thread. It stays locked while the objects are
    // created, so no callback sees half-built state.
    s.loop = pw_thread_loop_new("lumivex-cast", nullptr);
    if (!s.loop) {
        ::close(grant.fd);
        s.ended = true;
        s.error = "无法启动 PipeWire 的线程。";
        return c;
    }
    pw_thread_loop_lock(s.loop);
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    if (s.context) s.core = pw_context_connect_fd(s.context, grant.fd, nullptr, 0);
    if (!s.core) {
        if (!s.context) ::close(grant.fd);
        pw_thread_loop_unlock(s.loop);
        s.ended = true;
        s.error = "无法连接 PipeWire：请确认 PipeWire 正在运行。";
        return c;
    }
    // PipeWire's method macros cast the C way.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wold-style-cast"
    pw_core_add_listener(s.core, &s.core_listener, &core_events, &s);
    s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
    if (s.registry)
        pw_registry_add_listener(s.registry, &s.registry_listener, &registry_events, &s);
#pragma GCC diagnostic pop
    s.stream = pw_stream_new(s.core, "Lumivex GIF",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    int rc = -1;
    if (s.stream) {
        pw_stream_add_listener(s.stream, &s.stream_listener, &stream_events, &s);
        // Every layout of 8-bit RGB we convert from, any size and rate.
        uint8_t space[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(space, sizeof(space));
        // The offered sizes (1x1 to 16384x16384) and rates (0 to 1000/1) accept whatever the
        // source sends; the defaults only guide negotiation.
        spa_rectangle size_def{1920, 1080}, size_min{1, 1}, size_max{16384, 16384};
        spa_fraction rate_def{30, 1}, rate_min{0, 1}, rate_max{1000, 1};
        const spa_pod* params[1];
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
            SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
            SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(
                11, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_ABGR,
                SPA_VIDEO_FORMAT_RGB, SPA_VIDEO_FORMAT_BGR),
            SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_def, &size_min, &size_max),
            SPA_FORMAT_VIDEO_framerate,
            SPA_POD_CHOICE_RANGE_Fraction(&rate_def, &rate_min, &rate_max)));
        // AUTOCONNECT links the stream to the granted node, and MAP_BUFFERS makes datas[0].data
        // readable in process.
        rc = pw_stream_connect(
            s.stream, PW_DIRECTION_INPUT, grant.node,
            static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
            params, 1);
    }
    if (rc < 0) {
        pw_thread_loop_unlock(s.loop);
        s.ended = true;
        s.error = "PipeWire 拒绝了录制的画面：无法连接到桌面给出的画面。";
        return c;
    }
    // The loop is unlocked before it starts so its thread can take the lock.
    pw_thread_loop_unlock(s.loop);
    if (pw_thread_loop_start(s.loop) < 0) {
        s.ended = true;
        s.error = "无法启动 PipeWire 的线程。";
        return c;
    }

    // The first picture, or why there is none.
    std::unique_lock<std::mutex> lock(s.mutex);
    // A picture arriving or an end wakes the wait early. If the stream ended during the wait,
    // ended is already set and its own message is kept.
    if (!s.changed.wait_for(lock, std::chrono::seconds(5),
                            [&] { return s.held != nullptr || s.ended; })) {
        s.ended = true;
        s.error = "桌面开始了录制，但 5 秒内没有送来画面。";
    }
    // For example, a monitor the portal reports as 1280x720 may stream 2560x1440. The stream's
    // size then replaces the portal's, while the position is kept.
    if (!s.ended) {
        // The stream's own size is in the screen's pixels; the portal's may
        // be in the desktop's scaled units.
        s.area.width = s.width;
        s.area.height = s.height;
    }
    return c;
}

// Reads ended under the lock because the loop thread may end the capture at any moment.
bool PortalCapture::ok() const {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return !s_->ended;
}

std::string PortalCapture::error() const {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->error;
}

Rect PortalCapture::area() const {
    std::lock_guard<std::mutex> lock(s_->mutex);
    return s_->area;
}

// The token and cancelled are written only in open() before the loop thread starts, and are read
// without the lock.
std::string PortalCapture::restore_token() const {
    return s_->token;
}

bool PortalCapture::cancelled() const {
    return s_->cancelled;
}

// The pointer argument is unused; whether the pointer is drawn was settled by the cursor mode
// asked for at open. The portal session is polled first, so a closed session ends the capture. If
// no picture arrives within 2 s and nothing has ended, the result is a black frame and true.
bool PortalCapture::grab(const Rect& region, bool, RgbFrame* out) {
    State& s = *s_;
    if (s.portal.closed()) s.end(kEnded);
    std::unique_lock<std::mutex> lock(s.mutex);
    // Between two sizes of a window the stream has no picture for a moment.
    s.changed.wait_for(lock, std::chrono::seconds(2), [&] { return s.held != nullptr || s.ended; });
    if (s.ended) return false;
    // Converts desktop coordinates to stream pixels by subtracting the stream's corner. For
    // example, a stream at 1920,0 and a region at 2000,100 give local 80,100.
    const Rect local{region.x - s.area.x, region.y - s.area.y, region.width, region.height};
    if (!s.held) {
        copy_stream_region(nullptr, 0, 0, 0, s.format, local, out);
        return true;
    }
    const spa_data& d = s.held->buffer->datas[0];
    // Clamping the offset to maxsize keeps maxsize - offset from wrapping around.
    const size_t offset = std::min<size_t>(d.chunk->offset, d.maxsize);
    // At least 1, so the row count below never divides by zero.
    const size_t stride = static_cast<size_t>(std::max(1, s.stride));
    const int bpp = stream_format_bytes(s.format);
    // A buffer smaller than its picture says is not read past its end.
    const int width = std::min(s.width, static_cast<int>(stride / static_cast<size_t>(bpp)));
    const int rows = static_cast<int>(
        std::min<size_t>(static_cast<size_t>(s.height), (d.maxsize - offset) / stride));
    copy_stream_region(static_cast<const uint8_t*>(d.data) + offset, width, rows, s.stride,
                       s.format, local, out);
    return true;
}

// The opener moves the stored capture out of the shared slot, leaving the slot empty.
BackendOpener portal_backend(std::shared_ptr<std::unique_ptr<PortalCapture>> opened) {
    return [opened]() -> std::unique_ptr<CaptureBackend> { return std::move(*opened); };
}

// An unset WAYLAND_DISPLAY and an empty one both count as not Wayland.
bool portal_preferred() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

}  // namespace lumivex::recorder
