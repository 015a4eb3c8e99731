// GIF import: an animated GIF split into full-canvas PNG frames in the work
// folder, each added to the frame list with its own delay.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "frames/adding.hpp"
#include "image/image_probe.hpp"
#include "pipeline/progress.hpp"

namespace lumivex::imports {

struct GifImportArgs {
    bool insert_mode = false;
    int insert_index = -1;  // -1 appends
    std::string path;
};

struct ImportResult {
    pipeline::EndState state = pipeline::EndState::Failed;
    int added = 0;
    int total = 0;  // frames in the GIF
};

// Full screens a GIF import holds at once at most, whatever its frame count.
constexpr int64_t kScreensHeld = 24;
// What a GIF import may take in memory: an eighth of the machine's, at most
// 4 GiB.
uint64_t gif_import_budget_bytes();
// Why a GIF of that screen and frame count is not imported, or "" when it can be.
std::string gif_too_large_text(const image::GifLayout& layout, uint64_t budget);

// A GIF delay in hundredths of a second as seconds, in single precision; 0
// becomes 0.1 s.
double gif_delay_seconds(size_t ticks);

// Starts the import on a thread of its own with a copy of the arguments;
// `on_end` receives the result there. The caller keeps `ctx`, `port` and
// `stop` alive until the thread is joined. No thread: "启动线程失败", the end.
std::thread start_gif_import(const frames::AddContext& ctx, frames::FramePort& port,
                             GifImportArgs args, std::atomic<int>* stop,
                             std::function<void(const ImportResult&)> on_end);

// Runs the import on the calling thread (the worker); `stop` is polled between
// frames (Esc in the window, Ctrl+C in the command line). Frames go to the list
// through `port`; `ctx` is only read. Frames already added stay in every case.
ImportResult gif_import(const frames::AddContext& ctx, frames::FramePort& port,
                        const GifImportArgs& args, const std::atomic<int>* stop);

}  // namespace lumivex::imports
