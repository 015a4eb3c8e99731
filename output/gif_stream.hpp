// The GIF build one frame at a time: frames are made on several threads and
// taken in order, layer-optimised against the frame before, cropped,
// posterized, colour-reduced and encoded by ImageMagick on several threads,
// and joined into the file in order as they come. Memory depends on the
// frame size and the number of threads, never on the number of frames.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "output/compose.hpp"
#include "output/layer_optimiser.hpp"
#include "pipeline/progress.hpp"
#include "support/atomic_file.hpp"
#include "support/prompter.hpp"

namespace lumivex::output {

struct GifStream {
    int frames = 0;
    int threads = 1;
    // Frame i, made on thread t; null with `error` set when it cannot be made.
    std::function<WandPtr(int i, int t, std::string* error)> make;
    // When set, a frame that cannot be made is offered here, in order: true
    // leaves it out of the animation (the refusal told there) instead of
    // failing the build.
    std::function<bool(int i)> leave_out;
    // Layer-optimised, or every frame whole.
    bool optimise = true;
    // With the optimisation: the pixels a layer would leave as they are shown
    // become transparent (the smaller-file option).
    bool transparent_unchanged = false;
    // The disposal written for frame i, from the optimiser's choice
    // (Undefined when not optimised).
    std::function<Disposal(int i, Disposal chosen)> disposal;
    std::function<int(int i)> ticks;
    int posterize_levels = 0;
    int color_count = 0;  // 0: once through the GIF encoder
    int loop_count = 0;
    pipeline::ProgressPort* progress = nullptr;
    // The counters' words: pictures for the editor's GIF, frames for a recording's.
    const char* loading_label = pipeline::kLoadingLabel;
    const char* processing_label = pipeline::kProcessingLabel;
    std::atomic<int>* stop = nullptr;
};

struct StreamOutcome {
    pipeline::EndState state = pipeline::EndState::Failed;
    // Failed: the earliest frame that could not be made, and why; or the
    // reason the file could not be written (`write_failed`).
    int failed_frame = -1;
    std::string error;
    bool write_failed = false;
    // The first posterize failure (the build is then stopped).
    std::string posterize_error;
    // Every frame was left out: nothing to write.
    bool nothing_left = false;
};

// Writes the GIF into `file` (not committed). Reports the loading label once,
// then "<processing label>: k / n" for every frame written.
StreamOutcome stream_gif(const GifStream& s, support::AtomicFile& file);

// The whole build to `path`: the file takes its name only when finished
// ("正在生成gif动态图..." shown and the stop button disabled meanwhile); a
// posterize failure is told (with `owner`) and stops the build. A write
// failure leaves its reason in `error` with `write_failed`.
StreamOutcome write_gif_stream(const GifStream& s, const std::string& path,
                               support::PromptOwner owner);

}  // namespace lumivex::output
