// A recording: the region grabbed on a fixed schedule on one thread, every
// grab encoded (JPEG or PNG) on other threads, the frames kept in capture
// order with the time each was grabbed. A grab that slips is not made up
// by grabbing in a burst: its time says how long the frame before lasted.
// Stops after 60 seconds of recorded time, when asked, or before the
// encoded frames would take more than the memory it was given.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/recorded.hpp"
#include "recorder/capture_backend.hpp"

namespace lumivex::recorder {

struct CaptureOptions {
    Rect region;
    int fps = 10;
    bool pointer = false;
    bool png = false;
    int jpeg_quality = 90;  // used when 1..100
    uint64_t memory_budget = UINT64_MAX;
    std::string display;  // "" for $DISPLAY
    // Recorded time to stop after (at most the 60-second limit).
    double seconds = 60;
    // Where the pictures come from; empty: the X server of `display`.
    BackendOpener backend;
};

enum class CaptureEnd { Stopped, Limit, Memory, Failed };

// Half of what /proc/meminfo says is available.
uint64_t recording_memory_budget();

// Encodes one grab; "" when it cannot.
std::string encode_frame(const RgbFrame& frame, bool png, int jpeg_quality);

class CaptureSession {
  public:
    CaptureSession() = default;
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // `seconds` is called (on the grab thread) when the shown seconds change;
    // `ended` once every frame is encoded (on a worker thread).
    bool start(const CaptureOptions& options, std::function<void(int)> seconds,
               std::function<void(CaptureEnd)> ended);
    void stop();
    // Paused time is not recorded and does not count towards the limit.
    void set_paused(bool paused);
    bool paused() const { return paused_; }
    bool running() const { return running_; }
    // Why the last recording failed ("" when it did not).
    std::string error() const;
    // After the end: the frames in capture order with their times, the
    // region's size and the rate. Joins the threads.
    pipeline::RecordedFrames take_frames();

    // How the threads are started: nullopt when the system gives none (tests
    // make a start fail with it).
    using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()>)>;
    void set_thread_starter(ThreadStarter starter) { start_thread_ = std::move(starter); }

  private:
    void grab_loop();
    void encode_loop();

    CaptureOptions options_;
    std::function<void(int)> seconds_;
    std::function<void(CaptureEnd)> ended_;
    std::stop_source stop_;
    std::atomic<bool> running_{false};
    std::thread grabber_;
    std::vector<std::thread> encoders_;
    mutable std::mutex mutex_;
    // The grabber also wakes when asked to stop.
    std::condition_variable_any changed_;
    std::deque<std::pair<size_t, RgbFrame>> queue_;
    // Pixel buffers of encoded grabs, for the next grabs to reuse.
    std::vector<std::vector<uint8_t>> spare_;
    bool grabbing_done_ = false;
    int encoders_left_ = 0;
    // False after a start that failed: its threads end without an end report.
    bool report_end_ = true;
    std::vector<std::string> frames_;
    std::vector<double> times_;  // of frames_, seconds of recorded time
    std::atomic<bool> paused_{false};
    uint64_t encoded_bytes_ = 0;
    // Grabs waiting for an encoder or being encoded: memory as well.
    uint64_t raw_bytes_ = 0;
    ThreadStarter start_thread_;
    CaptureEnd end_ = CaptureEnd::Stopped;
    std::string error_;
    // When stop() was asked (the steady clock's count; 0: not asked), and
    // the recorded time the recording then ended at (-1: not stopped so).
    std::atomic<int64_t> stop_asked_{0};
    std::atomic<int64_t> pause_asked_{0};  // the same for the last pause
    double recorded_end_ = -1;
};

}  // namespace lumivex::recorder
