// A screen recording turned into a GIF: the recorded frames (JPEG or PNG
// bytes, all of the captured size) read unchanged, layer-optimised, posterized
// and colour-reduced with the save dialog's choices, every frame shown for the
// recording's frame time.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "output/gif_build.hpp"
#include "pipeline/progress.hpp"

namespace lumivex::output {

struct RecordingGifJob {
    const std::vector<std::string>* frames = nullptr;
    double frame_delay = 0.1;  // 1 / fps + 0.00012
    int loop_count = 0;
    int color_count = 256;
    int posterize_levels = 0;
    std::string output_path;
    pipeline::ProgressPort* progress = nullptr;
    std::atomic<int>* stop = nullptr;
    support::PromptOwner owner = nullptr;
};

// The file appears under its name only when finished, as with gif_build.
pipeline::BuildResult recording_gif_build(const RecordingGifJob& job);

// GIF ticks of every recorded frame: the frame time in hundredths, truncated.
long recording_ticks(double frame_delay);
// 1 / fps + 0.00012.
double recording_frame_delay(int fps);

}  // namespace lumivex::output
