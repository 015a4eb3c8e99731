#include "recorder/capture_session.hpp"

#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "output/recording.hpp"
#include "platform/magick_handles.hpp"
#include "recorder/rules.hpp"
#include "support/threads.hpp"

namespace lumivex::recorder {

namespace {

// Grabs waiting for an encoder: enough to ride out a slow frame, bounded so
// the raw pictures never pile up.
constexpr size_t kQueueLimit = 8;

}  // namespace

uint64_t recording_memory_budget() {
    std::ifstream f("/proc/meminfo");
    std::string key;
    uint64_t kib = 0;
    std::string unit;
    while (f >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024 / 2;
    return UINT64_MAX;
}

namespace {

// libjpeg-turbo's compressor, one per encoding thread: it does a full HD
// frame in a few milliseconds, where a round through ImageMagick takes
// several times as long.
class JpegCompressor {
  public:
    JpegCompressor() : handle_(tjInitCompress()) {}
    ~JpegCompressor() {
        if (handle_) tjDestroy(handle_);
    }
    JpegCompressor(const JpegCompressor&) = delete;
    JpegCompressor& operator=(const JpegCompressor&) = delete;

    std::string compress(const RgbFrame& frame, int quality) {
        if (!handle_ || frame.width <= 0 || frame.height <= 0) return std::string();
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const int r =
            tjCompress2(handle_, frame.pixels.data(), frame.width, frame.width * 3, frame.height,
                        TJPF_RGB, &out, &size, TJSAMP_420, quality, TJFLAG_FASTDCT);
        std::string bytes;
        if (r == 0 && out) bytes.assign(reinterpret_cast<const char*>(out), size);
        if (out) tjFree(out);
        return bytes;
    }

  private:
    tjhandle handle_;
};

}  // namespace

std::string encode_frame(const RgbFrame& frame, bool png, int jpeg_quality) {
    if (!png) {
        thread_local JpegCompressor compressor;
        return compressor.compress(frame,
                                   jpeg_quality >= 1 && jpeg_quality <= 100 ? jpeg_quality : 90);
    }
    platform::WandPtr w = platform::new_wand();
    if (MagickConstituteImage(w.get(), static_cast<size_t>(frame.width),
                              static_cast<size_t>(frame.height), "RGB", CharPixel,
                              frame.pixels.data()) != MagickTrue)
        return std::string();
    MagickSetImageFormat(w.get(), "PNG");
    // zlib level 1, no filter: a grab is kept in memory for a short while,
    // speed matters more than the last bytes.
    MagickSetImageCompressionQuality(w.get(), 10);
    size_t length = 0;
    platform::MagickMemoryPtr<unsigned char> blob(MagickGetImageBlob(w.get(), &length));
    if (!blob) return std::string();
    return std::string(reinterpret_cast<const char*>(blob.get()), length);
}

CaptureSession::~CaptureSession() {
    stop_.request_stop();
    take_frames();
}

void CaptureSession::stop() {
    // The grabber may be asleep until its next slot: the recording ends when
    // asked, not then.
    stop_asked_ = std::chrono::steady_clock::now().time_since_epoch().count();
    stop_.request_stop();
}

bool CaptureSession::start(const CaptureOptions& options, std::function<void(int)> seconds,
                           std::function<void(CaptureEnd)> ended) {
    if (running_) return false;
    take_frames();
    options_ = options;
    options_.fps = std::max(1, std::min(30, options_.fps));
    seconds_ = std::move(seconds);
    ended_ = std::move(ended);
    stop_ = std::stop_source();
    stop_asked_ = 0;
    recorded_end_ = -1;
    frames_.clear();
    times_.clear();
    spare_.clear();
    paused_ = false;
    queue_.clear();
    encoded_bytes_ = 0;
    raw_bytes_ = 0;
    error_.clear();
    grabbing_done_ = false;
    report_end_ = true;
    end_ = CaptureEnd::Stopped;
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    const int encoders = static_cast<int>(std::min(4u, cores));
    encoders_left_ = encoders;
    if (!start_thread_)
        start_thread_ = [](std::function<void()> f) { return support::try_start_thread(f); };
    running_ = true;
    bool started = true;
    for (int i = 0; i < encoders && started; ++i) {
        std::optional<std::thread> t = start_thread_([this] { encode_loop(); });
        if (t)
            encoders_.push_back(std::move(*t));
        else
            started = false;
    }
    if (started) {
        std::optional<std::thread> t = start_thread_([this] { grab_loop(); });
        if (t)
            grabber_ = std::move(*t);
        else
            started = false;
    }
    if (started) return true;
    // The encoders that did start would wait for grabs for ever: they are
    // told there are none and end without reporting a recording.
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.request_stop();
        grabbing_done_ = true;
        report_end_ = false;
        error_ = "启动线程失败";
    }
    changed_.notify_all();
    for (std::thread& t : encoders_) t.join();
    encoders_.clear();
    running_ = false;
    return false;
}

void CaptureSession::set_paused(bool paused) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // As with a stop: the pause starts when asked.
        if (paused && !paused_)
            pause_asked_ = std::chrono::steady_clock::now().time_since_epoch().count();
        paused_ = paused;
    }
    changed_.notify_all();
}

