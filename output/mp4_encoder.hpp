// The MP4 encoder: still frames, each shown for its own delay, into an H.264
// video at a constant 25 frames per second. Frames travel as JPEG bytes in
// memory, are decoded by FFmpeg's MJPEG decoder, scaled to YUV 4:2:0 and
// encoded as many times as their delay lasts in 1/25-second steps.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "image/overlay.hpp"
#include "output/compose.hpp"
#include "output/gif_build.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/recorded.hpp"

namespace lumivex::output {

// Largest quantiser for the quality index 1..4 (23 for anything else).
int qmax_for_quality(int quality);
// "Baseline", "Main", or "High" for anything else.
const char* profile_name(int profile);

// How many 1/25-second video frames a still frame occupies: rounded to the
// nearest whole number, the rounding error carried so the video's length
// follows the sum of the delays. At least one frame per picture.
class DelayTicker {
  public:
    int ticks_for_delay(double delay);
    float carry() const { return carry_; }

  private:
    float carry_ = 0;
};

// The frame list as the source.
struct Mp4Job : FrameJob {
    int quality = 2;
    int profile = 2;
};

// A screen recording as the source: encoded frames (JPEG or PNG bytes) of the
// captured size, each shown from its grab time, so the video lasts as long as
// the recording (not the editor's 25 steps a second).
struct Mp4RecordingJob {
    const pipeline::RecordedFrames* recording = nullptr;
    int color_count = 0;
    std::string output_path;
    int quality = 2;
    int profile = 2;
    pipeline::ProgressPort* progress = nullptr;
    std::atomic<int>* stop = nullptr;
    support::PromptOwner owner = nullptr;
};

// The video is written beside the output under a hidden name and renamed over
// it when complete. Finished: the file is complete. Stopped by the user: an
// earlier file of the output's name stays as it was; into a new name, what was
// encoded so far is finished into a playable file and kept (`partial`, with
// the text to tell), nothing when no picture was encoded yet or when the stop
// flag says 2 (abandoned: the program is ending and cannot tell anybody). Failed (an
// FFmpeg step, or a picture that cannot be read): one message was shown, the
// unfinished file removed, and an earlier file of the output's name is
// untouched.
pipeline::BuildResult mp4_encode_frames(const Mp4Job& job);
pipeline::BuildResult mp4_encode_recording(const Mp4RecordingJob& job);

}  // namespace lumivex::output
