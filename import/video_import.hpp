// Video import: the video's properties, the dialog's rules (time range, size with
// the aspect ratio kept, every n-th frame, the frame limit) and the extraction
// of JPEG frames into the work folder, each added to the frame list.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "frames/adding.hpp"
#include "pipeline/progress.hpp"

struct AVFrame;

namespace lumivex::imports {

struct VideoInfo {
    int width = 0;
    int height = 0;
    int rate_num = 0;  // average frame rate as stored
    int rate_den = 0;
    int fps = 0;           // rate_num / rate_den, integer division
    int64_t duration = 0;  // microseconds
    int64_t duration_s = 0;
    int64_t duration_ms = 0;
    int64_t total_frames = 0;
    std::string codec;
};

// Opens the video and reads its properties. On failure `error` holds the
// message to show (caption "错误"). Videos without a usable frame rate (none,
// or below one frame per second) or without a duration are refused: the
// dialog's arithmetic divides by both.
bool read_video_info(const std::string& path, VideoInfo* info, std::string* error);

// What the container and the decoder report about the video stream.
struct VideoValues {
    int width = 0;
    int height = 0;
    int rate_num = 0;  // average frame rate
    int rate_den = 0;
    int64_t duration = 0;  // microseconds, or AV_NOPTS_VALUE
    std::string codec;
};
// The checks and the arithmetic of read_video_info on those values.
bool video_info_from(const VideoValues& values, VideoInfo* info, std::string* error);

// How many pictures are decoded and dropped before second `start` when the
// start is not reached by seeking.
int64_t frames_before(const VideoInfo& info, int start);

// "尺寸: %d x %d, 时长: %02d:%02d:%02d(%d秒), %dfps, %s".
std::string video_info_text(const VideoInfo& info);

// What the dialog's edits and combo box hold.
struct VideoChoices {
    std::string start;  // seconds, digits, empty = 0
    std::string end;    // seconds, empty = the end of the video
    std::string width;
    std::string height;
    int ratio_index = 4;  // "1/5"
};

struct VideoPlan {
    int start = 0;
    int span_frames = 0;
    int n = 5;
    int expected = 0;
    int target = 2147483647;  // no limit unless an end is given
    std::string frames_text;  // "视频帧数：%df"
    std::string hint_text;    // "1/%d表示每%d帧提取1张图片，预计导入%d张图片。"
};
VideoPlan recalculate(const VideoInfo& info, const VideoChoices& choices);

// The other edit's value when one of width or height is typed.
int height_for_width(const VideoInfo& info, int width);
int width_for_height(const VideoInfo& info, int height);

enum class Focus { Unchanged, Width, Height };
struct StartCheck {
    bool ok = false;
    std::string message;  // caption "提示"
    Focus focus = Focus::Unchanged;
    int width = 0;
    int height = 0;
    float delay = 0;  // (1 / fps) x n
};
// The start button's checks, in order.
StartCheck check_start(const VideoInfo& info, const VideoChoices& choices, const VideoPlan& plan,
                       int frames_in_list);

struct ExtractResult {
    pipeline::EndState state = pipeline::EndState::Failed;
    int made = 0;
    bool seeked = false;  // positioned by seeking rather than decoding
};

// Reports of a run: the status line and the progress bar position.
using ExtractProgress = std::function<void(const std::string& status, int made)>;

// The worker: opens the video again (it owns every context it uses), positions,
// takes every n-th frame and adds each as a JPEG. Shows the end message.
ExtractResult extract_video_frames(const frames::AddContext& ctx, frames::FramePort& port,
                                   const std::string& path, const VideoInfo& info,
                                   const VideoPlan& plan, const StartCheck& start,
                                   std::atomic<int>* stop, const ExtractProgress& progress);

// Starts the extraction on a thread of its own. Everything it needs is copied
// into the thread and the video is opened there, so the dialog may close while
// it runs; the caller keeps `ctx`, `port` and `stop` alive until the thread is
// joined. No thread: "启动线程失败", the end.
std::thread start_video_extraction(const frames::AddContext& ctx, frames::FramePort& port,
                                   std::string path, VideoInfo info, VideoPlan plan,
                                   StartCheck start, std::atomic<int>* stop,
                                   ExtractProgress progress,
                                   std::function<void(const ExtractResult&)> on_end);

// Writes one YUVJ420P picture as a JPEG file with FFmpeg's MJPEG encoder.
bool save_jpg(const std::string& path, const AVFrame* picture, int rate_num, int rate_den,
              std::string* error);

}  // namespace lumivex::imports