void CaptureSession::grab_loop() {
    using Clock = std::chrono::steady_clock;
    const std::stop_token stop = stop_.get_token();
    const BackendOpener open = options_.backend ? options_.backend : x11_backend(options_.display);
    std::unique_ptr<CaptureBackend> source = open();
    CaptureBackend& capture = *source;
    const int limit =
        std::min(recording_frame_limit(options_.fps),
                 static_cast<int>(std::ceil(std::max(0.0, options_.seconds) * options_.fps)));
    // Recorded time runs from `start`, which moves on by every pause.
    Clock::time_point start = Clock::now();
    auto due = [&](int k) {
        return start + std::chrono::microseconds(frame_due_us(k, options_.fps));
    };
    int shown = 0;
    Clock::time_point last_taken = start;
    CaptureEnd end = CaptureEnd::Stopped;
    if (!capture.ok()) end = CaptureEnd::Failed;
    for (int k = 0; capture.ok();) {
        if (stop.stop_requested()) break;
        if (k >= limit) {
            end = CaptureEnd::Limit;
            break;
        }
        std::this_thread::sleep_until(due(k));
        if (paused_) {
            // Not before the last grab: the recorded times keep rising.
            Clock::time_point paused_at = Clock::now();
            if (const int64_t asked = pause_asked_.load(); asked != 0)
                paused_at = std::max(
                    last_taken, std::min(paused_at, Clock::time_point(Clock::duration(asked))));
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, stop, [&] { return !paused_.load(); });
            start += Clock::now() - paused_at;
            continue;
        }
        if (stop.stop_requested()) break;
        const Clock::time_point taken = Clock::now();
        last_taken = taken;
        // Into a buffer an encoder has finished with: a full HD frame is 6 MB.
        RgbFrame frame;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!spare_.empty()) {
                frame.pixels = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        if (!capture.grab(options_.region, options_.pointer, &frame)) {
            end = CaptureEnd::Failed;
            break;
        }
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, stop, [&] { return queue_.size() < kQueueLimit; });
            // What is kept when this grab is taken: the frames encoded so far,
            // the grabs not yet encoded, and this one.
            const uint64_t raw = frame.pixels.size();
            if (encoded_bytes_ + raw_bytes_ + raw > options_.memory_budget) {
                end = CaptureEnd::Memory;
                break;
            }
            raw_bytes_ += raw;
            queue_.emplace_back(frames_.size(), std::move(frame));
            frames_.emplace_back();
            times_.push_back(std::chrono::duration<double>(taken - start).count());
        }
        changed_.notify_all();
        // The next grab is the next slot still ahead: slots that went by
        // while this one was late are let go, not caught up on.
        const int now_slot = static_cast<int>(
            std::chrono::duration<double>(Clock::now() - start).count() * options_.fps);
        k = std::max(k + 1, std::min(now_slot, limit));
        const int s = recorded_seconds(k, options_.fps);
        if (s != shown && seconds_) seconds_(s);
        shown = s;
    }
    // A stopped recording lasts until the stop: its last frame is shown
    // that long, not a whole interval.
    double recorded_end = -1;
    if (end == CaptureEnd::Stopped) {
        Clock::time_point at = Clock::now();
        if (const int64_t asked = stop_asked_.load(); asked != 0)
            at = std::min(at, Clock::time_point(Clock::duration(asked)));
        recorded_end = std::max(0.0, std::chrono::duration<double>(at - start).count());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        grabbing_done_ = true;
        end_ = end;
        recorded_end_ = recorded_end;
        if (end == CaptureEnd::Failed) error_ = capture.error();
    }
    changed_.notify_all();
}

void CaptureSession::encode_loop() {
    for (;;) {
        std::pair<size_t, RgbFrame> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || grabbing_done_; });
            if (queue_.empty()) break;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();
        std::string blob = encode_frame(job.second, options_.png, options_.jpeg_quality);
        const uint64_t raw = job.second.pixels.size();
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.size() < kQueueLimit) spare_.push_back(std::move(job.second.pixels));
        job.second = RgbFrame();
        encoded_bytes_ += blob.size();
        raw_bytes_ -= raw;
        frames_[job.first] = std::move(blob);
    }
    bool last = false;
    bool report = false;
    CaptureEnd end;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        last = --encoders_left_ == 0;
        end = end_;
        report = report_end_;
    }
    if (!last) return;
    running_ = false;
    if (report && ended_) ended_(end);
}

std::string CaptureSession::error() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

pipeline::RecordedFrames CaptureSession::take_frames() {
    if (grabber_.joinable()) grabber_.join();
    for (std::thread& t : encoders_)
        if (t.joinable()) t.join();
    encoders_.clear();
    pipeline::RecordedFrames out;
    out.width = options_.region.width;
    out.height = options_.region.height;
    out.fps = options_.fps;
    out.interval = 1.0 / std::max(1, options_.fps);
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame that could not be encoded is left out rather than kept empty:
    // the one before it lasts until the next.
    for (size_t i = 0; i < frames_.size(); ++i) {
        if (frames_[i].empty()) continue;
        out.frames.push_back(std::move(frames_[i]));
        out.times.push_back(i < times_.size() ? times_[i] : 0.0);
    }
    out.ended = recorded_end_;
    frames_.clear();
    times_.clear();
    recorded_end_ = -1;
    spare_ = std::vector<std::vector<uint8_t>>();
    paused_ = false;
    return out;
}

}  // namespace lumivex::recorder
