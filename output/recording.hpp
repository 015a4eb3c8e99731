// A screen recording turned into a GIF: the recorded frames (JPEG or PNG
// bytes, all of the captured size) read unchanged, layer-optimised, posterized
// and colour-reduced with the save dialog's choices, every frame shown for as
// long as the screen showed it (its delay cut from the grab times).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "output/gif_build.hpp"
#include "pipeline/progress.hpp"
#include "pipeline/recorded.hpp"

namespace lumivex::output {

struct RecordingGifJob {
    const pipeline::RecordedFrames* recording = nullptr;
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

}  // namespace lumivex::output
