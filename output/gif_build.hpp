// The GIF build: every frame composed, layer-optimised against the one before
// (not when de-ghosting, whose frames stay whole), posterized, colour-reduced
// and written with its delay and disposal, one frame at a time, with the loop
// count. Runs on a worker thread; the stop flag is polled between frames.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frames/frame_list.hpp"
#include "image/overlay.hpp"
#include "output/compose.hpp"
#include "pipeline/progress.hpp"

namespace lumivex::output {

// A frame as the worker sees it: a copy taken when the build starts.
struct FrameSnapshot {
    std::string path;
    double delay = 0;
    frames::FrameText text;
    bool is_transition = false;

    frames::FrameItem as_item() const;
};
std::vector<FrameSnapshot> snapshot_frames(const frames::FrameList& list);

// What an output of the frame list reads: a snapshot taken when it starts.
struct FrameJob {
    std::vector<FrameSnapshot> frames;
    OutputSettings settings;
    const image::FontTable* fonts = nullptr;
    const image::IconOverlay* icon = nullptr;
    std::string output_path;
    pipeline::ProgressPort* progress = nullptr;  // may be null
    std::atomic<int>* stop = nullptr;            // the stop button's flag
    support::PromptOwner owner = nullptr;
};

struct GifJob : FrameJob {
    // When set, a frame whose picture cannot be made is offered here (its
    // path), in order: true leaves it out of the GIF, the refusal told
    // there, instead of failing the build. The command line checks its
    // pictures this way, reading each one once.
    std::function<bool(const std::string& path)> leave_out_unreadable;
};

// Said when no frame is left to build.
inline const char* const kNothingToBuildText = "没有可以生成gif动态图的图片。";

// The GIF builds' progress lines after the frames' own.
inline const char* const kOptimisingText = "优化图片...";
inline const char* const kWritingText = "正在生成gif动态图...";

// A picture made ready for the GIF encoder: quantised to `color_count`
// colours, or (0) once through the GIF encoder, whose own reduction keeps at
// most 256.
void reduce_gif_colours(MagickWand* img, int color_count);

// The save flows' default name: 1 local time, 2 the first frame's name without
// its extension, else empty.
std::string default_output_name(int mode, const frames::FrameList& list);
// ".gif" appended unless the name ends with it (in any case).
std::string with_extension(const std::string& path, const std::string& ext);

// Builds the GIF. The file appears under its name only when the build finished:
// it is written beside it first and renamed over it, so a stopped or failed
// build leaves no partial file and keeps an existing file of that name. A frame
// that cannot be read fails the build with one message, however many threads
// found one.
pipeline::BuildResult gif_build(const GifJob& job);

// Writes a wand's images to `path` through a temporary file in the same folder;
// on failure `reason` tells why and nothing is left behind.
bool write_images_atomically(MagickWand* wand, const std::string& format, const std::string& path,
                             std::string* reason);

}  // namespace lumivex::output
